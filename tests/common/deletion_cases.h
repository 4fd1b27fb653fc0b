// Which files a deletion takes, told the same way for Kavro and Pelmo: each test file builds the
// named files in its own container and checks what stays by its own means.
#pragma once

#include <string>
#include <vector>

#include "frame/wcx.h"

namespace testing_support {

// Three files "000!   A.C", "001!   B.C", "002!   C.C"; left holds the positions of the files
// that stay. Hosts pass names in their panel's order, which need not be the listing's. A name
// that stands for no file deletes nothing and says so.
struct DeletionChoice {
  const char* label;
  std::vector<std::string> names;
  std::vector<int> left;
  int code = 0;
};

inline const std::vector<DeletionChoice>& DeletionChoices() {
  static const std::vector<DeletionChoice> cases = {
      {"middle", {"001!   B.C"}, {0, 2}},
      {"first", {"000!   A.C"}, {1, 2}},
      {"last", {"002!   C.C"}, {0, 1}},
      {"in_listing_order", {"000!   A.C", "002!   C.C"}, {1}},
      {"against_listing_order", {"002!   C.C", "000!   A.C"}, {1}},
      {"scrambled", {"001!   B.C", "002!   C.C", "000!   A.C"}, {}},
      {"named_twice", {"001!   B.C", "001!   B.C"}, {0, 2}},
      {"unknown_name_first", {"000!   X.C", "001!   B.C"}, {0, 1, 2}, E_NO_FILES},
      {"unknown_name_last", {"001!   B.C", "000!   X.C"}, {0, 1, 2}, E_NO_FILES},
      {"case_matters", {"001!   b.C"}, {0, 1, 2}, E_NO_FILES},
      {"empty_list", {}, {0, 1, 2}},
      {"every_file", {"000!   A.C", "001!   B.C", "002!   C.C"}, {}},
  };
  return cases;
}

// Five files, listed with numbering off: "GAME.C", the two parts of a large file "BIG.C" and
// "BIG.0", a second "GAME.C" and "C.C", then the joined name "  BIG.C". Names against the
// listing's order reach joined large files and duplicate-numbered names too, as a host sorting
// its panel by size or with numbering off hands them over.
struct JoinedDuplicateCase {
  std::vector<std::string> names;
  std::vector<int> left;             // positions of the files that stay
  std::vector<std::string> listed;   // the listing afterwards
};

inline const std::vector<std::string> kJoinedDuplicateListing = {"GAME.C",    "BIG.C", "BIG.0",
                                                                 "GAME.C[2]", "C.C",   "  BIG.C"};

inline const std::vector<JoinedDuplicateCase>& JoinedDuplicateCases() {
  static const std::vector<JoinedDuplicateCase> cases = {
      {{"  BIG.C", "GAME.C"}, {3, 4}, {"GAME.C", "C.C"}},  // the second GAME is no duplicate any more
      {{"C.C", "GAME.C[2]", "GAME.C"}, {1, 2}, {"BIG.C", "BIG.0", "  BIG.C"}},
      {{"GAME.C[2]", "BIG.0", "  BIG.C"}, {0, 4}, {"GAME.C", "C.C"}},
  };
  return cases;
}

}  // namespace testing_support
