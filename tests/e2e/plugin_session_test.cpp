// The built plug-in files, loaded and called in the host's order: listing, testing and
// extraction of built fixtures, the host records, and the boxes the user would see.
#include <algorithm>
#include <fstream>
#include <iterator>

#include "common/box_watch.h"
#include "e2e/e2e_support.h"

namespace e2e {
namespace {
namespace WCX_UNITY_ID {

using testing_support::BoxWatch;
using testing_support::ReadFile;
using testing_support::SectorData;
using testing_support::WriteFile;

// A BASIC program of `start` bytes followed by the 0x80 0xAA marker and an autostart line.
Bytes ProgramWithMarker(std::size_t start, std::uint16_t line) {
  Bytes bytes = Pattern(start, 3);
  bytes.insert(bytes.end(), {0x80, 0xAA, static_cast<std::uint8_t>(line), static_cast<std::uint8_t>(line >> 8)});
  return bytes;
}

// `length` and `data` are set apart from each other because they need not agree: the boot cases
// declare 900 over 1004 bytes of data. The default of -1 means that the caller names no sector
// count. An explicit count can claim more than the data need, as 28 does for 6900 bytes, which fit
// in 27.
TrdosFile MakeFile(std::string name, std::uint8_t type, std::uint16_t start, std::uint16_t length, Bytes data,
              int sectors = -1) {
  TrdosFile f;
  f.name = std::move(name);
  f.type = type;
  f.start = start;
  f.length = length;
  f.data = std::move(data);
  f.sectors = sectors;
  return f;
}

// For names given byte by byte, padding included, such as one with 0x7F or with zeros in place of
// the padding spaces. The readable name stays empty and the start is fixed at 0, so a case that
// depends on the start address has to go through MakeFile.
TrdosFile RawSpec(Bytes rawName, std::uint8_t type, std::uint16_t length, Bytes data, int sectors = -1) {
  TrdosFile f = MakeFile("", type, 0, length, std::move(data), sectors);
  f.rawName = std::move(rawName);
  return f;
}

// Keeps an entry's input beside the listing line it must produce, so that FilesOf and Expected can
// split the pairs without getting out of step.
struct FixtureFile {
  TrdosFile file;
  Entry expected;  // with the default settings
};

// Each line is a case of the naming and length rules; the expected values are worked out by
// hand from those rules, not by the code under test.
std::vector<FixtureFile> Fixture() {
  // The three digits in an expected name are the entry's position in this list, so a line put in
  // the middle renumbers all that follow. Lengths turn on spare sectors: 6900 bytes fit in 27
  // sectors (6912) and are listed as they are, but 28 sectors give 28 * 256 = 7168. In names,
  // trailing spaces are dropped while zero bytes stay as #00, and the escape sign is itself
  // escaped, so "#1" becomes "#231".
  return {
      // A detected BASIC program keeps its marker and autostart bytes: 1000 + 4.
      {MakeFile("boot", 'B', 1000, 900, ProgramWithMarker(1000, 10), 4), {"000!   boot.B", 1004}},
      // The same program in one sector more than it needs: whole sectors.
      {MakeFile("boot", 'B', 1000, 900, ProgramWithMarker(1000, 10), 5), {"001!   boot.B", 1280}},
      {MakeFile("GAME", 'C', 32768, 6900, Pattern(6900, 1)), {"002!   GAME.C", 6900}},
      {MakeFile("GAME", 'C', 32768, 6900, Pattern(6900, 1), 28), {"003!   GAME.C", 7168}},
      {MakeFile("A/B*C", 'C', 0, 10, Pattern(10, 2)), {"004!   A#2FB#2AC.C", 10}},
      {MakeFile("#1", ' ', 0, 300, Pattern(300, 4)), {"005!   #231.#20", 300}},
      {RawSpec({'E', 'L', 'L', 'O', 0x7F, ' ', ' ', ' '}, 0x00, 0, {}, 0), {"006!   ELLO#7F.#00", 0}},
      {MakeFile("        ", 'C', 0, 256, Pattern(256, 5)), {"007!   .C", 256}},
      // No marker after the program: whole sectors.
      {MakeFile("prog", 'B', 50, 50, Bytes(50, 0)), {"008!   prog.B", 256}},
      {RawSpec({'G', 'A', 'M', 'E', 0, 0, 0, 0}, 'C', 5, Pattern(5, 6)), {"009!   GAME#00#00#00#00.C", 5}},
      // Program plus variables shorter than the program: not detected.
      {MakeFile("bas", 'B', 100, 200, ProgramWithMarker(100, 1)), {"010!   bas.B", 256}},
  };
}

// Keeps the order, because an entry's position decides the number in its host name.
std::vector<TrdosFile> FilesOf(const std::vector<FixtureFile>& files) {
  std::vector<TrdosFile> made;
  for (const FixtureFile& f : files) made.push_back(f.file);
  return made;
}

// Entries come out in the order of FilesOf, so index i here and entry i of the archive are the
// same case.
std::vector<Entry> Expected(const std::vector<FixtureFile>& files) {
  std::vector<Entry> entries;
  for (const FixtureFile& f : files) entries.push_back(f.expected);
  return entries;
}

// The test parameter: what differs between the two plug-ins. `word` selects the built file, begins
// the title of the error boxes and names the test instance.
struct Product {
  const char* word;
  const char* extension;
  // Returns a whole archive image in memory. A plain function pointer keeps Product a simple value
  // to copy as a parameter.
  Bytes (*build)(const std::vector<TrdosFile>&);
};

Bytes BuildScl(const std::vector<TrdosFile>& files) {
  testing_support::SclBuilder b;
  for (const TrdosFile& f : files) b.Add(f);
  return b.Build();
}

// Takes the builder's default image size. A test that needs a shorter image calls the builder
// itself with a sector count.
Bytes BuildTrd(const std::vector<TrdosFile>& files) {
  testing_support::TrdBuilder b;
  for (const TrdosFile& f : files) b.Add(f);
  return b.Build();
}

const Product kKavro{"Kavro", ".scl", &BuildScl};
const Product kPelmo{"Pelmo", ".trd", &BuildTrd};

// No boxes give an empty string, so comparing the result with "" checks that nothing was shown
// and, if something was, prints its title and text in the failure.
std::string BoxesText(const std::vector<plat::CapturedBox>& boxes) {
  std::string text;
  for (const plat::CapturedBox& b : boxes) text += "[" + b.title + ": " + b.text + "]";
  return text;
}

// Windows message boxes may hand back their line breaks as CR LF.
std::string WithoutCr(std::string text) {
  // std::remove only moves the kept characters to the front and returns their new end; erase then
  // cuts off what is left behind it.
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

// Every test here runs once for each product, with its own box watch, temporary folder and plug-in
// object. BoxWatch::Take hands over the boxes gathered so far, so a later Take in the same test
// sees only newer ones.
class PluginSession : public testing::TestWithParam<Product> {
 protected:
  void SetUp() override {
    // A failed assertion in SetUp keeps the test body from running, so the tests may call the
    // plug-in without checking again that it loaded. The boxes are then emptied, so that a test
    // counts only what its own calls show.
    ASSERT_TRUE(plugin_.ok()) << plugin_.error();
    (void)boxes_.Take();
  }
  std::string ErrorTitle() const { return std::string(GetParam().word) + " error"; }

  // Writes an archive of the product's format with the archive time of these tests.
  std::string WriteArchive(const std::vector<TrdosFile>& files, const std::string& name = "fixture") {
    // A second call with the same name replaces the first archive, so a test that wants both has
    // to pass another name, as the empty archive does.
    const std::string path = dir_.File(name + GetParam().extension);
    WriteFile(path, GetParam().build(files));
    // Has to follow the write, which would otherwise leave the present time on the file.
    SetModified(path, kArchiveTime);
    return path;
  }

  // Members are built in this order and destroyed in reverse: the watch is in place before the
  // plug-in is loaded and outlives it, and the folder goes only after the plug-in.
  BoxWatch boxes_;
  TempDir dir_;
  Plugin plugin_{BuiltPlugin(GetParam().word)};
};

// ListArchive walks the archive to the first header call that yields no entry; the code of that
// call is kept as `endCode`. Checking it tells a proper end from a listing cut short by an error.
TEST_P(PluginSession, ListsEveryFileUnderItsHostNameAndLength) {
  const std::vector<FixtureFile> files = Fixture();
  const Listing listing = ListArchive(plugin_, WriteArchive(FilesOf(files)));
  EXPECT_EQ(listing.openResult, 0);
  EXPECT_EQ(listing.entries, Expected(files));
  EXPECT_EQ(listing.endCode, E_END_ARCHIVE);
  EXPECT_EQ(BoxesText(boxes_.Take()), "");
}

TEST_P(PluginSession, ReportsTheArchiveTimeForEveryFile) {
  const Listing listing = ListArchive(plugin_, WriteArchive(FilesOf(Fixture())));
  // Without this an empty listing would pass, since the loop below would check nothing.
  ASSERT_FALSE(listing.fileTimes.empty());
  for (const int fileTime : listing.fileTimes) {
    if (kWindows) {
      // A DOS date and time in local time.
      const auto t = static_cast<std::time_t>(kArchiveTime);
      // Copied at once because localtime returns a pointer to storage that a later call may
      // overwrite.
      const std::tm local = *std::localtime(&t);
      // Unsigned, so that the shifts bring in zeros: from 2044 on the year field sets the top bit,
      // and a negative int would shift in ones.
      const auto dos = static_cast<std::uint32_t>(fileTime);
      // The year takes the top 7 bits, counted from 1980, then come 4 bits of month, 5 of day, 5
      // of hour, 6 of minute and 5 of seconds.
      EXPECT_EQ(static_cast<int>(dos >> 25) + 1980, local.tm_year + 1900);
      EXPECT_EQ(static_cast<int>((dos >> 21) & 15), local.tm_mon + 1);
      EXPECT_EQ(static_cast<int>((dos >> 16) & 31), local.tm_mday);
      EXPECT_EQ(static_cast<int>((dos >> 11) & 31), local.tm_hour);
      EXPECT_EQ(static_cast<int>((dos >> 5) & 63), local.tm_min);
      // Seconds are stored halved, so 58 is kept as 29. The comparison can hold only while
      // kArchiveTime falls on an even second.
      EXPECT_EQ(static_cast<int>(dos & 31) * 2, local.tm_sec);
    } else {
      EXPECT_EQ(fileTime, kArchiveTime) << "Double Commander reads Unix seconds";
    }
  }
}

TEST_P(PluginSession, EndOfArchiveRepeatsAndAnEmptyArchiveHasNoFiles) {
  const std::string archive = WriteArchive({MakeFile("one", 'C', 0, 3, Pattern(3, 1))});
  int openResult = -1;
  void* session = plugin_.Open(archive, PK_OM_LIST, &openResult);
  ASSERT_NE(session, nullptr);
  tHeaderDataExW header{};
  ASSERT_EQ(plugin_.readHeader(session, &header), 0);
  // Reading the header again describes the same file: only ProcessFileW moves on.
  ASSERT_EQ(plugin_.readHeader(session, &header), 0);
  EXPECT_EQ(NameOf(header), "000!   one.C");
  ASSERT_EQ(plugin_.processFile(session, PK_SKIP, nullptr, nullptr), 0);
  // Asked twice, because the end must be a lasting state and not a code given once.
  EXPECT_EQ(plugin_.readHeader(session, &header), E_END_ARCHIVE);
  EXPECT_EQ(plugin_.readHeader(session, &header), E_END_ARCHIVE);
  EXPECT_EQ(plugin_.closeArchive(session), 0);

  const Listing empty = ListArchive(plugin_, WriteArchive({}, "empty"));
  EXPECT_EQ(empty.openResult, 0);
  EXPECT_TRUE(empty.entries.empty());
  EXPECT_EQ(empty.endCode, E_END_ARCHIVE);
}

// A host may allocate only the smallest layout of the header record: nothing may be written
// past it, whatever the plug-in's own idea of the record is.
TEST_P(PluginSession, WritesNoHostRecordPastItsSmallestLayout) {
  const std::string archive = WriteArchive(FilesOf(Fixture()));
  std::u16string name = HostText(archive);
  // Sixteen guard bytes follow the record; any write into them changes the 0xCC.
  std::vector<unsigned char> open(kOpenRecordBytes + 16, 0xCC);
  tOpenArchiveDataW fields{};
  fields.ArcName = name.data();
  fields.OpenMode = PK_OM_LIST;
  // Only the smallest layout is copied from the full structure, so the guard bytes keep their
  // 0xCC.
  std::memcpy(open.data(), &fields, kOpenRecordBytes);
  void* session = plugin_.openArchive(reinterpret_cast<tOpenArchiveDataW*>(open.data()));
  ASSERT_NE(session, nullptr);
  for (std::size_t i = kOpenRecordBytes; i < open.size(); ++i) {
    ASSERT_EQ(open[i], 0xCC) << "open record byte " << i;
  }

  // Filled with 0xCC rather than zeros: a zero found later must then have been written by the
  // plug-in, and a byte past the smallest layout that is no longer 0xCC shows an overrun.
  std::vector<unsigned char> header(5192 + 64, 0xCC);
  auto* record = reinterpret_cast<tHeaderDataExW*>(header.data());
  int entries = 0;
  // Any code other than 0 ends the loop, an error as well as the end of the archive. The count
  // after the loop is what shows that no entry was missed.
  while (plugin_.readHeader(session, record) == 0) {
    ++entries;
    EXPECT_EQ(NameOf(*record), Fixture()[entries - 1].expected.name);
    for (std::size_t i = kHeaderSmallestBytes; i < header.size(); ++i) {
      ASSERT_EQ(header[i], 0xCC) << "header record byte " << i << " of entry " << entries;
    }
    // The comment fields and the reserve of the smallest layout come back zeroed.
    for (std::size_t i = kHeaderCommonBytes; i < kHeaderSmallestBytes; ++i) {
      ASSERT_EQ(header[i], 0) << "header record byte " << i << " of entry " << entries;
    }
    ASSERT_EQ(plugin_.processFile(session, PK_SKIP, nullptr, nullptr), 0);
    // Restores the fill for the next round; the zeros left by this entry would otherwise pass for
    // zeros written by the next one.
    std::fill(header.begin(), header.end(), 0xCC);
  }
  EXPECT_EQ(entries, static_cast<int>(Fixture().size()));
  EXPECT_EQ(plugin_.closeArchive(session), 0);
}

TEST_P(PluginSession, ExtractsEveryFileWithItsDataAndTheArchiveTime) {
  const std::vector<FixtureFile> files = Fixture();
  const std::string archive = WriteArchive(FilesOf(files));
  TempDir out;
  const std::string folder = out.path();
  int openResult = -1;
  const std::vector<Processed> done = ProcessAll(plugin_, archive, &folder, &openResult);
  ASSERT_EQ(openResult, 0);
  ASSERT_EQ(done.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(done[i].name);
    EXPECT_EQ(done[i].code, 0);
    const Bytes written = ReadFile(out.File(done[i].name));
    // The stored data run to whole sectors, so they are cut to the listed size: the first boot
    // file has 4 * 256 = 1024 bytes in the archive and 1004 on disk. For "prog" the full 256 bytes
    // stay, although only 50 were given.
    Bytes expected = SectorData(files[i].file);
    expected.resize(files[i].expected.size);
    EXPECT_EQ(written, expected);
    EXPECT_EQ(written.size(), done[i].size) << "the size the header reported";
    EXPECT_EQ(ModifiedSeconds(out.File(done[i].name)), kArchiveTime);
  }
  EXPECT_EQ(BoxesText(boxes_.Take()), "");
}

TEST_P(PluginSession, TestsASoundArchiveWithoutComplaint) {
  int openResult = -1;
  // The null folder makes ProcessAll test the entries; the extraction tests pass a folder instead.
  const std::vector<Processed> done = ProcessAll(plugin_, WriteArchive(FilesOf(Fixture())), nullptr, &openResult);
  ASSERT_EQ(openResult, 0);
  ASSERT_EQ(done.size(), Fixture().size());
  for (const Processed& p : done) EXPECT_EQ(p.code, 0) << p.name;
  EXPECT_EQ(BoxesText(boxes_.Take()), "");
}

// The host has asked the user before it extracts onto a file that exists: the file is replaced.
TEST_P(PluginSession, ReplacesAnExistingFileAndGoesOn) {
  const std::string archive = WriteArchive({MakeFile("first", 'C', 0, 4, Pattern(4, 1)), MakeFile("second", 'C', 0, 4, Pattern(4, 2))});
  TempDir out;
  const Bytes keep = {'k', 'e', 'e', 'p'};
  // The name has to match the extracted one to the character, number and spaces included, or there
  // would be nothing to replace.
  WriteFile(out.File("000!   first.C"), keep);
  const std::string folder = out.path();
  int openResult = -1;
  const std::vector<Processed> done = ProcessAll(plugin_, archive, &folder, &openResult);
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].code, 0);
  EXPECT_EQ(ReadFile(out.File("000!   first.C")), Pattern(4, 1));
  EXPECT_EQ(done[1].code, 0);
  EXPECT_EQ(ReadFile(out.File("001!   second.C")), Pattern(4, 2));
  EXPECT_EQ(BoxesText(boxes_.Take()), "");
}

TEST_P(PluginSession, RefusesToTestOrExtractInAListingSession) {
  // Two entries, so that the refusal of the first can be followed by a second one: PK_TEST is
  // tried on "a" and PK_EXTRACT on "b".
  const std::string archive = WriteArchive({MakeFile("a", 'C', 0, 4, Pattern(4, 1)), MakeFile("b", 'C', 0, 4, Pattern(4, 1))});
  TempDir out;
  int openResult = -1;
  void* session = plugin_.Open(archive, PK_OM_LIST, &openResult);
  ASSERT_NE(session, nullptr);
  tHeaderDataExW header{};
  ASSERT_EQ(plugin_.readHeader(session, &header), 0);
  EXPECT_EQ(plugin_.processFile(session, PK_TEST, nullptr, nullptr), 1);
  const std::vector<plat::CapturedBox> boxes = boxes_.Take();
  ASSERT_EQ(boxes.size(), 1u) << BoxesText(boxes);
  EXPECT_EQ(boxes[0].title, ErrorTitle());
  EXPECT_EQ(boxes[0].text, "Invalid operation (code PF6)");
  // The refused call still moved on to the next file.
  ASSERT_EQ(plugin_.readHeader(session, &header), 0);
  EXPECT_EQ(NameOf(header), "001!   b.C");
  std::u16string target = HostText(out.File("b.C"));
  EXPECT_EQ(plugin_.processFile(session, PK_EXTRACT, nullptr, target.data()), 1);
  EXPECT_FALSE(testing_support::FileExists(out.File("b.C")));
  // The first box was taken above, so this one belongs to the refused extraction alone.
  EXPECT_EQ(boxes_.Take().size(), 1u);
  EXPECT_EQ(plugin_.closeArchive(session), 0);
}

// A 100000-byte file stored as a full first part and a continuation of type "0".
TEST_P(PluginSession, OffersAChainOfPartsAsOneJoinedFile) {
  // 65280 is 255 sectors of 256 bytes, the length of a full part; the remaining 100000 - 65280 =
  // 34720 bytes go into the continuation.
  const Bytes whole = Pattern(100000, 9);
  const Bytes first(whole.begin(), whole.begin() + 65280);
  const Bytes second(whole.begin() + 65280, whole.end());
  const std::string archive = WriteArchive({MakeFile("GAME", 'C', 24576, 65280, first), MakeFile("GAME", '0', 24576, 34720, second)});
  const Listing listing = ListArchive(plugin_, archive);
  // The joined file comes after its parts and has no slot number, only two spaces before the name.
  // The parts stay listed, so a full extraction writes the data twice.
  const std::vector<Entry> expected = {{"000!   GAME.C", 65280}, {"001!   GAME.0", 34720}, {"  GAME.C", 100000}};
  EXPECT_EQ(listing.entries, expected);

  TempDir out;
  const std::string folder = out.path();
  int openResult = -1;
  const std::vector<Processed> done = ProcessAll(plugin_, archive, &folder, &openResult);
  ASSERT_EQ(done.size(), 3u);
  for (const Processed& p : done) EXPECT_EQ(p.code, 0) << p.name;
  EXPECT_EQ(ReadFile(out.File("  GAME.C")), whole);
  EXPECT_EQ(ReadFile(out.File("001!   GAME.0")), second);
}

TEST_P(PluginSession, TellsWhyAnArchiveDoesNotOpen) {
  struct Case {
    const char* what;
    Bytes content;  // empty: no file at all
    int openResult;
  };
  const Case cases[] = {
      {"a missing file", {}, E_EOPEN},
      {"a file of another format", Pattern(4096, 11), E_UNKNOWN_FORMAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir_.File(std::string("other") + GetParam().extension);
    std::error_code ec;
    // Clears what an earlier round left, so that the missing-file case really has no file. With
    // `ec` a path that is already absent does not throw.
    std::filesystem::remove(path, ec);
    if (!c.content.empty()) WriteFile(path, c.content);
    // Starts at a value neither case expects, so a call that sets no result fails the comparison.
    int openResult = -1;
    EXPECT_EQ(plugin_.Open(path, PK_OM_LIST, &openResult), nullptr);
    EXPECT_EQ(openResult, c.openResult);
    EXPECT_EQ(BoxesText(boxes_.Take()), "") << "these failures show no box";
  }
}

TEST_P(PluginSession, ShowsItsBoxesUnderItsOwnTitle) {
  ASSERT_NE(plugin_.openArchiveNarrow, nullptr);
  std::string narrowName = dir_.File("x.scl");
  // OpenResult starts at -1, so the code checked below must come from the call. The named file is
  // not created: the refusal does not depend on there being an archive.
  tOpenArchiveData narrow{narrowName.data(), PK_OM_LIST, -1, nullptr, 0, 0, 0};
  EXPECT_EQ(plugin_.openArchiveNarrow(&narrow), nullptr);
  EXPECT_EQ(narrow.OpenResult, E_NOT_SUPPORTED);
  std::vector<plat::CapturedBox> boxes = boxes_.Take();
  ASSERT_EQ(boxes.size(), 1u) << BoxesText(boxes);
  EXPECT_EQ(boxes[0].title, ErrorTitle());
  EXPECT_EQ(boxes[0].text, "Total Commander version 7.50 or later is REQUIRED");

  // ArcName holds at most 1023 characters: one more is refused before any file is touched.
  for (const std::size_t length : {std::size_t{1023}, std::size_t{1024}}) {
    SCOPED_TRACE(length);
    std::u16string name = HostText(dir_.path() + "/");
    // Pads the name to exactly `length` characters. The subtraction is unsigned, so the temporary
    // folder's path with its slash must be no longer than 1023 characters.
    name.append(length - name.size(), u'a');
    tOpenArchiveDataW data{};
    data.ArcName = name.data();
    data.OpenMode = PK_OM_LIST;
    EXPECT_EQ(plugin_.openArchive(&data), nullptr);
    boxes = boxes_.Take();
    // The two lengths sit on either side of the limit: 1023 gets past the length check and fails
    // quietly because no such file exists, while 1024 is refused with a box and code 1.
    if (length == 1024) {
      EXPECT_EQ(data.OpenResult, 1);
      ASSERT_EQ(boxes.size(), 1u) << BoxesText(boxes);
      EXPECT_EQ(boxes[0].title, ErrorTitle());
      EXPECT_EQ(boxes[0].text, "Archive path too long");
    } else {
      EXPECT_EQ(data.OpenResult, E_EOPEN) << "no such file";
      EXPECT_EQ(BoxesText(boxes), "");
    }
  }
}

TEST_P(PluginSession, ExportsTheWholeInterface) {
  // The list comes from the source tree, so the test needs that folder at run time. It is read
  // word by word, and each word but the heading is taken for an export name.
  std::ifstream def(std::string(WCX_SOURCE_DIR) + "/frame/exports.def");
  ASSERT_TRUE(def.good());
  std::string word;
  int names = 0;
  int privateNames = 0;  // wcxhost's image tools, named so that no host takes them for its own
  while (def >> word) {
    if (word == "EXPORTS") continue;
    // The conditional picks one of the two counters and the increment applies to it. rfind from
    // position 0 can match only at the start, which makes it a prefix test.
    ++(word.rfind("Private", 0) == 0 ? privateNames : names);
    EXPECT_NE(plugin_.Symbol(word.c_str()), nullptr) << word;
  }
  // The fixed counts catch a name dropped from the list, which the loop alone would not notice;
  // adding an export means changing them too.
  EXPECT_EQ(names, 23) << "the interface's 21 and the conversion pair of frame/whole_files.h";
  EXPECT_EQ(privateNames, 5);
  if (!kWindows) {
    EXPECT_NE(plugin_.Symbol("ExtensionInitialize"), nullptr);
  }
  ASSERT_NE(plugin_.getPackerCaps, nullptr);
  EXPECT_EQ(plugin_.getPackerCaps(), 95);
  // Sessions and writers of different archives may run on several threads at once.
  const auto background = reinterpret_cast<GetBackgroundFlagsProc>(plugin_.Symbol("GetBackgroundFlags"));
  ASSERT_NE(background, nullptr);
  EXPECT_EQ(background(), BACKGROUND_UNPACK | BACKGROUND_PACK);
}

// With ExtractHobeta in the settings file beside the plug-in, every file comes out behind a
// 17-byte Hobeta header, exactly as a Hobeta file of that file is laid out.
TEST_P(PluginSession, ExtractsHobetaFilesWhenTheSettingsSaySo) {
  // The settings belong to this copy, so every call below goes through `copy`; `plugin_` keeps
  // running without them.
  const PluginCopy copy(GetParam().word, {"ExtractHobeta=1"});
  ASSERT_TRUE(copy->ok()) << copy->error();
  const TrdosFile game = MakeFile("GAME", 'C', 16384, 6912, Pattern(6912, 5));
  const TrdosFile prog = MakeFile("boot", 'B', 1000, 900, ProgramWithMarker(1000, 10), 4);
  const std::string archive = WriteArchive({game, prog});
  const Listing listing = ListArchive(*copy, archive);
  // Sizes are the 17-byte header plus whole sectors: GAME fills 27 exactly (6912), and boot counts
  // 4 * 256 = 1024 here instead of the 1004 of a plain listing. A "$" goes in front of the type
  // letter.
  const std::vector<Entry> expected = {{"000!   GAME.$C", 17 + 6912}, {"001!   boot.$B", 17 + 1024}};
  EXPECT_EQ(listing.entries, expected);

  TempDir out;
  const std::string folder = out.path();
  int openResult = -1;
  const std::vector<Processed> done = ProcessAll(*copy, archive, &folder, &openResult);
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].code, 0);
  EXPECT_EQ(done[1].code, 0);
  EXPECT_EQ(ReadFile(out.File("000!   GAME.$C")), testing_support::Hobeta(game));
  EXPECT_EQ(ReadFile(out.File("001!   boot.$B")), testing_support::Hobeta(prog));
}

// The product's word becomes the end of the test name, as in ".../Kavro". GoogleTest requires
// these names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Plugins, PluginSession, testing::Values(kKavro, kPelmo),
                         [](const testing::TestParamInfo<Product>& info) { return std::string(info.param.word); });

// --- what only one format has ----------------------------------------------------------------

class KavroSession : public testing::Test {
 protected:
  // Boxes are not emptied here, unlike in PluginSession, so a test that counts them calls Take
  // before its first plug-in call.
  void SetUp() override { ASSERT_TRUE(plugin_.ok()) << plugin_.error(); }
  BoxWatch boxes_;
  TempDir dir_;
  Plugin plugin_{BuiltPlugin("Kavro")};
};

TEST_F(KavroSession, FindsAChangedByteOnlyWhenTheLastFileIsTested) {
  Bytes image = BuildScl({MakeFile("one", 'C', 0, 300, Pattern(300, 1)), MakeFile("two", 'C', 0, 300, Pattern(300, 2)),
                          MakeFile("three", 'C', 0, 300, Pattern(300, 3))});
  // The 9 bytes are the SCL signature and the file count, and three directory entries of 14 bytes
  // follow, so the first file's data begin at 51 and byte 61 is changed. Flipping one bit is
  // enough to alter the sum.
  image[9 + 3 * 14 + 10] ^= 0x40;  // a data byte of the first file
  const std::string archive = dir_.File("changed.scl");
  WriteFile(archive, image);
  (void)boxes_.Take();
  int openResult = -1;
  const std::vector<Processed> done = ProcessAll(plugin_, archive, nullptr, &openResult);
  ASSERT_EQ(done.size(), 3u);
  // The damaged file itself still tests as good: the format has one checksum for the whole archive
  // and none for a file, so the fault shows only once all the data have been read.
  EXPECT_EQ(done[0].code, 0);
  EXPECT_EQ(done[1].code, 0);
  EXPECT_EQ(done[2].code, E_BAD_DATA);
  const std::vector<plat::CapturedBox> boxes = boxes_.Take();
  ASSERT_EQ(boxes.size(), 1u) << BoxesText(boxes);
  EXPECT_EQ(boxes[0].title, "Kavro error");
  EXPECT_EQ(WithoutCr(boxes[0].text), "Archive checksum is wrong.\nProbably some files in SCL archive are corrupt.");
}

class PelmoSession : public testing::Test {
 protected:
  // As in KavroSession, boxes are left for the test to empty.
  void SetUp() override { ASSERT_TRUE(plugin_.ok()) << plugin_.error(); }
  BoxWatch boxes_;
  TempDir dir_;
  Plugin plugin_{BuiltPlugin("Pelmo")};
};

TEST_F(PelmoSession, HidesDeletedFilesButKeepsTheirSlotNumbers) {
  testing_support::TrdBuilder trd;
  trd.Add(MakeFile("first", 'C', 0, 10, Pattern(10, 1)));
  // The deleted entry takes up slot 001, which is why the next file is listed as 002 and not
  // renumbered.
  trd.AddDeleted(MakeFile("gone", 'C', 0, 10, Pattern(10, 2)));
  trd.Add(MakeFile("third", 'C', 0, 10, Pattern(10, 3)));
  const std::string archive = dir_.File("deleted.trd");
  WriteFile(archive, trd.Build());
  const std::vector<Entry> expected = {{"000!   first.C", 10}, {"002!   third.C", 10}};
  EXPECT_EQ(ListArchive(plugin_, archive).entries, expected);
}

TEST_F(PelmoSession, ListsAFileBeyondTheImageButRefusesToTestIt) {
  testing_support::TrdBuilder trd;
  trd.Add(MakeFile("inside", 'C', 0, 10, Pattern(10, 1)));
  trd.Add(MakeFile("beyond", 'C', 0, 2560, Pattern(2560, 2)));
  const std::string archive = dir_.File("short.trd");
  WriteFile(archive, trd.Build(20));  // 20 sectors: the second file would need sectors 17 to 26
  (void)boxes_.Take();
  // The listing takes the length from the directory and shows all 2560 bytes, although the image
  // ends after sector 19 and the file's ten sectors start at 17.
  const std::vector<Entry> expected = {{"000!   inside.C", 10}, {"001!   beyond.C", 2560}};
  EXPECT_EQ(ListArchive(plugin_, archive).entries, expected);
  int openResult = -1;
  const std::vector<Processed> done = ProcessAll(plugin_, archive, nullptr, &openResult);
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].code, 0);
  EXPECT_EQ(done[1].code, E_BAD_DATA);
  // Here E_BAD_DATA comes back without a box, whereas the wrong SCL checksum above returns the
  // same code and shows one.
  EXPECT_EQ(BoxesText(boxes_.Take()), "");
}

}  // namespace WCX_UNITY_ID
}  // namespace
}  // namespace e2e
