/*
 * Tests how a catalogue entry becomes a file name on the host: the building of one name, the
 * escaping of single bytes, and the count of earlier entries with an equal name. Table rows
 * describe an entry in short form; helpers turn a row into a descriptor and a derived entry, and
 * the built name is compared as text. The table of Quorb-compatible names uses an image with real
 * sectors instead, because the data can decide one of the fields. In the list tests the counts are
 * assigned first and the names built afterwards, since the suffix is made from the count.
 */
#include "trdos/host_name.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/list.h"
#include "trdos_fixture.h"

namespace {
namespace WCX_UNITY_ID {

using namespace trdos_test;

// One listed file as a catalogue reader (or the join) would leave it.
struct Named {
  std::string name;  // raw bytes, padded with spaces to 8
  // The tables name these fields in designated initialisers, which C++ accepts in declaration
  // order, so moving a field here breaks the rows.
  std::uint8_t type = 'C';
  std::uint16_t start = 0;
  std::uint32_t index = 0;
  bool joined = false;
  // How many earlier entries have the same name: 0 gives no suffix, 1 gives "[2]".
  std::uint32_t duplicates = 0;
};

// Keeps an entry together with the descriptor bytes it points at. A copied or moved object would
// hold an entry that still points into the old one, which is why these are made on the heap and
// handed round by pointer.
struct Listed {
  std::array<std::uint8_t, 14> descriptor{};
  TrdosEntry entry{};
};

// Builds the descriptor from the row, then fills the entry in one of two ways. A catalogue entry
// gets its index and descriptor and goes through DeriveEntry; a joined one gets the joined mark
// and a descriptor for the name alone, with no derivation. The settings should be those the name
// is built with later, as the derivation sees them too.
std::unique_ptr<Listed> MakeListed(const Named& named, const Settings& settings) {
  auto listed = std::make_unique<Listed>();
  TrdosFile file{.type = named.type, .start = named.start, .length = 100, .sectors = 1};
  file.rawName = Bytes(named.name.begin(), named.name.end());
  // Pads a short name with spaces, as a catalogue does, and would cut a longer one at 8.
  file.rawName.resize(8, ' ');
  const Bytes d = testing_support::Descriptor(file);
  // The target has 14 bytes and the copy does not check, so the descriptor must not be longer.
  std::copy(d.begin(), d.end(), listed->descriptor.begin());
  TrdosEntry& e = listed->entry;
  e.nameDescriptor = listed->descriptor.data();
  if (named.joined) {
    e.joined = true;
    e.catalogueIndex = kJoinedCatalogueIndex;
  } else {
    e.fromCatalogue = true;
    e.catalogueIndex = named.index;
    e.descriptor = listed->descriptor.data();
    // An empty archive: the derivation has nothing to read beyond the descriptor.
    MemorySession empty(Bytes{}, settings);
    // EXPECT rather than ASSERT, because a failing ASSERT returns without a value and this
    // function has to return one.
    EXPECT_TRUE(DeriveEntry(empty.session, e).Ok());
  }
  // Set after the derivation, so that the row's count is the one that stays.
  e.duplicateCount = named.duplicates;
  return listed;
}

// Returns the name as text, or a marker that matches no expected name when the builder fails, so
// the comparison in the caller fails too.
std::string Build(const TrdosEntry& entry, const Settings& settings, bool withSuffix) {
  char buffer[kHostNameCapacity];
  // With no zeros in the buffer beforehand, the end of the string has to be written by the
  // builder.
  std::memset(buffer, 0x7A, sizeof buffer);
  const Result result = BuildHostName(entry, settings, withSuffix, buffer);
  EXPECT_TRUE(result.Ok());
  if (result.Failed()) return "<failed>";
  return std::string(buffer);
}

Settings Defaults() { return Settings{}; }
// 0 leaves the number out, 1 writes two hexadecimal digits, and the default writes three decimal
// ones.
Settings NumberingOff() {
  Settings s;
  s.FileNameNumbering = 0;
  return s;
}
Settings Hex() {
  Settings s;
  s.FileNameNumbering = 1;
  return s;
}
// Numbering is off here, so the expected names show just the name and its extension.
Settings Extended() {
  Settings s = NumberingOff();
  s.ExtendedExtension = true;
  return s;
}
// The flag picks the base settings: with numbering the name starts like "001!   ", without it the
// name comes first.
Settings ExtractingHobeta(bool numbering = true) {
  Settings s = numbering ? Defaults() : NumberingOff();
  s.ExtractHobeta = true;
  return s;
}
Settings Quorb() {
  Settings s;
  s.QuorbCompatible = true;
  return s;
}
// A settings text: at most 8 bytes, NUL-filled to 9.
void SetText(char (&field)[9], const std::string& text) {
  std::memset(field, 0, sizeof field);
  // The copy stops at 8 bytes, so the ninth keeps the zero from the fill and the text is
  // terminated even at full length. Longer text is cut without notice.
  std::memcpy(field, text.data(), std::min<std::size_t>(text.size(), 8));
}
Settings Separator(const char* text) {
  Settings s;
  SetText(s.FileNameNumberingSeparator, text);
  return s;
}
Settings Prefix(const char* text) {
  Settings s;
  SetText(s.AutojoinedFilePrefix, text);
  return s;
}
// Takes the settings by value, so it can be wrapped round another helper to combine two options.
Settings WithExtended(Settings s) {
  s.ExtendedExtension = true;
  return s;
}

// --- regular names ---------------------------------------------------------------------------

struct NameCase {
  const char* what;
  Named named;
  Settings settings;
  std::string expected;
  // False asks for the name without "[n]", even where the entry has a count.
  bool withSuffix = true;
};

class RegularNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(RegularNameTest, Builds) {
  const NameCase& c = GetParam();
  // The same settings serve the derivation and the building; with two different sets the entry and
  // its name could disagree.
  const auto listed = MakeListed(c.named, c.settings);
  EXPECT_EQ(Build(listed->entry, c.settings, c.withSuffix), c.expected);
}

const std::string kEightSpaces(8, ' ');

// Trailing spaces of the name are dropped, but zeros are not, and they keep the spaces before
// them: "AB", space, zero becomes "AB #00". A space as type is escaped to "#20", while spaces
// inside a name stay. The 3-symbol extension writes the low byte of the start first, so 0x6261
// gives "Cab". Both bytes must lie in 0x21 to 0x7F: 0x7F21 passes and gives "C!#7F", 0x2180 fails
// on its low byte and 0x2021 on its high one. Type 'B' does not get it.
INSTANTIATE_TEST_SUITE_P(
    Names, RegularNameTest,
    ::testing::Values(
        // numbering
        NameCase{"decimal_first", {.name = "boot", .type = 'B'}, Defaults(), "000!   boot.B"},
        NameCase{"decimal", {.name = "GAME", .index = 5}, Defaults(), "005!   GAME.C"},
        NameCase{"decimal_last", {.name = "GAME", .index = 255}, Defaults(), "255!   GAME.C"},
        NameCase{"hex", {.name = "GAME", .index = 10}, Hex(), "0A!   GAME.C"},
        NameCase{"hex_last", {.name = "GAME", .index = 255}, Hex(), "FF!   GAME.C"},
        NameCase{"numbering_off", {.name = "GAME", .index = 5}, NumberingOff(), "GAME.C"},
        NameCase{"separator_escaped", {.name = "GAME"}, Separator("#"), "000#23GAME.C"},
        NameCase{"separator_empty", {.name = "GAME"}, Separator(""), "000GAME.C"},
        NameCase{"separator_eight_bytes", {.name = "GAME"}, Separator("-_-_-_-_"), "000-_-_-_-_GAME.C"},
        // escapes in the name
        NameCase{"unsafe_bytes", {.name = "A/B*C"}, NumberingOff(), "A#2FB#2AC.C"},
        NameCase{"number_sign", {.name = "#1"}, NumberingOff(), "#231.C"},
        NameCase{"every_unsafe_printable", {.name = "\"*:<>?\\|"}, NumberingOff(),
                 "#22#2A#3A#3C#3E#3F#5C#7C.C"},
        NameCase{"safe_punctuation_stays", {.name = "a.$[]!~'"}, NumberingOff(), "a.$[]!~'.C"},
        NameCase{"control_and_high_bytes", {.name = std::string("\x1F\x7F\x80\xA0\xFF", 5)},
                 NumberingOff(), "#1F#7F#80#A0#FF.C"},
        NameCase{"deleted_first_byte", {.name = "\x01" "ELLO"}, NumberingOff(), "#01ELLO.C"},
        NameCase{"deleted_keeps_slot_number", {.name = "\x01" "ELLO", .index = 3}, Defaults(),
                 "003!   #01ELLO.C"},
        NameCase{"inner_and_leading_spaces_stay", {.name = " A B"}, NumberingOff(), " A B.C"},
        NameCase{"trailing_zeros_stay", {.name = std::string("GAME\0\0\0\0", 8)}, NumberingOff(),
                 "GAME#00#00#00#00.C"},
        NameCase{"space_before_zero_stays", {.name = std::string("AB \0", 4)}, NumberingOff(),
                 "AB #00.C"},
        NameCase{"eight_spaces", {.name = kEightSpaces}, NumberingOff(), ".C"},
        // the type byte
        NameCase{"type_space", {.name = kEightSpaces, .type = 0x20}, NumberingOff(), ".#20"},
        NameCase{"type_zero", {.name = kEightSpaces, .type = 0x00}, NumberingOff(), ".#00"},
        NameCase{"type_number_sign", {.name = "X", .type = '#'}, NumberingOff(), "X.#23"},
        NameCase{"type_dollar_stays", {.name = "X", .type = '$'}, NumberingOff(), "X.$"},
        // 3-symbol extension
        NameCase{"extended", {.name = "pic", .start = 0x6261}, Extended(), "pic.Cab"},
        NameCase{"extended_off", {.name = "pic", .start = 0x6261}, NumberingOff(), "pic.C"},
        NameCase{"extended_zero_byte", {.name = "pic", .start = 0x4000}, Extended(), "pic.C"},
        NameCase{"extended_never_basic", {.name = "pic", .type = 'B', .start = 0x6261}, Extended(),
                 "pic.B"},
        NameCase{"extended_upper_bound", {.name = "pic", .start = 0x7F21}, Extended(), "pic.C!#7F"},
        NameCase{"extended_low_byte_high", {.name = "pic", .start = 0x2180}, Extended(), "pic.C"},
        NameCase{"extended_high_byte_space", {.name = "pic", .start = 0x2021}, Extended(), "pic.C"},
        NameCase{"extended_escaped", {.name = "pic", .start = 0x2A23}, Extended(), "pic.C#23#2A"},
        // Hobeta
        NameCase{"hobeta", {.name = "GAME", .index = 1}, ExtractingHobeta(), "001!   GAME.$C"},
        NameCase{"hobeta_extended", {.name = "GAME", .start = 0x6261},
                 WithExtended(ExtractingHobeta(false)), "GAME.$Cab"},
        // joined large files
        NameCase{"joined", {.name = "GAME", .joined = true}, Defaults(), "  GAME.C"},
        NameCase{"joined_quorb_regular_form", {.name = "GAME", .joined = true}, Quorb(), "  GAME.C"},
        NameCase{"joined_prefix_escaped", {.name = "GAME", .joined = true}, Prefix("J*"), "J#2AGAME.C"},
        NameCase{"joined_prefix_empty", {.name = "GAME", .joined = true}, Prefix(""), "GAME.C"},
        NameCase{"joined_prefix_eight_bytes", {.name = "GAME", .joined = true}, Prefix("ABCDEFGH"),
                 "ABCDEFGHGAME.C"},
        NameCase{"joined_extended", {.name = "GAME", .start = 0x6261, .joined = true},
                 WithExtended(Defaults()), "  GAME.Cab"},
        NameCase{"joined_duplicate", {.name = "GAME", .joined = true, .duplicates = 1}, Defaults(),
                 "  GAME.C[2]"},
        // duplicate suffix
        NameCase{"duplicate", {.name = "GAME", .duplicates = 1}, NumberingOff(), "GAME.C[2]"},
        NameCase{"duplicate_two_digits", {.name = "GAME", .duplicates = 9}, NumberingOff(), "GAME.C[10]"},
        NameCase{"duplicate_not_asked", {.name = "GAME", .duplicates = 1}, NumberingOff(), "GAME.C",
                 false},
        NameCase{"duplicate_numbered", {.name = "GAME", .index = 5, .duplicates = 2}, Defaults(),
                 "005!   GAME.C[3]"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.what); });

TEST(AppendEscaped, EscapesExactlyTheUnsafeBytes) {
  // The counter is an int because an 8-bit one would wrap to 0 after 255 and never end the loop.
  for (int byte = 0; byte < 256; ++byte) {
    for (bool escapeSpace : {false, true}) {
      String8 text;
      ASSERT_TRUE(AppendEscaped(text, static_cast<std::uint8_t>(byte), escapeSpace).Ok());
      const std::string got(text.Data(), text.Length());
      // The rule spelled out a second time, apart from the tested code: printable bytes above the
      // space, less the ten characters in the list. "#" is among them because it begins an escape,
      // and a plain one could not be told from that when the name is read back.
      const bool safe = byte > 0x20 && byte < 0x7F && std::string("\"*/:<>?\\|#").find(
                                                            static_cast<char>(byte)) == std::string::npos;
      // The space is the one byte whose treatment depends on the caller: kept inside a name,
      // escaped as a type.
      if (safe || (byte == 0x20 && !escapeSpace)) {
        EXPECT_EQ(got, std::string(1, static_cast<char>(byte))) << byte;
      } else {
        // Room for "#", two digits and the closing zero.
        char expected[4];
        std::snprintf(expected, sizeof expected, "#%02X", byte);
        EXPECT_EQ(got, expected) << byte;
      }
    }
  }
}

// --- the Quorb-compatible form ---------------------------------------------------------------

struct QuorbCase {
  const char* what;
  TrdosFile file;
  Settings settings;
  std::string expected;
  std::uint32_t duplicates = 0;
};

class QuorbNameTest : public ::testing::TestWithParam<QuorbCase> {};

TEST_P(QuorbNameTest, BuildsFromTheHeaderBlock) {
  const QuorbCase& c = GetParam();
  // The image has room for the sectors of this file right behind the header area, so the entry's
  // data can be read.
  MemorySession memory(LoneFileImage(c.file, kLoneDataOffset + SectorData(c.file).size()), c.settings);
  // The index 7 is not zero, so a number slipping into the name would show, for instance in the
  // row that turns numbering on.
  TrdosEntry entry = CatalogueEntry(memory.session, 7, 0, kLoneDataOffset);
  // Set by hand, as no list is involved here that could count.
  entry.duplicateCount = c.duplicates;
  EXPECT_EQ(Build(entry, c.settings, true), c.expected);
}

// The start is a parameter because one row needs 0x6261, a value that would give a 3-symbol
// extension in the regular form.
TrdosFile Screen(const char* name, std::uint16_t start = 16384) {
  return TrdosFile{.name = name, .type = 'C', .start = start, .length = 6912, .data = Bytes(6912, 0),
                  .sectors = 27};
}
// Gives the name as raw bytes, for names with a zero byte or with nothing but spaces.
TrdosFile RawScreen(const std::string& raw) {
  TrdosFile f = Screen("");
  f.rawName = Bytes(raw.begin(), raw.end());
  f.rawName.resize(8, ' ');
  return f;
}

// Type 'C' is written as 3, then the length 0x1B00 = 6912 and the start 0x4000 = 16384, followed
// by values that are the same in these rows.
const std::string kScreenFields = ".3   1B00 4000 8000 0000 FF 00";

INSTANTIATE_TEST_SUITE_P(
    Names, QuorbNameTest,
    ::testing::Values(
        QuorbCase{"screen", Screen("screen"), Quorb(), "screen" + kScreenFields},
        QuorbCase{"no_number_even_when_numbering", Screen("screen"), [] { Settings s = Quorb();
                                                                        s.FileNameNumbering = 1;
                                                                        return s; }(),
                  "screen" + kScreenFields},
        QuorbCase{"con", Screen("con"), Quorb(), "#63#6F#6E" + kScreenFields},
        QuorbCase{"CON", Screen("CON"), Quorb(), "#43#4F#4E" + kScreenFields},
        QuorbCase{"pRn", Screen("pRn"), Quorb(), "#70#52#6E" + kScreenFields},
        QuorbCase{"other_device_names_plain", Screen("aux"), Quorb(), "aux" + kScreenFields},
        QuorbCase{"longer_than_con", Screen("cons"), Quorb(), "cons" + kScreenFields},
        QuorbCase{"shorter_than_con", Screen("co"), Quorb(), "co" + kScreenFields},
        QuorbCase{"leading_space_con", Screen(" con"), Quorb(), " con" + kScreenFields},
        QuorbCase{"con_with_trailing_zero", RawScreen(std::string("con\0", 4)), Quorb(),
                  "con#00" + kScreenFields},
        QuorbCase{"escaped_name", Screen("a/b#"), Quorb(), "a#2Fb#23" + kScreenFields},
        QuorbCase{"eight_spaces", RawScreen(kEightSpaces), Quorb(), kScreenFields},
        QuorbCase{"duplicate", Screen("screen"), Quorb(), "screen" + kScreenFields + "[2]", 1},
        QuorbCase{"no_hobeta_marker", Screen("screen"), [] { Settings s = Quorb(); s.ExtractHobeta = true;
                                                           return s; }(),
                  "screen" + kScreenFields},
        QuorbCase{"no_extended_extension", Screen("pic", 0x6261), WithExtended(Quorb()),
                  "pic.3   1B00 6261 8000 0000 FF 00"},
        QuorbCase{"type_D",
                  TrdosFile{.name = "x", .type = 'D', .start = 5, .length = 100, .data = Bytes(100, 0)},
                  Quorb(), "x.68   0064 0005 8000 0000 FF 00"},
        QuorbCase{"type_FF",
                  TrdosFile{.name = "x", .type = 0xFF, .start = 0xABCD, .length = 0xEF01,
                           .data = Bytes(100, 0), .sectors = 1},
                  Quorb(), "x.255   EF01 ABCD 8000 0000 FF 00"},
        QuorbCase{"basic_with_autostart",
                  TrdosFile{.name = "boot", .type = 'B', .start = 1000, .length = 900,
                           .data = WithBytes(Bytes(1000, 0x11), 1000, {0x80, 0xAA, 10, 0}), .sectors = 4},
                  Quorb(), "boot.0   03E8 000A 0384 0000 FF 00"}),
    [](const ::testing::TestParamInfo<QuorbCase>& info) { return std::string(info.param.what); });

// --- duplicate counts ------------------------------------------------------------------------

// Entries in a list the test owns (the list owns none of them).
class ListedEntries {
 public:
  // Makes the entries and adds their addresses to the list. Growing the vector moves the pointers
  // in it but not the objects they point at, so the addresses in the list stay valid.
  ListedEntries(const std::vector<Named>& named, const Settings& settings) {
    for (const Named& n : named) {
      listed_.push_back(MakeListed(n, settings));
      listed_.back()->entry.duplicateCount = 99;  // whatever was there is replaced
      EXPECT_TRUE(list.Add(&listed_.back()->entry).Ok());
    }
  }
  // Releases the storage of the list itself; the entries go afterwards with listed_.
  ~ListedEntries() { list.FreeStorage(); }
  // A copy would share the list's storage, and both destructors would release it.
  ListedEntries(const ListedEntries&) = delete;
  ListedEntries& operator=(const ListedEntries&) = delete;
  TrdosEntry& operator[](std::size_t i) { return listed_[i]->entry; }
  List list{};

 private:
  std::vector<std::unique_ptr<Listed>> listed_;
};

struct DuplicateCase {
  const char* what;
  std::vector<Named> entries;
  Settings settings;
  std::vector<std::string> names;
};

class DuplicateTest : public ::testing::TestWithParam<DuplicateCase> {};

// The counts are checked through the names they lead to, so a wrong count shows as a wrong or
// missing suffix.
TEST_P(DuplicateTest, CountsEarlierEqualNames) {
  const DuplicateCase& c = GetParam();
  ListedEntries entries(c.entries, c.settings);
  ASSERT_TRUE(AssignDuplicateCounts(entries.list, c.settings).Ok());
  std::vector<std::string> names;
  for (std::size_t i = 0; i < c.entries.size(); ++i) {
    names.push_back(Build(entries[i], c.settings, true));
  }
  EXPECT_EQ(names, c.names);
}

// Names are compared as they would be written, number, prefix and extension included, so "000!
// GAME.C" and "001!   game.C" do not meet. The count covers earlier entries, not just the nearest:
// the third "GAME.C" in any letter case gets "[3]", while "GAME.D" between them gets nothing. The
// bytes 0xC0 and 0xE0 differ as "#C0" and "#E0", although a folded letter would differ by the same
// bit.
INSTANTIATE_TEST_SUITE_P(
    Lists, DuplicateTest,
    ::testing::Values(
        DuplicateCase{"letter_case_ignored", {{.name = "GAME"}, {.name = "game", .index = 1}},
                      NumberingOff(), {"GAME.C", "game.C[2]"}},
        DuplicateCase{"numbers_differ", {{.name = "GAME"}, {.name = "game", .index = 1}}, Defaults(),
                      {"000!   GAME.C", "001!   game.C"}},
        DuplicateCase{"type_case_ignored", {{.name = "GAME", .type = 'C'}, {.name = "GAME", .type = 'c'}},
                      NumberingOff(), {"GAME.C", "GAME.c[2]"}},
        DuplicateCase{"counts_every_earlier_one",
                      {{.name = "GAME"}, {.name = "OTHER"}, {.name = "Game"}, {.name = "GAME", .type = 'D'},
                       {.name = "gAmE"}},
                      NumberingOff(), {"GAME.C", "OTHER.C", "Game.C[2]", "GAME.D", "gAmE.C[3]"}},
        // Only A to Z fold: "@[\]^" and "`{|}~" differ by the same bit but are other characters.
        DuplicateCase{"only_ascii_letters_fold", {{.name = "X@[^"}, {.name = "x`{~"}}, NumberingOff(),
                      {"X@[^.C", "x`{~.C"}},
        DuplicateCase{"escapes_compared_as_written",
                      {{.name = std::string("A\xC0", 2)}, {.name = std::string("a\xE0", 2)}}, NumberingOff(),
                      {"A#C0.C", "a#E0.C"}},
        DuplicateCase{"joined_chains",
                      {{.name = "GAME", .index = 0}, {.name = "GAME", .type = '0', .index = 1},
                       {.name = "GAME", .joined = true}, {.name = "GAME", .type = '0', .index = 2},
                       {.name = "GAME", .joined = true}},
                      Defaults(),
                      {"000!   GAME.C", "001!   GAME.0", "  GAME.C", "002!   GAME.0", "  GAME.C[2]"}},
        DuplicateCase{"joined_meets_catalogue_name",
                      {{.name = "GAME"}, {.name = "game", .joined = true}}, [] {
                        Settings s = Prefix("");
                        s.FileNameNumbering = 0;
                        return s;
                      }(),
                      {"GAME.C", "game.C[2]"}},
        DuplicateCase{"quorb_names", {{.name = "screen"}, {.name = "SCREEN", .index = 1}}, Quorb(),
                      {"screen.3   0064 0000 8000 0000 FF 00", "SCREEN.3   0064 0000 8000 0000 FF 00[2]"}},
        DuplicateCase{"empty_list", {}, Defaults(), {}}),
    [](const ::testing::TestParamInfo<DuplicateCase>& info) { return std::string(info.param.what); });

// A full archive of a few names in mixed letter case: each entry counts every earlier entry
// whose name differs at most in the case of A to Z, however the names spread over the lookup.
TEST(DuplicateCounts, ManyEntriesMatchAPairwiseCount) {
  std::vector<Named> named;
  // Seven digits, two spellings of the second letter and two cases of the type are mixed with
  // different periods, so equal names come in varied spellings.
  for (std::uint32_t i = 0; i < 255; ++i) {
    std::string name = "NAME" + std::to_string(i % 7);
    if (i % 3 == 0) name[1] = 'a';
    named.push_back({.name = name, .type = static_cast<std::uint8_t>(i % 2 ? 'C' : 'c'), .index = i});
  }
  const Settings settings = NumberingOff();
  ListedEntries entries(named, settings);
  ASSERT_TRUE(AssignDuplicateCounts(entries.list, settings).Ok());
  for (std::size_t i = 0; i < named.size(); ++i) {
    std::uint32_t expected = 0;
    // Since letter case does not count, two names are equal exactly when their digits are, and the
    // digit stands at position 4. Adding the comparison adds 1 per match. Entry 254 has digit 2
    // and meets the 36 entries 2, 9 and so on up to 247.
    for (std::size_t j = 0; j < i; ++j) expected += named[j].name.substr(4) == named[i].name.substr(4);
    EXPECT_EQ(entries[i].duplicateCount, expected) << "entry " << i;
  }
}

}  // namespace WCX_UNITY_ID
}  // namespace
