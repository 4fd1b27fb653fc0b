/*
 * Tests the way back from a host name to a catalogue descriptor, in the regular form and in the
 * Quorb-compatible one. Two tables feed written names to the parsers and check the fields that
 * come out, including names that must be refused. The round-trip tests then put files into an SCL
 * image, list them, build their names and parse these again, comparing the result with the
 * descriptor in the image. Here the parser has to undo what the name builder does under the same
 * settings, so a change to one of the two usually needs a matching change to the other.
 */
#include "trdos/packing_name.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/list.h"
#include "trdos/host_name.h"
#include "trdos_fixture.h"

namespace {
namespace WCX_UNITY_ID {

using namespace trdos_test;

void SetText(char (&field)[9], const std::string& text) {
  std::memset(field, 0, sizeof field);
  // At most 8 of the 9 bytes are copied, so the last one stays zero.
  std::memcpy(field, text.data(), std::min<std::size_t>(text.size(), 8));
}

Settings Defaults() { return Settings{}; }
Settings NumberingOff() {
  Settings s;
  s.FileNameNumbering = 0;
  return s;
}
// Numbering keeps its default here; the parser recognises a number by its form, whatever that
// setting says.
Settings Extended() {
  Settings s;
  s.ExtendedExtension = true;
  return s;
}
Settings NoHobetaDetection() {
  Settings s;
  s.DetectHobeta = false;
  return s;
}
Settings Separator(const std::string& text) {
  Settings s;
  SetText(s.FileNameNumberingSeparator, text);
  return s;
}

// Fills up with spaces, or cuts text that is longer than the size.
std::string Padded(std::string text, std::size_t size) {
  text.resize(size, ' ');
  return text;
}

// --- the regular form --------------------------------------------------------------------------

struct HostCase {
  const char* what;
  std::string name;
  Settings settings;
  std::string expectedName;  // padded with spaces to 8
  // The defaults from here on are what a name such as "GAME.C" gives: type 'C', no start, no
  // marker and one character of extension.
  std::uint8_t type = 'C';
  std::uint16_t start = 0;
  bool marker = false;
  // Counts the characters behind the last dot after decoding, so "#7F" is one. The Hobeta "$"
  // counts too, and a removed "[2]" does not.
  std::uint32_t extensionCount = 1;
};

class ParseHostNameTest : public ::testing::TestWithParam<HostCase> {};

// Parses one name into a prepared descriptor. The parser owns the name, type and start; the length
// and sector count in bytes 11 to 13 must come out as they went in, for they depend on the data
// and not on the name.
TEST_P(ParseHostNameTest, Decodes) {
  const HostCase& c = GetParam();
  // Bytes the parser must leave alone are not zero, so that a stray write shows.
  std::array<std::uint8_t, kDescriptorSize> descriptor;
  descriptor.fill(0);
  descriptor[11] = 0x5A;
  descriptor[12] = 0x5B;
  descriptor[13] = 0x5C;
  const ParsedHostName parsed = ParseHostName(c.name.c_str(), c.settings, descriptor.data());
  // Compares all eight bytes, so missing padding or characters beyond the eighth show up.
  EXPECT_EQ(std::string(descriptor.begin(), descriptor.begin() + 8), Padded(c.expectedName, 8));
  EXPECT_EQ(descriptor[kDescType], c.type);
  EXPECT_EQ(DescStart(descriptor.data()), c.start);
  EXPECT_EQ(parsed.hobetaMarker, c.marker);
  EXPECT_EQ(parsed.extensionCount, c.extensionCount);
  EXPECT_EQ(descriptor[11], 0x5A);
  EXPECT_EQ(descriptor[12], 0x5B);
  EXPECT_EQ(descriptor[13], 0x5C);
}

// A number is two upper-case hexadecimal digits or three decimal ones, followed by the exact
// separator. With an empty separator two digits are enough, so "BEEP" loses "BE" and "123GAME"
// becomes "3GAME". The last "[digits]" goes, an earlier one stays. An escaped "$" is a type, a
// plain one in first place is the marker. The two characters after the type give the start, low
// byte first: "TXT" gives 0x5458. Raw bytes from 0x80 up turn into "?", escaped ones keep their
// value.
INSTANTIATE_TEST_SUITE_P(
    Names, ParseHostNameTest,
    ::testing::Values(
        // number prefix and duplicate suffix
        HostCase{"decimal_number", "000!   GAME.C", Defaults(), "GAME"},
        HostCase{"hex_number", "0A!   GAME.C", Defaults(), "GAME"},
        HostCase{"hex_number_last", "FF!   GAME.C", Defaults(), "GAME"},
        HostCase{"duplicate_suffix", "GAME.C[2]", Defaults(), "GAME"},
        HostCase{"numbered_duplicate", "005!   GAME.C[12]", Defaults(), "GAME"},
        HostCase{"number_with_numbering_off", "12!   X.C", NumberingOff(), "X"},
        HostCase{"lower_case_hex_is_no_number", "0a!   GAME.C", Defaults(), "0a!   GA"},
        HostCase{"separator_must_match_exactly", "000!  GAME.C", Defaults(), "000!  GA"},
        HostCase{"four_digits_are_no_number", "0000!   GAME.C", Defaults(), "0000!   "},
        HostCase{"empty_separator", "BEEP.C", Separator(""), "EP"},
        HostCase{"empty_separator_three_digits", "123GAME.C", Separator(""), "3GAME"},
        HostCase{"separator_compared_as_stored", "000#X.C", Separator("#"), "X"},
        // The stored "#" also begins the escape that listing writes for it.
        HostCase{"escaped_separator_left_behind", "000#23X.C", Separator("#"), "23X"},
        HostCase{"separator_not_after_number", "00#23X.C", Separator("!"), "00#X"},
        HostCase{"eight_byte_separator", "000-_-_-_-_GAME.C", Separator("-_-_-_-_"), "GAME"},
        HostCase{"only_a_number", "000!   ", Defaults(), "", 'C', 0, false, 0},
        HostCase{"only_a_suffix", "[1]", Defaults(), "", 'C', 0, false, 0},
        HostCase{"number_then_only_a_suffix", "000!   [1]", Defaults(), "", 'C', 0, false, 0},
        HostCase{"suffix_without_digits_stays", "GAME.C[]", Defaults(), "GAME", 'C', 0, false, 3},
        HostCase{"suffix_with_letters_stays", "GAME.C[x]", Defaults(), "GAME", 'C', 0, false, 4},
        HostCase{"only_the_last_suffix_goes", "GAME.C[2][3]", Defaults(), "GAME", 'C', 0, false, 4},
        HostCase{"suffix_before_the_dot", "GAME[2]", Defaults(), "GAME", 'C', 0, false, 0},
        // escapes
        HostCase{"escapes", "A#2FB#2AC.C", Defaults(), "A/B*C"},
        HostCase{"deleted_first_byte", "#01ELLO.C", Defaults(), "\x01" "ELLO"},
        HostCase{"type_space", "x.#20", Defaults(), "x", 0x20},
        HostCase{"type_zero", "x.#00", Defaults(), "x", 0x00},
        HostCase{"lower_case_escape_is_text", "#0a.C", Defaults(), "#0a"},
        HostCase{"escape_stops_at_the_dot", "AB#4.C", Defaults(), "AB#4"},
        HostCase{"escape_cut_by_the_end", "x.C#4", Defaults(), "x", 'C', 0, false, 3},
        HostCase{"escaped_high_byte_kept", "#E9#FF.C", Defaults(), "\xE9\xFF"},
        HostCase{"number_sign", "#231.C", Defaults(), "#1"},
        HostCase{"escaped_dot_stays_in_name", "a#2Eb.c", Defaults(), "a.b", 'c'},
        HostCase{"trailing_zeros", "GAME#00#00#00#00.C", Defaults(), std::string("GAME\0\0\0\0", 8)},
        HostCase{"escapes_count_once_toward_eight", "#41#42#43#44#45#46#47#48#49.C", Defaults(),
                 "ABCDEFGH"},
        // bytes of the ANSI form from 0x80 up
        HostCase{"high_bytes_unknown", "\xE9t\xE9.C", Defaults(), "?t?"},
        HostCase{"high_byte_type_unknown", "x.\xC4", Defaults(), "x", '?'},
        HostCase{"low_control_bytes_kept", "a\x01" "b.C", Defaults(), "a\x01" "b"},
        // dots and extensions
        HostCase{"no_extension", "noext", Defaults(), "noext", 'C', 0, false, 0},
        HostCase{"empty_extension", "x.", Defaults(), "x", 'C', 0, false, 0},
        HostCase{"last_dot", "a.b.c", Defaults(), "a.b", 'c'},
        HostCase{"long_name", "LONGFILENAME.TXT", Defaults(), "LONGFILE", 'T', 0, false, 3},
        HostCase{"empty_name", ".C", Defaults(), ""},
        HostCase{"leading_and_inner_spaces", " A B.C", Defaults(), " A B"},
        // 3-symbol extension
        HostCase{"extended", "pic.Cab", Extended(), "pic", 'C', 0x6261, false, 3},
        HostCase{"extended_long_name", "LONGFILENAME.TXT", Extended(), "LONGFILE", 'T', 0x5458, false, 3},
        HostCase{"extended_off", "pic.Cab", Defaults(), "pic", 'C', 0, false, 3},
        HostCase{"extended_one_char", "pic.Ca", Extended(), "pic", 'C', 0, false, 2},
        HostCase{"extended_escaped_bounds", "pic.C!#7F", Extended(), "pic", 'C', 0x7F21, false, 3},
        HostCase{"extended_escaped_inside", "pic.C#23#2A", Extended(), "pic", 'C', 0x2A23, false, 3},
        HostCase{"extended_space_outside", "pic.C a", Extended(), "pic", 'C', 0, false, 3},
        HostCase{"extended_0x80_outside", "pic.Ca#80", Extended(), "pic", 'C', 0, false, 3},
        HostCase{"extended_more_chars", "pic.Cabde", Extended(), "pic", 'C', 0x6261, false, 5},
        HostCase{"extended_basic_too", "pic.Bab", Extended(), "pic", 'B', 0x6261, false, 3},
        // Hobeta marker
        HostCase{"hobeta", "game.$C", Defaults(), "game", 'C', 0, true, 2},
        HostCase{"hobeta_numbered", "001!   GAME.$C", Defaults(), "GAME", 'C', 0, true, 2},
        HostCase{"hobeta_detection_off", "game.$C", NoHobetaDetection(), "game", '$', 0, false, 2},
        HostCase{"hobeta_marker_alone", "game.$", Defaults(), "game", 'C', 0, true, 1},
        HostCase{"hobeta_type_dollar", "game.$$", Defaults(), "game", '$', 0, true, 2},
        HostCase{"hobeta_escaped_dollar_is_type", "game.#24C", Defaults(), "game", '$', 0, false, 2},
        HostCase{"hobeta_extended", "GAME.$Cab", Extended(), "GAME", 'C', 0x6261, true, 4}),
    [](const ::testing::TestParamInfo<HostCase>& info) { return std::string(info.param.what); });

// Only Windows takes a backslash for a separator; elsewhere it belongs to the name.
#if defined(_WIN32)
INSTANTIATE_TEST_SUITE_P(
    Paths, ParseHostNameTest,
    ::testing::Values(
        HostCase{"path_stripped", "dir/sub\\GAME.C", Defaults(), "GAME"},
        HostCase{"path_then_number", "a\\000!   GAME.C", Defaults(), "GAME"},
        HostCase{"backslash_ends_a_folder", "c\\", Defaults(), "", 'C', 0, false, 0}),
    [](const ::testing::TestParamInfo<HostCase>& info) { return std::string(info.param.what); });
#else
// The folder is taken off before the number is looked for, so "a/000!   GAME.C" still loses its
// number. Behind a backslash the digits are not at the beginning, and the name is simply cut after
// eight characters: "a", the backslash, "000!" and two spaces.
INSTANTIATE_TEST_SUITE_P(
    Paths, ParseHostNameTest,
    ::testing::Values(
        HostCase{"path_stripped", "dir/sub\\GAME.C", Defaults(), "sub\\GAME"},
        HostCase{"path_then_number", "a/000!   GAME.C", Defaults(), "GAME"},
        HostCase{"backslash_then_number", "a\\000!   GAME.C", Defaults(), "a\\000!  "},
        HostCase{"backslash_in_a_name", "c\\", Defaults(), "c\\", 'C', 0, false, 0}),
    [](const ::testing::TestParamInfo<HostCase>& info) { return std::string(info.param.what); });
#endif

// --- the Quorb-compatible form -----------------------------------------------------------------

struct QuorbCase {
  const char* what;
  std::string name;
  // False expects a refusal; the fields below are then not looked at.
  bool ok;
  std::uint8_t tapeType = 0;
  // The four wide fields, 4 hexadecimal or 5 decimal digits each, in the order they are written.
  std::array<std::uint16_t, 4> fields{};
  // The two narrow fields at the end, with 2 hexadecimal or 3 decimal digits.
  std::array<std::uint8_t, 2> smallFields{};
  // Ten characters, two more than a TR-DOS name holds.
  std::string expectedName = "";  // padded with spaces to 10
};

class ParseQuorbNameTest : public ::testing::TestWithParam<QuorbCase> {};

TEST_P(ParseQuorbNameTest, Recognises) {
  const QuorbCase& c = GetParam();
  // The name in a block of its exact length, so that a read past its end shows under ASan.
  std::unique_ptr<char[]> bytes(new char[c.name.size() + 1]);
  std::memcpy(bytes.get(), c.name.data(), c.name.size());
  const QuorbName parsed = ParseQuorbName(bytes.get(), c.name.size());
  // Ends the test when the verdict is wrong, since the fields of a refused name have no expected
  // value.
  ASSERT_EQ(parsed.ok, c.ok);
  if (!c.ok) return;
  EXPECT_EQ(parsed.tapeType, c.tapeType);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(parsed.fields[i], c.fields[i]) << "field " << i + 1;
  for (int i = 0; i < 2; ++i) EXPECT_EQ(parsed.smallFields[i], c.smallFields[i]) << "field " << i + 5;
  EXPECT_EQ(std::string(parsed.name, parsed.name + 10), Padded(c.expectedName, 10));
}

// For the rows that spell the same screen file in different ways and must all give the same
// fields.
QuorbCase Screen(const char* what, const std::string& name) {
  return QuorbCase{what, name, true, 3, {0x1B00, 0x4000, 0x8000, 0}, {0xFF, 0}, "screen"};
}
QuorbCase Not(const char* what, const std::string& name) { return QuorbCase{what, name, false}; }
const std::string kFields = "   1B00 4000 8000 0000 FF 00";

// The decimal form is tried first. Of a run of digits the last ones count, as when reading from
// right to left: "11B00" gives 1B00, with the first 1 taken as text. That also explains the row
// with 65536, too large for a 16-bit field: as hexadecimal its last four digits give 0x5536, and
// 256 gives 0x56. A tape type above 255 is refused and not wrapped, while leading zeros do no
// harm. Other printable text between the fields is skipped, but a control byte or a high byte
// refuses the name.
INSTANTIATE_TEST_SUITE_P(
    Names, ParseQuorbNameTest,
    ::testing::Values(
        Screen("hex", "screen.3" + kFields),
        Screen("decimal", "screen.3   06912 16384 32768 00000 255 000"),
        QuorbCase{"basic", "boot.0   04D2 000A 04B0 0000 FF 00", true, 0, {1234, 10, 1200, 0}, {0xFF, 0},
                  "boot"},
        Not("five_fields", "x.3 1B00 4000 8000 0000 FF"),
        Not("no_space", "x.3"),
        Not("no_hex_digit_at_the_end", "x.3   1B00 4000 8000 0000 FF 0;"),
        // the parts before the fields
        Screen("duplicate_suffix", "screen.3" + kFields + "[2]"),
        Screen("one_space", "screen.3 1B00 4000 8000 0000 FF 00"),
        Screen("tape_type_leading_zeros", "screen.003" + kFields),
        QuorbCase{"tape_type_255", "x.255" + kFields, true, 255, {0x1B00, 0x4000, 0x8000, 0}, {0xFF, 0}, "x"},
        Not("tape_type_256", "x.256" + kFields),
        QuorbCase{"tape_type_many_zeros", "x.0000000000000000000003" + kFields, true, 3,
                  {0x1B00, 0x4000, 0x8000, 0}, {0xFF, 0}, "x"},
        Not("tape_type_huge", "x.99999999999999999999" + kFields),
        Not("tape_type_missing", "x." + kFields),
        Not("tape_type_letter", "x.C" + kFields),
        Not("no_dot", "screen3" + kFields),
        Not("no_fields", "x.3   "),
        Not("digit_then_text", "x.3a" + kFields),
        QuorbCase{"last_dot_gives_tape_type", "a.b.3" + kFields, true, 3, {0x1B00, 0x4000, 0x8000, 0},
                  {0xFF, 0}, "a.b"},
        // the field region
        Screen("other_text_between_fields", "screen.3   1B00-4000,8000 0000xFF 00 "),
        Screen("fields_side_by_side", "screen.3   1B00400080000000FF00"),
        Screen("printable_text_before", "screen.3   size 1B00 4000 8000 0000 FF 00"),
        Screen("digit_before_a_field_is_text", "screen.3   11B00 4000 8000 0000 FF 00"),
        Not("lower_case_hex", "x.3   1b00 4000 8000 0000 ff 00"),
        Not("control_byte_between", "x.3   1B00\x01" "4000 8000 0000 FF 00"),
        Not("high_byte_before", "x.3   \xE9 1B00 4000 8000 0000 FF 00"),
        Not("control_byte_in_decimal_form", "x.3   06912 16384 32768 00000 255 000\t"),
        Not("too_few_fields", "x.3   4000 8000 0000 FF 00"),
        Not("narrow_fields_too_short", "x.3   1B00 4000 8000 0000 F 0"),
        QuorbCase{"decimal_wide_limit", "x.4   65535 00000 00001 00002 000 001", true, 4,
                  {65535, 0, 1, 2}, {0, 1}, "x"},
        // 65536 and 256 do not fit the decimal pass; the hexadecimal pass reads other digits.
        QuorbCase{"decimal_too_large", "x.4   65536 00000 00001 00002 256 001", true, 4,
                  {0x5536, 0x0000, 0x0001, 0x0002}, {0x56, 0x01}, "x"},
        // the name
        QuorbCase{"escaped_device_name", "#63#6F#6E.3" + kFields, true, 3, {0x1B00, 0x4000, 0x8000, 0},
                  {0xFF, 0}, "con"},
        QuorbCase{"long_name", "ABCDEFGHIJKL.3" + kFields, true, 3, {0x1B00, 0x4000, 0x8000, 0}, {0xFF, 0},
                  "ABCDEFGHIJ"},
        QuorbCase{"unprintable_name_bytes", "a\x01\x7F\xE9#01.3" + kFields, true, 3,
                  {0x1B00, 0x4000, 0x8000, 0}, {0xFF, 0}, "a???\x01"},
        QuorbCase{"empty_name", ".3" + kFields, true, 3, {0x1B00, 0x4000, 0x8000, 0}, {0xFF, 0}, ""}),
    [](const ::testing::TestParamInfo<QuorbCase>& info) { return std::string(info.param.what); });

// --- names that listing writes come back ----------------------------------------------------

TrdosFile Raw(const std::string& name, std::uint8_t type, std::uint16_t start = 0,
              std::uint16_t length = 100) {
  // Sets the name as raw bytes instead of text, so it can hold zeros, high bytes or nothing but
  // spaces. The data is as long as the length says and filled with 0x11.
  TrdosFile f{.type = type, .start = start, .length = length, .data = Bytes(length, 0x11)};
  f.rawName = Bytes(name.begin(), name.end());
  // Fills the name up to the 8 bytes a descriptor holds.
  f.rawName.resize(8, ' ');
  return f;
}

// Files whose names, types and starts listing writes without loss.
std::vector<TrdosFile> RoundTripFiles(const Settings& settings) {
  // "game" and "Game" with start 0x4000 are needed as a pair. The low byte 0 keeps the start out
  // of the extension, so without numbers the two names are equal but for letter case under the
  // 3-symbol extension as well, and one gets a suffix. "X[2]" and "a.b" hold characters that also
  // have a meaning in the written form, and "boot" has a start that would fit the extension if its
  // type were not 'B'.
  std::vector<TrdosFile> files = {
      Raw("boot", 'B', 0x6261),
      Raw("GAME", 'C', 0x6261),
      Raw("game", 'C', 0x4000),
      Raw("GAME", 'C', 0x2A23),
      Raw("GaMe", 'C', 0x7F21),
      Raw("Game", 'C', 0x4000),
      Raw("A/B*C", 'C'),
      Raw("#1", 'C', 0x2120),
      Raw("\x01" "ELLO", 'C'),
      Raw(std::string("GAME\0\0\0\0", 8), 'C'),
      Raw(" A B", 'C'),
      Raw("        ", 0x20),
      Raw("        ", 0x00),
      Raw("a.b", 'c'),
      Raw("X[2]", ']'),
      Raw("$X", 'D', 0x2424),
      Raw("\xA0\xFF\x80\x7F", 0xE9),
      Raw("LONGFILE", 'T', 0x5458),
      Raw("con", '#'),
  };
  // Listing never numbers when the number would be missing, and then such a name loses its
  // beginning; numbered, only the real number goes.
  if (settings.FileNameNumbering != 0) files.push_back(Raw("12!   AB", 'C'));
  // With detection on, "DOLLAR.$" would be read as the Hobeta marker with no type behind it, and
  // the type would come back as 'C'.
  if (!settings.DetectHobeta) files.push_back(Raw("DOLLAR", '$'));
  return files;
}

struct RoundTripCase {
  const char* what;
  Settings settings;
};

// Entries of an SCL image as a session lists them, duplicate counts included.
class ListedImage {
 public:
  // Adds the files, opens the finished image, reads its entries and counts the duplicates last,
  // when the list is complete. The list stores addresses of elements of the vector, so it is
  // filled after the vector is final.
  explicit ListedImage(const std::vector<TrdosFile>& files, const Settings& settings) {
    for (const TrdosFile& f : files) scl.Add(f);
    memory = std::make_unique<MemorySession>(scl.Build(), settings);
    entries = SclEntries(memory->session, scl);
    for (TrdosEntry& e : entries) EXPECT_TRUE(list.Add(&e).Ok());
    EXPECT_TRUE(AssignDuplicateCounts(list, settings).Ok());
  }
  // Gives back the list's own storage; the entries belong to the vector.
  ~ListedImage() { list.FreeStorage(); }
  // The list points into the vector of this very object, so a copy would refer to the entries of
  // another one and release the same storage twice.
  ListedImage(const ListedImage&) = delete;
  ListedImage& operator=(const ListedImage&) = delete;

  testing_support::SclBuilder scl;
  // Held by pointer because the session can be made only after the image is built in the
  // constructor's body. It is kept for as long as the entries read through it.
  std::unique_ptr<MemorySession> memory;
  // Must not grow once the list is filled, or the addresses in the list would go stale.
  std::vector<TrdosEntry> entries;
  List list{};
};

std::string HostNameOf(const TrdosEntry& entry, const Settings& settings) {
  char buffer[kHostNameCapacity];
  EXPECT_TRUE(BuildHostName(entry, settings, true, buffer).Ok());
  // Becomes a string up to the first zero, so the buffer may end with this function.
  return buffer;
}

class RegularRoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

// Lists the files, parses each name and compares with the descriptor in the image. The name and
// type must come back whole; the start comes back just where the extension carried it, and the
// Hobeta marker must agree with the entry.
TEST_P(RegularRoundTripTest, GivesBackNameTypeAndStart) {
  const Settings& settings = GetParam().settings;
  const std::vector<TrdosFile> files = RoundTripFiles(settings);
  ListedImage image(files, settings);
  bool sawSuffix = false;
  for (const TrdosEntry& entry : image.entries) {
    const std::string name = HostNameOf(entry, settings);
    sawSuffix = sawSuffix || entry.duplicateCount != 0;
    SCOPED_TRACE(name);
    // The packers try the Quorb form first: no regular name may pass for one.
    EXPECT_FALSE(ParseQuorbName(name.data(), name.size()).ok);

    std::array<std::uint8_t, kDescriptorSize> descriptor{};
    const ParsedHostName parsed = ParseHostName(name.c_str(), settings, descriptor.data());
    const std::uint8_t* original = entry.descriptor;
    // Eight bytes of name and the type byte behind them.
    EXPECT_EQ(Bytes(descriptor.begin(), descriptor.begin() + 9), Bytes(original, original + 9));
    const std::uint8_t low = original[kDescStart];
    const std::uint8_t high = original[kDescStart + 1];
    // The condition under which the name carries the start, written out again: the option is on,
    // the type is not 'B' and both bytes lie in 0x21 to 0x7F. So 0x7F21 comes back, while 0x2120
    // fails on its low byte 0x20 and gives 0.
    const bool startInName = settings.ExtendedExtension && original[kDescType] != 'B' &&
                             low >= 0x21 && low <= 0x7F && high >= 0x21 && high <= 0x7F;
    EXPECT_EQ(DescStart(descriptor.data()), startInName ? DescStart(original) : 0);
    EXPECT_EQ(parsed.hobetaMarker, entry.hobeta);
  }
  // The list holds names that differ in letter case only.
  EXPECT_EQ(sawSuffix, settings.FileNameNumbering == 0);
}

Settings Hex() {
  Settings s;
  s.FileNameNumbering = 1;
  return s;
}
// The first flag is the 3-symbol extension, the second the extraction as Hobeta; both are set
// outright, whatever the settings held before.
Settings With(Settings s, bool extended, bool extractHobeta) {
  s.ExtendedExtension = extended;
  s.ExtractHobeta = extractHobeta;
  return s;
}

// The empty separator goes with hexadecimal numbers on purpose: two digits are tried first, so of
// a decimal "000" the parser would take "00" and leave a "0" in the name. The separator ".[]" puts
// a dot and brackets in front of the name, where they must not pass for the extension or a suffix.
INSTANTIATE_TEST_SUITE_P(
    Settings, RegularRoundTripTest,
    ::testing::Values(RoundTripCase{"decimal", Defaults()}, RoundTripCase{"hex", Hex()},
                      RoundTripCase{"numbering_off", NumberingOff()},
                      RoundTripCase{"extended", With(Defaults(), true, false)},
                      RoundTripCase{"extended_numbering_off", With(NumberingOff(), true, false)},
                      RoundTripCase{"hobeta", With(Defaults(), false, true)},
                      RoundTripCase{"hobeta_extended_numbering_off", With(NumberingOff(), true, true)},
                      RoundTripCase{"hobeta_detection_off", NoHobetaDetection()},
                      RoundTripCase{"empty_separator_hex", [] { Settings s = Separator("");
                                                                s.FileNameNumbering = 1;
                                                                return s; }()},
                      RoundTripCase{"separator_with_dot_and_brackets", Separator(".[]")}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) { return std::string(info.param.what); });

// What the packers make of a parsed Quorb-compatible name.
struct QuorbDescriptor {
  std::uint8_t type;
  std::uint16_t start;
  std::uint16_t length;
};
// Puts the fields back where a descriptor has them. For type 'C' the first field is the length and
// the second the start. For 'B' the first is the start and the third the length, so 03E8 000A 0384
// gives start 1000 and length 900; the 10 in the second field has no place in the descriptor and
// is dropped. Any other tape type is the type byte itself.
QuorbDescriptor FromQuorb(const QuorbName& q) {
  switch (q.tapeType) {
    case 3: return {'C', q.fields[1], q.fields[0]};
    case 0: return {'B', q.fields[0], q.fields[2]};
    default: return {q.tapeType, q.fields[1], q.fields[0]};
  }
}

// The Quorb-compatible form carries the length and the start in full, so here both must come back
// for each file, without the limits of the regular extension.
TEST(QuorbRoundTrip, GivesBackNameTypeStartAndLength) {
  Settings settings;
  settings.QuorbCompatible = true;
  // The second file differs from the first in letter case alone and so gets a suffix. "data"
  // claims 0xFFFF bytes in a single sector, which must not change the written length. "a.3"
  // already looks as if it had a tape type, and "12345678" looks like a number.
  const std::vector<TrdosFile> files = {
      TrdosFile{.name = "screen", .type = 'C', .start = 16384, .length = 6912, .data = Bytes(6912, 0)},
      TrdosFile{.name = "SCREEN", .type = 'C', .start = 16384, .length = 6912, .data = Bytes(6912, 0)},
      TrdosFile{.name = "boot", .type = 'B', .start = 1000, .length = 900,
               .data = WithBytes(Bytes(1000, 0x11), 1000, {0x80, 0xAA, 10, 0})},
      TrdosFile{.name = "plain", .type = 'B', .start = 300, .length = 300, .data = Bytes(300, 0x11)},
      TrdosFile{.name = "data", .type = 'D', .start = 0xFFFF, .length = 0xFFFF, .data = Bytes(100, 0),
               .sectors = 1},
      Raw("con", 'C', 0x6000),
      Raw("A/B*C", 0xFF, 0x1234),
      Raw("\x01\xA0", 'C'),
      Raw("        ", 'C'),
      Raw("12345678", 'C'),
      Raw("a.3", 'C'),
  };
  ListedImage image(files, settings);
  for (const TrdosEntry& entry : image.entries) {
    const std::string name = HostNameOf(entry, settings);
    SCOPED_TRACE(name);
    const QuorbName parsed = ParseQuorbName(name.data(), name.size());
    // The name must be recognised before its fields mean anything, so a refusal ends the test
    // here.
    ASSERT_TRUE(parsed.ok);
    const std::uint8_t* original = entry.descriptor;
    EXPECT_EQ(Bytes(parsed.name, parsed.name + 8), Bytes(original, original + 8));
    // The Quorb name has two characters more than the descriptor, and these must be spaces.
    EXPECT_EQ(Bytes(parsed.name + 8, parsed.name + 10), Bytes(2, ' '));
    const QuorbDescriptor d = FromQuorb(parsed);
    EXPECT_EQ(d.type, original[kDescType]);
    EXPECT_EQ(d.start, DescStart(original));
    EXPECT_EQ(d.length, DescLength(original));
  }
  // Makes sure that the loop has parsed a name with a duplicate suffix; "SCREEN" at index 1 is the
  // one that has it.
  EXPECT_NE(image.entries[1].duplicateCount, 0u);
}

}  // namespace WCX_UNITY_ID
}  // namespace
