// The built wcxhost, run as a user runs it, on fixtures built here.
#include <cstdio>
#include <filesystem>

#include "e2e/e2e_support.h"
#include "host/listing_format.h"
#include "wcx_version.h"

namespace e2e {
namespace {
namespace WCX_UNITY_ID {

using testing_support::FileExists;
using testing_support::ReadFile;
using testing_support::SclBuilder;
using testing_support::TrdBuilder;
using testing_support::WriteFile;

// Runs the built wcxhost on small archives and checks its exit code, its two output streams and
// the files it leaves. The fixture writes a three-file SCL archive with a fixed modification time
// before each of its tests, and the same file objects later serve as the expected contents. Where
// a command is refused or fails in part, the tests also look at what must have stayed unchanged.
// Special cases use test plug-ins with odd behaviour, or a copy of the host with a plug-in and a
// settings file beside it.
TrdosFile Code(const std::string& name, std::uint16_t length, std::uint8_t seed) {
  TrdosFile f;
  f.name = name;
  f.type = 'C';
  f.length = length;
  // Bytes wrap modulo 256: seed 1 gives 1, 14, 27 and so on. Different seeds make the files differ
  // from their first byte, so mixed-up contents are noticed.
  for (std::uint16_t i = 0; i < length; ++i) f.data.push_back(static_cast<std::uint8_t>(seed + i * 13));
  return f;
}

// The 100 bytes fill one sector, so such a file is listed with 256 bytes, not with its length of
// 100.
TrdosFile Basic(const std::string& name) {
  TrdosFile f;
  f.name = name;
  f.type = 'B';
  f.start = 100;
  f.length = 100;
  f.data = Bytes(100, 0x2A);  // no autostart marker: listed as whole sectors
  return f;
}

// The contents expected from an extraction at the listed length. This does not suit a file from
// Basic(), which is extracted as whole sectors.
Bytes Data(const TrdosFile& f) {
  Bytes d = f.data;
  d.resize(f.length);
  return d;
}

// googletest creates a new object for each test, so each one gets its own folder and archive and
// may change them freely.
class WcxHost : public testing::Test {
 protected:
  void SetUp() override {
    // A host that was not built stops the test here with its path, instead of failing later with a
    // puzzling exit code.
    ASSERT_TRUE(FileExists(BuiltHost())) << BuiltHost();
    archive_ = dir_.File("fixture.scl");
    WriteFile(archive_, SclBuilder().Add(one_).Add(two_).Add(three_).Build());
    // This has to follow the write, which would set the time anew. The listings show this time for
    // the files, and extracted files receive it.
    SetModified(archive_, kArchiveTime);
  }

  TempDir dir_;
  std::string archive_;
  // The order of adding gives the numbers in the listed names: 000! for one, 001! for two and 002!
  // for my file. The listed sizes are 3, 256 and 700. The space in the third name also tests how
  // arguments are passed on.
  const TrdosFile one_ = Code("one", 3, 1);
  const TrdosFile two_ = Basic("two");
  const TrdosFile three_ = Code("my file", 700, 7);
};

TEST_F(WcxHost, ListsSizeDateAndNamePerLine) {
  const HostRun run = RunHost({"list", archive_});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::string date = LocalText(kArchiveTime);
  char expected[512];
  // Sizes are right-aligned in 12 columns, followed by two spaces, the date, two more spaces and
  // the name.
  std::snprintf(expected, sizeof expected,
                "           3  %s  000!   one.C\n"
                "         256  %s  001!   two.B\n"
                "         700  %s  002!   my file.C\n",
                date.c_str(), date.c_str(), date.c_str());
  EXPECT_EQ(run.out, expected);
}

TEST_F(WcxHost, ListsAsJson) {
  const HostRun run = RunHost({"list", "--json", archive_});
  EXPECT_EQ(run.code, 0) << run.err;
  const std::string time = "\"" + LocalText(kArchiveTime) + "\"";
  EXPECT_EQ(run.out, "[\n"
                     "  {\"name\": \"000!   one.C\", \"size\": 3, \"time\": " + time + "},\n"
                     "  {\"name\": \"001!   two.B\", \"size\": 256, \"time\": " + time + "},\n"
                     "  {\"name\": \"002!   my file.C\", \"size\": 700, \"time\": " + time + "}\n"
                     "]\n");

  // An empty archive is no error, and its array is written on one line, without the line breaks
  // that surround entries.
  const std::string empty = dir_.File("empty.scl");
  WriteFile(empty, SclBuilder().Build());
  const HostRun none = RunHost({"list", "--json", empty});
  EXPECT_EQ(none.code, 0) << none.err;
  EXPECT_EQ(none.out, "[]\n");
}

TEST(WcxHostJson, EscapesWhatJsonRequires) {
  const struct {
    std::string text;
    std::string json;
  } cases[] = {
      {"000!   GAME.C", "\"000!   GAME.C\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\there\nline", "\"tab\\there\\nline\""},
      {std::string("\x01\x1F", 2), "\"\\u0001\\u001F\""},
      {"\xC3\xBC.C", "\"\xC3\xBC.C\""},  // UTF-8 passes unchanged
  };
  for (const auto& c : cases) EXPECT_EQ(wcxhost::JsonString(c.text), c.json) << c.text;
}

// By the extension first; where it names no plug-in, by the content, as a file manager asks on
// Ctrl+PgDn.
TEST_F(WcxHost, ChoosesThePluginByTheArchiveExtensionElseByContent) {
  const Bytes scl = SclBuilder().Add(one_).Build();
  const Bytes trd = TrdBuilder().Add(one_).Build();
  // The text begins with the same eight letters as an SCL archive, so a check of the signature
  // alone would take it for one.
  const std::string prose = "SINCLAIR ZX Spectrum games, a list of favourites:\n" + std::string(600, 'x');
  const Bytes text(prose.begin(), prose.end());
  const std::string kavro = BuiltPlugin("Kavro");
  struct Case {
    std::string file;
    const Bytes* content;
    std::vector<std::string> options;
    int code;
    std::string listed;  // the expected output, or a part of the error
  };
  // Extensions count in upper or lower case. In d.trd the extension wins over the content, so the
  // SCL data goes to Pelmo and fails with 14 rather than being handed on to Kavro.
  const Case cases[] = {
      {"a.scl", &scl, {}, 0, "000!   one.C"},
      {"B.SCL", &scl, {}, 0, "000!   one.C"},
      {"c.Trd", &trd, {}, 0, "000!   one.C"},
      {"d.trd", &scl, {}, E_UNKNOWN_FORMAT, "E_UNKNOWN_FORMAT (14)"},  // Pelmo takes it and refuses
      {"e.dat", &scl, {}, 0, "000!   one.C"},
      {"noextension", &trd, {}, 0, "000!   one.C"},
      {"notes.txt", &text, {}, 2, "no plug-in handles"},
      {"f.img", &scl, {"--plugin", kavro}, 0, "000!   one.C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = dir_.File(c.file);
    WriteFile(path, *c.content);
    std::vector<std::string> args = c.options;
    // Options such as --plugin stand before the command, so the command and the path are appended
    // behind them.
    args.insert(args.end(), {"list", path});
    const HostRun run = RunHost(args);
    EXPECT_EQ(run.code, c.code) << run.err;
    EXPECT_TRUE(Contains(c.code == 0 ? run.out : run.err, c.listed));
  }
}

TEST_F(WcxHost, TestsEveryFileAndShowsTheChecksumBox) {
  const HostRun sound = RunHost({"test", archive_});
  EXPECT_EQ(sound.code, 0) << sound.err;
  EXPECT_EQ(sound.out, "OK      000!   one.C\nOK      001!   two.B\nOK      002!   my file.C\n");
  EXPECT_EQ(sound.err, "");

  Bytes image = ReadFile(archive_);
  // The header has 9 bytes and each of the three descriptors 14, so the data starts at 51 and this
  // flips a bit of byte 52. The checksum covers the whole archive, so the failure is reported at
  // the last file, 002!, and not at the one that was changed.
  image[9 + 3 * 14 + 1] ^= 1;  // a data byte of the first file
  const std::string changed = dir_.File("changed.scl");
  WriteFile(changed, image);
  const HostRun bad = RunHost({"test", changed});
  EXPECT_EQ(bad.code, E_BAD_DATA);
  EXPECT_TRUE(Contains(bad.out, "FAILED  002!   my file.C: E_BAD_DATA (12)"));
  EXPECT_TRUE(Contains(bad.err, "Kavro error: Archive checksum is wrong.\nProbably some files in SCL archive are corrupt.\n"));
}

// Every command ends with the code of a failed header read, as it does with any other failure.
TEST_F(WcxHost, ExitsWithTheCodeOfAFailedHeaderRead) {
  const std::string plugin = BuiltFile("test-plugins/HeaderFailure.wcx");
  ASSERT_TRUE(FileExists(plugin)) << plugin;
  for (const char* command : {"list", "test", "extract"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args = {"--plugin", plugin, command, archive_};
    // Position 3 is just behind the command, which puts -d and its folder before the archive:
    // --plugin, its path, extract, -d, folder, archive.
    if (std::string(command) == "extract") args.insert(args.begin() + 3, {"-d", dir_.File("out")});
    const HostRun run = RunHost(args);
    EXPECT_EQ(run.code, E_BAD_ARCHIVE) << run.err;
    EXPECT_TRUE(Contains(run.err, "fixture.scl: E_BAD_ARCHIVE (13)")) << run.err;
  }
}

TEST_F(WcxHost, ExtractsTheNamedFilesIntoAFolder) {
  // Neither folder exists yet, so the host has to create both levels.
  const std::string out = dir_.File("out/nested");
  // The names are given in another order than the archive holds them, and the middle file is left
  // out.
  const HostRun run = RunHost({"extract", "-d", out, archive_, "002!   my file.C", "000!   one.C"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(ReadFile(out + "/000!   one.C"), Data(one_));
  EXPECT_EQ(ReadFile(out + "/002!   my file.C"), Data(three_));
  EXPECT_FALSE(FileExists(out + "/001!   two.B"));
  EXPECT_EQ(ModifiedSeconds(out + "/000!   one.C"), kArchiveTime);
}

TEST_F(WcxHost, ExtractsEverythingAndGoesOnPastAFailure) {
  const std::string out = dir_.File("all");
  std::filesystem::create_directories(out);
  const Bytes keep = {'k', 'e', 'p', 't'};
  // This file stands in the way of the second of three entries, so the third shows that extraction
  // goes on behind a failure. The run still ends with that failure's code.
  WriteFile(out + "/001!   two.B", keep);
  const HostRun run = RunHost({"extract", "-d", out, archive_});
  EXPECT_EQ(run.code, E_ECREATE) << run.err;
  EXPECT_TRUE(Contains(run.out, "FAILED  001!   two.B: E_ECREATE (16)"));
  // The message writes the path in the system's own form, so the expected text needs the matching
  // separator.
  const std::string taken = plat::NativePath(out) + (kWindows ? "\\" : "/") + "001!   two.B";
  EXPECT_TRUE(Contains(run.err, taken + " exists; not extracted (--overwrite replaces it)"));
  EXPECT_EQ(ReadFile(out + "/001!   two.B"), keep);
  EXPECT_EQ(ReadFile(out + "/000!   one.C"), Data(one_));
  EXPECT_EQ(ReadFile(out + "/002!   my file.C"), Data(three_));

  // Told to, the host replaces the file, as a file manager does once the user said Overwrite.
  const HostRun again = RunHost({"extract", "--overwrite", "-d", out, archive_});
  EXPECT_EQ(again.code, 0) << again.err;
  const std::string fresh = dir_.File("fresh");
  ASSERT_EQ(RunHost({"extract", "-d", fresh, archive_, "001!   two.B"}).code, 0);
  // Compared with a fresh extraction because this file comes out as whole sectors, more than the
  // 100 bytes given in the fixture.
  EXPECT_EQ(ReadFile(out + "/001!   two.B"), ReadFile(fresh + "/001!   two.B"));
  EXPECT_EQ(ReadFile(out + "/000!   one.C"), Data(one_));
}

// A plug-in is outside input: an entry whose name would climb out of the target folder, or
// that names no file exactly, is refused by itself, and the others are extracted.
TEST_F(WcxHost, KeepsEveryExtractedFileInsideTheTargetFolder) {
  const std::string plugin = BuiltFile("test-plugins/OddNames.wcx");
  ASSERT_TRUE(FileExists(plugin)) << plugin;
  // The target lies one level deeper than it need be, so that a file written to ../x would land in
  // box, where the listing below finds it.
  const std::string box = dir_.File("box");
  const std::string out = box + "/out";
  const HostRun run = RunHost({"--plugin", plugin, "extract", "-d", out, archive_});
  EXPECT_EQ(run.code, E_ECREATE) << run.err;
  EXPECT_EQ(ReadFile(out + "/good"), (Bytes{'4'}));
  // Directory order is unspecified, so the names are sorted before they are compared.
  const auto names = [](const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  };
  EXPECT_EQ(names(out), std::vector<std::string>{"good"});
  EXPECT_EQ(names(box), std::vector<std::string>{"out"}) << "a file was written outside the target folder";
  EXPECT_EQ(names(dir_.path()), (std::vector<std::string>{"box", "fixture.scl"}));
  // The backslash form must be refused on every platform, also where a backslash is an ordinary
  // character in a file name.
  for (const char* refused : {"..: not extracted", "../x: not extracted", "sub/../../y: not extracted",
                              "..\\z: not extracted", "not valid UTF-16 text"}) {
    EXPECT_TRUE(Contains(run.err, refused)) << refused << "\n" << run.err;
  }
}

TEST_F(WcxHost, SaysWhichNamesTheArchiveLacks) {
  const std::string out = dir_.File("some");
  // The second name lacks its number. Names must match the listing exactly, so it counts as
  // missing, while the first one is still extracted.
  const HostRun run = RunHost({"extract", "-d", out, archive_, "000!   one.C", "one.C"});
  EXPECT_EQ(run.code, E_NO_FILES);
  EXPECT_TRUE(Contains(run.err, "one.C: no such file in"));
  EXPECT_EQ(ReadFile(out + "/000!   one.C"), Data(one_));
}

// Packing and deleting are driven through the interface; a plug-in that cannot do them yet
// answers E_NOT_SUPPORTED and must then leave everything as it was.
TEST_F(WcxHost, PacksAndDeletesThroughThePlugin) {
  const Bytes before = ReadFile(archive_);
  const std::string source = dir_.File("NEW.C");
  WriteFile(source, Bytes(100, 0x55));
  const HostRun pack = RunHost({"pack", "--move", archive_, source});
  // In this branch --move must not have deleted the source, since nothing was packed.
  if (pack.code == E_NOT_SUPPORTED) {
    EXPECT_EQ(ReadFile(archive_), before);
    EXPECT_TRUE(FileExists(source));
  } else {
    ASSERT_EQ(pack.code, 0) << pack.err;
    EXPECT_FALSE(FileExists(source)) << "--move deletes the packed file";
    const std::vector<Entry> listed = ListedEntries(RunHost({"list", archive_}).out);
    ASSERT_EQ(listed.size(), 4u);
    // A packed file goes to the end of the archive and takes the next number.
    EXPECT_EQ(listed[3], (Entry{"003!   NEW.C", 100}));
  }

  const Bytes beforeDelete = ReadFile(archive_);
  // Counted anew, because the archive holds three or four files depending on whether packing was
  // supported.
  const std::size_t count = ListedEntries(RunHost({"list", archive_}).out).size();
  const HostRun del = RunHost({"delete", archive_, "001!   two.B"});
  if (del.code == E_NOT_SUPPORTED) {
    EXPECT_EQ(ReadFile(archive_), beforeDelete);
  } else {
    ASSERT_EQ(del.code, 0) << del.err;
    const std::vector<Entry> listed = ListedEntries(RunHost({"list", archive_}).out);
    ASSERT_EQ(listed.size(), count - 1);
    EXPECT_EQ(listed[0], (Entry{"000!   one.C", 3}));
    // The numbers are positions and not fixed names: with 001! gone, my file moves up from 002! to
    // 001!. A name listed before a deletion may therefore no longer fit afterwards.
    EXPECT_EQ(listed[1], (Entry{"001!   my file.C", 700}));
  }
}

TEST_F(WcxHost, RefusesBadCommandLines) {
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{}, "no command given"},
      {{"unpack", archive_}, "unknown command unpack"},
      {{"list"}, "list needs an archive"},
      {{"list", "--long", archive_}, "unknown option --long"},
      {{"test", archive_, "extra"}, "unexpected argument extra"},
      {{"extract", archive_, "-d"}, "-d needs a folder"},
      {{"pack", archive_}, "pack needs files"},
      {{"pack", archive_, dir_.path()}, "is not a file"},
      {{"pack", dir_.File("new.scl"), dir_.File("x.C"), dir_.File("sub/y.C")}, "the files to pack must lie in one folder"},
      {{"delete", archive_}, "delete needs names"},
      {{"--plugin", dir_.File("none.wcx"), "list", archive_}, "cannot load plug-in"},
  };
  // Files of two folders: the interface takes names relative to one.
  WriteFile(dir_.File("x.C"), Bytes(10, 1));
  // The table above holds only paths, so the files can be created after it, as long as they exist
  // before the loop runs. Otherwise the two-folder case might be refused for missing files
  // instead.
  std::filesystem::create_directory(dir_.File("sub"));
  WriteFile(dir_.File("sub/y.C"), Bytes(10, 2));
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const HostRun run = RunHost(c.args);
    // Code 2 stands for a wrong command line, and the text tells the cases apart.
    EXPECT_EQ(run.code, 2);
    EXPECT_TRUE(Contains(run.err, c.error));
  }
  // The refused pack must not have started the archive it was to create.
  EXPECT_FALSE(FileExists(dir_.File("new.scl")));
  const HostRun help = RunHost({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(Contains(help.out, "usage: wcxhost [--plugin FILE] [--config-dir DIR] COMMAND ARCHIVE"));
}

// Release packages and the version resources carry the same number.
TEST_F(WcxHost, PrintsTheProjectVersion) {
  // The second call names a plug-in that is not there. Loading it would end with code 2, so
  // success shows that --version is answered without loading it.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--version"},
                                               std::vector<std::string>{"--plugin", "x.wcx", "--version"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    const HostRun run = RunHost(args);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "wcxhost " WCX_VERSION " (" WCX_RELEASE_DATE ")\n");
  }
}

// wcxhost takes the plug-in beside itself, and the plug-in its settings file beside it.
TEST_F(WcxHost, UsesThePluginAndSettingsBesideItself) {
  TempDir install;
  std::error_code ec;
  const std::string host = install.File(kWindows ? "wcxhost.exe" : "wcxhost");
  // With an error_code, copy_file reports failure through it instead of throwing, so it is checked
  // after each copy.
  std::filesystem::copy_file(BuiltHost(), host, ec);
  ASSERT_FALSE(ec) << ec.message();
  std::filesystem::copy_file(BuiltPlugin("Kavro"), install.File(PluginFileName("Kavro")), ec);
  ASSERT_FALSE(ec) << ec.message();
  WriteText(install.File("Kavro.cfg"), SettingsText("Kavro", {"ExtractHobeta=1", "FileNameNumbering=0"}));

  const HostRun list = RunHost({"list", archive_}, host);
  EXPECT_EQ(list.code, 0) << list.err;
  // A Hobeta file is a 17-byte header and whole sectors: 3 and 100 bytes each take 256, and 700
  // bytes take 768. The names lose their number and have a $ before the type, which shows that
  // both settings were read.
  const std::vector<Entry> expected = {{"one.$C", 17 + 256}, {"two.$B", 17 + 256}, {"my file.$C", 17 + 768}};
  EXPECT_EQ(ListedEntries(list.out), expected);

  const HostRun extract = RunHost({"extract", "-d", dir_.File("hobeta"), archive_, "one.$C"}, host);
  EXPECT_EQ(extract.code, 0) << extract.err;
  // Compared with a Hobeta file built by the tests, so the header is checked along with the data.
  EXPECT_EQ(ReadFile(dir_.File("hobeta/one.$C")), testing_support::Hobeta(one_));

  // Without numbering a name may begin with "-": after "--" it is a name, not an option.
  const TrdosFile dash = Code("-opt", 5, 3);
  const std::string dashed = dir_.File("dashed.scl");
  WriteFile(dashed, SclBuilder().Add(dash).Build());
  // The name follows a bare --, without which its leading dash would make it look like an option.
  const HostRun named = RunHost({"extract", "-d", dir_.File("dash"), dashed, "--", "-opt.$C"}, host);
  EXPECT_EQ(named.code, 0) << named.err;
  EXPECT_EQ(ReadFile(dir_.File("dash/-opt.$C")), testing_support::Hobeta(dash));
}

}  // namespace WCX_UNITY_ID
}  // namespace
}  // namespace e2e
