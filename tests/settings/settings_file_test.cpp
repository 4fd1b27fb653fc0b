// The settings file: what start-up reads from it, what saving writes, and what it ignores.
#include <algorithm>
#include <string>
#include <vector>

#include "settings/settings_file.h"
#include "tests/settings/settings_test_support.h"

namespace settings_test {
namespace {
namespace WCX_UNITY_ID {

using testing_support::FileExists;
using testing_support::ReadFile;

TEST_F(SettingsTest, WithoutAFileTheSettingsAreTheBuiltInDefaults) {
  StartUpHere();
  const Settings s = GetSettings();
  EXPECT_FALSE(s.QuorbCompatible);
  EXPECT_EQ(s.FileNameNumbering, 2u);
  // All 9 bytes are compared, including those after the NUL: "!" is 21 and a space is 20.
  EXPECT_EQ(Hex(s.FileNameNumberingSeparator, 9), "212020200000000000");  // "!   "
  EXPECT_TRUE(s.SmartLenDetect);
  EXPECT_FALSE(s.ExtendedExtension);
  EXPECT_TRUE(s.DetectHobeta);
  EXPECT_FALSE(s.ExtractHobeta);
  EXPECT_FALSE(s.ShowDeletedFiles);
  EXPECT_TRUE(s.AutoJoinLargeFiles);
  EXPECT_EQ(Hex(s.AutojoinedFilePrefix, 9), "202000000000000000");  // "  "
  // Start-up only reads.
  EXPECT_FALSE(FileExists(SettingsFile()));
}

// The second argument of SetSettings asks for the save. All ten keys are written even though each
// still has its default.
TEST_F(SettingsTest, SavingTheDefaultsWritesAllKeysInTableOrder) {
  StartUpHere();
  SetSettings(GetSettings(), true);
  const IniText ini = ParseIni(ReadFile(SettingsFile()));
  EXPECT_EQ(ini.sections, std::vector<std::string>{kProduct.word});
  // A text field is written as 20 hex digits: its 9 bytes and then one byte with their sum. For
  // the separator that is 0x21 + 3 * 0x20 = 0x81, for the prefix 0x20 + 0x20 = 0x40.
  const std::vector<KeyValue> expected = {
      {"QuorbCompatible", "0"},
      {"FileNameNumbering", "2"},
      {"FileNameNumberingSeparator", "21202020000000000081"},
      {"SmartLenDetect", "1"},
      {"ExtendedExtension", "0"},
      {"DetectHobeta", "1"},
      {"ExtractHobeta", "0"},
      {"ShowDeletedFiles", "0"},
      {"AutoJoinLargeFiles", "1"},
      {"AutojoinedFilePrefix", "20200000000000000040"},
  };
  EXPECT_EQ(ini.keys, expected);
}

TEST_F(SettingsTest, NumberingIsWrittenUnsigned) {
  StartUpHere();
  Settings s;
  // The largest 32-bit value; written as a signed number it would come out as -1, which start-up
  // reads as 0.
  s.FileNameNumbering = 4294967295u;
  SaveSettingsFile(s);
  const IniText ini = ParseIni(ReadFile(SettingsFile()));
  // Stops the test before keys[1] is used on a list that is too short.
  ASSERT_GE(ini.keys.size(), 2u);
  EXPECT_EQ(ini.keys[1], KeyValue("FileNameNumbering", "4294967295"));
}

TEST_F(SettingsTest, SavedSettingsLoadBackAtTheNextStartUp) {
  StartUpHere();
  Settings saved = Unusual();
  saved.FileNameNumbering = 0;
  // Every byte of the text fields is kept, also those after the text's end.
  Fill(saved.FileNameNumberingSeparator, {0xA0, 0x7F, '#', 0, 0x5A, 0, 0xFF});
  // Bytes from 0x80 up are negative where char is signed, so they would show a sign slipping into
  // the hex digits or the sum. The ninth byte has to be NUL, as loading forces it to that.
  Fill(saved.AutojoinedFilePrefix, {0x80, 'a', 'b', 'c', 'd', 'e', 'f', 0xFE});
  SetSettings(saved, true);

  // Forgets the settings in memory, so that what is compared below can come from the file alone.
  ResetSettingsForTests();
  StartUpHere();
  EXPECT_EQ(GetSettings(), saved);
}

TEST_F(SettingsTest, SavingAgainReplacesValuesInPlaceAndKeepsTheRestOfTheFile) {
  StartUpHere();
  // Written after start-up, so the settings in memory are not taken from it. It mixes another
  // section with the same key, an unknown key, and known keys out of table order.
  testing_support::WriteFile(
      SettingsFile(),
      TextBytes(std::string("[Other]\r\nQuorbCompatible=1\r\n[") + kProduct.word +
                "]\r\nSmartLenDetect=0\r\nUnknownKey=kept\r\nQuorbCompatible=0\r\n"));
  SetSettings(Unusual(), true);
  // The second save finds every key already there and must replace them all instead of adding any.
  SetSettings(Unusual(), true);

  const IniText ini = ParseIni(ReadFile(SettingsFile()));
  EXPECT_EQ(ini.sections, (std::vector<std::string>{"Other", kProduct.word}));
  // Ten known keys and UnknownKey; the QuorbCompatible under [Other] is not part of the count.
  EXPECT_EQ(ini.keys.size(), 11u) << "each key once, the unknown key kept";
  EXPECT_NE(std::find(ini.keys.begin(), ini.keys.end(), KeyValue("UnknownKey", "kept")),
            ini.keys.end());

  ResetSettingsForTests();
  StartUpHere();
  EXPECT_EQ(GetSettings(), Unusual());
}

// A save that fails is told, not ignored (the change would be lost at the next start without a
// word); the settings in memory change all the same.
TEST_F(SettingsTest, AFailedWriteIsToldAndTheSettingsStillChange) {
  // The folder "missing" does not exist, so the path is valid but a file cannot be created there.
  const std::u16string module = testing_support::HostPath(dir_.File("missing/Kavro.wcx"));
  StartUpFromPath(module.c_str(), static_cast<std::uint32_t>(module.size()));
  ASSERT_FALSE(CurrentPath().empty());
  std::vector<plat::CapturedBox> boxes;
  {
    BoxCapture capture;
    SetSettings(Unusual(), true);
    // Taken inside the block, while the capture is still in place.
    boxes = plat::TakeCapturedBoxes();
  }
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].text.find(plat::Utf16ToUtf8(CurrentPath())), std::string::npos) << boxes[0].text;
  EXPECT_EQ(GetSettings(), Unusual());
  // A failed save must not create the folder to make room for the file.
  EXPECT_FALSE(FileExists(dir_.File("missing")));
}

// wcxhost reads the file of any plug-in it drives, by that plug-in's section and path, and leaves
// the plug-in's own settings and file alone.
TEST_F(SettingsTest, AnySectionAndFileCanBeReadAndWrittenApartFromThePlugInsOwn) {
  // The plug-in's own file differs from both sections of the other file, so a mix-up between them
  // would show in the values.
  WriteSection({"QuorbCompatible=1"});
  StartUpHere();
  const std::string other = dir_.File("Other.cfg");
  testing_support::WriteFile(other, TextBytes(std::string("[") + kProduct.word +
                                              "]\r\nExtractHobeta=1\r\n[Other]\r\nFileNameNumbering=0\r\n"));
  const std::u16string otherPath = testing_support::HostPath(other);

  Settings expected;
  expected.FileNameNumbering = 0;
  EXPECT_EQ(ReadSettingsFile("Other", otherPath.c_str(), Settings{}), expected);
  // The third argument is the starting point: the one key in [Other] replaces its value and the
  // other nine stay as in Unusual().
  EXPECT_EQ(ReadSettingsFile("Other", otherPath.c_str(), Unusual()), [] {
    Settings s = Unusual();
    s.FileNameNumbering = 0;
    return s;
  }()) << "keys the file lacks keep the given values";

  WriteSettingsFile("Other", otherPath.c_str(), Unusual());
  EXPECT_EQ(ReadSettingsFile("Other", otherPath.c_str(), Settings{}), Unusual());
  Settings productSection;
  productSection.ExtractHobeta = true;
  EXPECT_EQ(ReadSettingsFile(kProduct.word, otherPath.c_str(), Settings{}), productSection)
      << "another section of the same file stays as it was";

  // Checked in memory and again from the file, after all the reading and writing of the other one.
  Settings own;
  own.QuorbCompatible = true;
  EXPECT_EQ(GetSettings(), own);
  EXPECT_EQ(LoadSettingsFile(), own);
}

// --- integer keys ------------------------------------------------------------------------

struct IntegerCase {
  const char* line;
  // A plain function pointer, so the lambdas in the table must not capture anything.
  void (*expect)(Settings&);  // turns the defaults into the expected record
};

// GoogleTest finds this by argument type and prints the line from the file in place of the raw
// bytes of the record.
void PrintTo(const IntegerCase& c, std::ostream* os) { *os << c.line; }

class IntegerKeyTest : public SettingsTest, public ::testing::WithParamInterface<IntegerCase> {};

TEST_P(IntegerKeyTest, StartUpReadsTheKeyAndNothingElse) {
  WriteSection({GetParam().line});
  StartUpHere();
  // Starts from the defaults and changes the one field, so comparing the whole record also shows
  // that no other key was affected.
  Settings expected;
  GetParam().expect(expected);
  EXPECT_EQ(GetSettings(), expected);
}

// Numbering is held to 0 to 2: 7 and 2147483647 give 2, while -1 and -2147483648 give 0, so
// negative input is not taken as a huge unsigned number. For the switches any value but 0 means
// true, -1 and 5 included.
INSTANTIATE_TEST_SUITE_P(
    Keys, IntegerKeyTest,
    ::testing::Values(
        IntegerCase{"FileNameNumbering=0", [](Settings& s) { s.FileNameNumbering = 0; }},
        IntegerCase{"FileNameNumbering=1", [](Settings& s) { s.FileNameNumbering = 1; }},
        IntegerCase{"FileNameNumbering=7", [](Settings& s) { s.FileNameNumbering = 2; }},
        IntegerCase{"FileNameNumbering=3", [](Settings& s) { s.FileNameNumbering = 2; }},
        IntegerCase{"FileNameNumbering=2147483647", [](Settings& s) { s.FileNameNumbering = 2; }},
        IntegerCase{"FileNameNumbering=-1", [](Settings& s) { s.FileNameNumbering = 0; }},
        IntegerCase{"FileNameNumbering=-2147483648", [](Settings& s) { s.FileNameNumbering = 0; }},
        IntegerCase{"SmartLenDetect=5", [](Settings& s) { s.SmartLenDetect = true; }},
        IntegerCase{"SmartLenDetect=0", [](Settings& s) { s.SmartLenDetect = false; }},
        IntegerCase{"QuorbCompatible=1", [](Settings& s) { s.QuorbCompatible = true; }},
        IntegerCase{"QuorbCompatible=-1", [](Settings& s) { s.QuorbCompatible = true; }},
        IntegerCase{"ExtendedExtension=1", [](Settings& s) { s.ExtendedExtension = true; }},
        IntegerCase{"DetectHobeta=0", [](Settings& s) { s.DetectHobeta = false; }},
        IntegerCase{"ExtractHobeta=1", [](Settings& s) { s.ExtractHobeta = true; }},
        IntegerCase{"ShowDeletedFiles=2", [](Settings& s) { s.ShowDeletedFiles = true; }},
        IntegerCase{"AutoJoinLargeFiles=0", [](Settings& s) { s.AutoJoinLargeFiles = false; }}));

// --- missing keys ------------------------------------------------------------------------

TEST_F(SettingsTest, MissingKeysKeepTheCurrentValues) {
  const std::vector<std::string> files = {
      "",  // no file (first: later cases leave one behind)
      "[Other]\r\nQuorbCompatible=0\r\nFileNameNumbering=2\r\n",  // no section
      std::string("[") + kProduct.word + "]\r\n",              // empty section
  };
  for (const auto& text : files) {
    SCOPED_TRACE(text);
    ResetSettingsForTests();
    // The empty text stands for having no file at all, so none is written.
    if (!text.empty()) {
      testing_support::WriteFile(SettingsFile(), TextBytes(text));
    }
    StartUpHere();
    // With false the change stays in memory. A save here would put all ten keys into the file, and
    // the load below would no longer show what happens to absent ones.
    SetSettings(Unusual(), false);
    EXPECT_EQ(LoadSettingsFile(), Unusual());
  }
}

TEST_F(SettingsTest, OnlyTheKeysInTheFileOverrideTheCurrentValues) {
  WriteSection({"ExtractHobeta=0", "FileNameNumbering=2"});
  StartUpHere();
  SetSettings(Unusual(), false);
  Settings expected = Unusual();
  expected.ExtractHobeta = false;
  // Both new values differ from those of Unusual() in memory and come from the file; the other
  // eight fields must stay.
  expected.FileNameNumbering = 2;
  EXPECT_EQ(LoadSettingsFile(), expected);
}

// --- text keys ---------------------------------------------------------------------------

struct TextCase {
  std::string name;
  bool prefix;         // AutojoinedFilePrefix, else FileNameNumberingSeparator
  std::string value;   // as written in the file
  std::string expect;  // the field's 9 bytes in hex; empty: the default stays
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

// Builds the file texts from one good value, 'A' 'B' 'C' with the sum 65 + 66 + 67 = 198, or C6,
// so that each bad case breaks a single rule.
std::vector<TextCase> TextCases() {
  char abc[9];
  Fill(abc, {'A', 'B', 'C'});
  char tail[9];
  Fill(tail, {'x', 0, 'y', 0, 0, 0, 0, 0x7F});
  char full[9];
  // Nine bytes without a NUL: the value is well formed and accepted, but the last byte, 39 in hex,
  // is replaced by 00 on loading.
  Fill(full, {'1', '2', '3', '4', '5', '6', '7', '8', '9'});
  const std::string good = StructText(abc);
  std::string badSum = good;
  // Swaps in another valid digit, so the length and the digits stay right and the sum alone is
  // wrong.
  badSum.back() = badSum.back() == '0' ? '1' : '0';
  std::string notHex = good;
  // The first digit of the second byte; G is just past the hex digits.
  notHex[2] = 'G';
  char ten[10] = {'A', 'B', 'C', 0, 0, 0, 0, 0, 0, 0};
  // The sum over ten bytes is correct as well, so this value of 22 digits can be refused for its
  // length alone.
  char tenSum = static_cast<char>('A' + 'B' + 'C');
  const std::string tenBytes = Hex(ten, 10) + Hex(&tenSum, 1);

  return {
      {"Valid", false, good, Hex(abc, 9)},
      {"ValidPrefix", true, good, Hex(abc, 9)},
      {"BytesAfterTheEndKept", false, StructText(tail), Hex(tail, 9)},
      {"NinthByteForcedToNul", true, StructText(full), "313233343536373800"},
      {"BadChecksum", false, badSum, ""},
      {"BadChecksumPrefix", true, badSum, ""},
      {"NineteenDigits", false, good.substr(0, 19), ""},
      {"TwentyOneDigits", false, good + "0", ""},
      {"TwentyOneDigitsPrefix", true, good + "0", ""},
      {"EighteenDigits", false, good.substr(0, 18), ""},
      {"TenBytesWithTheirChecksum", false, tenBytes, ""},
      {"NotHex", false, notHex, ""},
      {"Empty", true, "", ""},
  };
}

class TextKeyTest : public SettingsTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextKeyTest, StartUpTakesOnlyAWellFormedValue) {
  const TextCase& c = GetParam();
  const char* key = c.prefix ? "AutojoinedFilePrefix" : "FileNameNumberingSeparator";
  WriteSection({std::string(key) + "=" + c.value});
  StartUpHere();
  const Settings defaults;
  const Settings s = GetSettings();
  const char* field = c.prefix ? s.AutojoinedFilePrefix : s.FileNameNumberingSeparator;
  const char* original = c.prefix ? defaults.AutojoinedFilePrefix : defaults.FileNameNumberingSeparator;
  // An empty expectation means that the value was refused, so the field must still hold all 9
  // default bytes.
  EXPECT_EQ(Hex(field, 9), c.expect.empty() ? Hex(original, 9) : c.expect);
  // The other text field is never touched.
  const char* other = c.prefix ? s.FileNameNumberingSeparator : s.AutojoinedFilePrefix;
  const char* otherDefault = c.prefix ? defaults.FileNameNumberingSeparator : defaults.AutojoinedFilePrefix;
  EXPECT_EQ(Hex(other, 9), Hex(otherDefault, 9));
}

// The case names become test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Values, TextKeyTest, ::testing::ValuesIn(TextCases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(SettingsTest, AMalformedTextKeyKeepsTheCurrentValueNotTheDefault) {
  char abc[9];
  Fill(abc, {'A', 'B', 'C'});
  std::string badSum = StructText(abc);
  badSum.back() = badSum.back() == '0' ? '1' : '0';
  // One value has a wrong sum, the other two digits too many: 22 in place of 20.
  WriteSection({"FileNameNumberingSeparator=" + badSum, "AutojoinedFilePrefix=" + StructText(abc) + "00"});
  StartUpHere();
  // Puts values other than the defaults in memory, so that keeping the current value can be told
  // from falling back to the default.
  SetSettings(Unusual(), false);
  EXPECT_EQ(LoadSettingsFile(), Unusual());
}

}  // namespace WCX_UNITY_ID
}  // namespace
}  // namespace settings_test
