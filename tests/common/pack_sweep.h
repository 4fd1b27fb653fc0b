// Every fallible OS call of a successful pack, failed in turn. A successful run counts the
// calls of each kind; then each is made to fail, one per run, on a fresh copy of the same
// fixture. A failure must leave the archive byte for byte as it was (a new archive removed),
// no temporary file, every source in place, and the code and boxes that the failure calls for.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/pack_util.h"

namespace testing_support {

// One source of each way in: a plain file (its creation time is read), a Hobeta file, a
// Quorb-compatible name, and a file inside a folder that is itself in the list.
inline void WriteSweepSources(const TempDir& dir) {
  WriteFile(dir.File("x.C"), Pattern(1000));
  WriteFile(dir.File("h.$C"), Hobeta({.name = "HOB", .type = 'C', .start = 5, .length = 300, .data = Pattern(300, 7)}));
  WriteFile(dir.File("q.3   0010 8000 8000 0000 FF 00"), Pattern(16, 3));
  std::filesystem::create_directory(dir.File("dir"));
  WriteFile(dir.File("dir/y.B"), Pattern(40, 5));
}

inline const std::vector<std::string> kSweepItems = {"x.C", "h.$C", "q.3   0010 8000 8000 0000 FF 00", "dir/",
                                                     "dir/y.B"};

struct SweepKind {
  plat::Fault kind;
  const char* name;
  std::set<int> codes;  // what a failure of this kind may return
};

inline const std::vector<SweepKind>& SweepKinds() {
  static const std::vector<SweepKind> kinds = {
      {plat::Fault::kMemAlloc, "allocation", {E_NO_MEMORY, E_BAD_ARCHIVE, E_EOPEN, E_ECREATE}},
      {plat::Fault::kFileOpen, "open", {E_EOPEN}},
      {plat::Fault::kMappingCreate, "mapping", {E_EOPEN, E_EREAD}},
      {plat::Fault::kFileGetTimes, "get time", {E_EOPEN}},
      {plat::Fault::kFileWrite, "write", {E_EWRITE}},
      {plat::Fault::kFileFlush, "flush", {E_EWRITE}},
      {plat::Fault::kFileClose, "close", {E_ECLOSE}},
      {plat::Fault::kFileSetTimes, "set time", {}},
      {plat::Fault::kFileMove, "rename", {E_EWRITE}},
      {plat::Fault::kFileDelete, "delete", {1}},
      {plat::Fault::kFileGetSize, "size", {E_EOPEN, E_ECREATE}},
      {plat::Fault::kFileMetadata, "metadata", {E_ECREATE}},
  };
  return kinds;
}

struct SweepTally {
  std::uint32_t calls = 0;     // of this kind in the successful run
  std::uint32_t untouched = 0; // failed with everything left as it was
  std::uint32_t absorbed = 0;  // the call retried or ignored the failure and succeeded
  std::uint32_t afterCommit = 0;  // failed once the new archive had taken the old one's place
};

struct SweepSetup {
  std::string archiveName;
  // Writes the old archive (if any) and the sources into the folder.
  std::function<void(const TempDir&)> prepare;
  std::vector<std::string> items;
  int flags = PK_PACK_MOVE_FILES;
  const char* cannotModify = nullptr;
  // Another way of packing into the archive than PackFilesW of the items (files handed over
  // whole, as a conversion packs them); empty for PackFilesW.
  std::function<PackOutcome(const std::string& archive)> pack;
};

inline bool EndsWith(const std::vector<std::string>& boxes, const std::string& text) {
  return !boxes.empty() && boxes.back() == text;
}

inline PackOutcome PackAsSet(const SweepSetup& setup, const TempDir& dir) {
  const std::string archive = dir.File(setup.archiveName);
  return setup.pack ? setup.pack(archive) : Pack(archive, dir.path(), setup.items, setup.flags);
}

// Runs the sweep and returns the tally per kind, in SweepKinds() order.
inline std::vector<SweepTally> RunPackSweep(const SweepSetup& setup) {
  std::vector<SweepTally> tallies(SweepKinds().size());

  Bytes completed;
  std::vector<std::string> namesAfterSuccess;
  {
    TempDir dir;
    setup.prepare(dir);
    plat::ResetFaultCalls();
    const PackOutcome out = PackAsSet(setup, dir);
    for (std::size_t k = 0; k < SweepKinds().size(); ++k) {
      tallies[k].calls = plat::FaultCalls(SweepKinds()[k].kind);
    }
    EXPECT_EQ(out.code, 0);
    EXPECT_TRUE(out.boxes.empty());
    completed = ReadFile(dir.File(setup.archiveName));
    namesAfterSuccess = FolderNames(dir.path());
  }

  for (std::size_t k = 0; k < SweepKinds().size(); ++k) {
    const SweepKind& kind = SweepKinds()[k];
    for (std::uint32_t nth = 1; nth <= tallies[k].calls; ++nth) {
      SCOPED_TRACE(testing::Message() << kind.name << " call " << nth << " of " << tallies[k].calls);
      TempDir dir;
      setup.prepare(dir);
      const std::string archive = dir.File(setup.archiveName);
      const bool existed = FileExists(archive);
      const Bytes before = existed ? ReadFile(archive) : Bytes();
      const std::vector<std::string> namesBefore = FolderNames(dir.path());

      plat::InjectFault(kind.kind, nth);
      const PackOutcome out = PackAsSet(setup, dir);
      plat::ClearFaults();

      const bool nowThere = FileExists(archive);
      const Bytes after = nowThere ? ReadFile(archive) : Bytes();
      const std::vector<std::string> namesAfter = FolderNames(dir.path());
      if (out.code == 0) {
        // A temporary file that cannot be opened or measured (its path copy included) is tried
        // again under another name, a refused mapping (or its size query) once more, and a refused creation time costs only that
        // time. Where the archive stays open until it has been replaced, the close of the
        // replaced file comes after the replacement and can no longer change its outcome.
        EXPECT_TRUE(kind.kind == plat::Fault::kFileOpen || kind.kind == plat::Fault::kFileSetTimes ||
                    kind.kind == plat::Fault::kMappingCreate || kind.kind == plat::Fault::kMemAlloc ||
                    kind.kind == plat::Fault::kFileGetSize ||
                    (kind.kind == plat::Fault::kFileClose && !plat::kReplaceNeedsClosedTarget))
            << "nothing retries or ignores a failed " << kind.name;
        EXPECT_EQ(after, completed);
        EXPECT_EQ(namesAfter, namesAfterSuccess);
        EXPECT_TRUE(out.boxes.empty());
        ++tallies[k].absorbed;
        continue;
      }
      if (nowThere == existed && after == before && namesAfter == namesBefore) {
        ++tallies[k].untouched;
        EXPECT_EQ(kind.codes.count(out.code), 1u) << "code " << out.code;
        if (out.code == E_NO_MEMORY || (out.code == E_ECREATE && kind.kind == plat::Fault::kMemAlloc)) {
          EXPECT_EQ(out.boxes, std::vector<std::string>{"Not enough memory"});
        }
        if (out.code == E_BAD_ARCHIVE) {
          EXPECT_TRUE(setup.cannotModify && EndsWith(out.boxes, setup.cannotModify));
        }
        if (kind.kind != plat::Fault::kMemAlloc && out.code != E_BAD_ARCHIVE) {
          EXPECT_TRUE(out.boxes.empty()) << out.boxes.front();
        }
        continue;
      }
      // The archive has been replaced: the only failures left are the folder sync that makes
      // the rename durable (reported, no source deleted) and the deletion of the sources.
      ++tallies[k].afterCommit;
      EXPECT_EQ(after, completed);
      if (kind.kind == plat::Fault::kFileFlush) {
        EXPECT_EQ(out.code, E_EWRITE);
        EXPECT_TRUE(out.boxes.empty());
        std::vector<std::string> expected = namesBefore;
        if (!existed) {
          expected.push_back(setup.archiveName);
          std::sort(expected.begin(), expected.end());
        }
        EXPECT_EQ(namesAfter, expected) << "no source is deleted";
      } else if (kind.kind == plat::Fault::kFileDelete) {
        EXPECT_EQ(out.code, 1);
        EXPECT_EQ(out.boxes, std::vector<std::string>{"Error deleting source files/directories"});
      } else {
        EXPECT_EQ(kind.kind, plat::Fault::kMemAlloc);
        EXPECT_EQ(out.code, E_NO_MEMORY);
      }
    }
  }

  std::printf("  %-12s %6s %10s %9s %12s\n", "kind", "calls", "untouched", "absorbed", "afterCommit");
  for (std::size_t k = 0; k < SweepKinds().size(); ++k) {
    std::printf("  %-12s %6u %10u %9u %12u\n", SweepKinds()[k].name, tallies[k].calls,
                tallies[k].untouched, tallies[k].absorbed, tallies[k].afterCommit);
  }
  std::fflush(stdout);
  return tallies;
}

}  // namespace testing_support
