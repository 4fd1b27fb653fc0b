// wcxhost convert: SCL archives into TRD images and back through the two built plug-ins.
#include <algorithm>
#include <filesystem>
#include <set>

#include "e2e/e2e_support.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

namespace e2e {
namespace {
namespace WCX_UNITY_ID {

using testing_support::FileExists;
using testing_support::ReadFile;
using testing_support::SclBuilder;
using testing_support::TrdBuilder;
using testing_support::WriteFile;

using testing_support::SampleFiles;

std::vector<std::string> Descriptors(const std::vector<Stored>& files) {
  std::vector<std::string> out;
  for (const Stored& f : files) out.push_back(Hex(f.descriptor));
  return out;
}

// Sectors that came through an extraction of the listed length only: the same bytes, except
// that what lay behind that length in the last sector may have become zeros.
testing::AssertionResult SameDataUpToZeroedTail(const Stored& original, const Stored& converted) {
  if (original.sectors.size() != converted.sectors.size()) {
    return testing::AssertionFailure() << "sector bytes " << converted.sectors.size() << ", not "
                                       << original.sectors.size();
  }
  std::size_t i = 0;
  while (i < original.sectors.size() && original.sectors[i] == converted.sectors[i]) ++i;
  const std::size_t differs = i;
  for (; i < converted.sectors.size(); ++i) {
    if (converted.sectors[i] != 0) {
      return testing::AssertionFailure() << "byte " << i << " differs behind byte " << differs
                                         << ", and is not a zero of the padding";
    }
  }
  if (original.sectors.size() - differs >= 256) {
    return testing::AssertionFailure() << "a whole sector lost from byte " << differs;
  }
  return testing::AssertionSuccess();
}

// The names in a folder, to see that nothing is left behind.
std::set<std::string> FolderNames(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(folder)) {
    names.insert(item.path().filename().string());
  }
  return names;
}

// wcxhost and both plug-ins copied into a folder of their own, with settings files beside them.
class Installation {
 public:
  Installation(const std::vector<std::string>& kavro, const std::vector<std::string>& pelmo) {
    std::error_code ec;
    host_ = dir_.File(kWindows ? "wcxhost.exe" : "wcxhost");
    std::filesystem::copy_file(BuiltHost(), host_, ec);
    EXPECT_FALSE(ec) << ec.message();
    for (const char* product : {"Kavro", "Pelmo"}) {
      std::filesystem::copy_file(BuiltPlugin(product), dir_.File(PluginFileName(product)), ec);
      EXPECT_FALSE(ec) << ec.message();
    }
    if (!kavro.empty()) WriteText(dir_.File("Kavro.cfg"), SettingsText("Kavro", kavro));
    if (!pelmo.empty()) WriteText(dir_.File("Pelmo.cfg"), SettingsText("Pelmo", pelmo));
  }
  HostRun Run(const std::vector<std::string>& args) const { return RunHost(args, host_); }

 private:
  TempDir dir_;
  std::string host_;
};

const std::vector<std::string> kHobetaBoth = {"ExtractHobeta=1"};

// Where the folder beside the target drops creation times (Wine does), the stamp cannot carry
// start and length: wcxhost says so and leaves nothing behind, unless Hobeta files carry them.
bool StampsLost(const HostRun& run) {
  return kWindows && run.code == E_NOT_SUPPORTED && Contains(run.err, "does not keep the creation time");
}

class Convert : public testing::Test {
 protected:
  // source -> target with the installation; expects success and the same live files.
  void RoundTrip(const Installation& host, const std::string& scl, bool byteIdentical) {
    const std::string trd = dir_.File("converted.trd");
    const std::string back = dir_.File("back.scl");
    const bool existed = FileExists(trd);
    const Bytes before = existed ? ReadFile(trd) : Bytes();
    const HostRun there = host.Run({"convert", "--force", scl, trd});
    if (StampsLost(there)) {
      EXPECT_EQ(FileExists(trd), existed) << "a refused conversion leaves the target as it was";
      if (existed) {
        EXPECT_EQ(ReadFile(trd), before);
      }
      return;
    }
    ASSERT_EQ(there.code, 0) << there.err;
    const Bytes image = ReadFile(trd);
    ASSERT_EQ(image.size(), 655360u) << "a standard 80-track double-sided image";
    EXPECT_EQ(image[0x8E3], 0x16);
    const std::vector<Stored> original = SclFiles(ReadFile(scl));
    EXPECT_EQ(Descriptors(TrdFiles(image)), Descriptors(original));

    const HostRun backAgain = host.Run({"convert", "--force", trd, back});
    ASSERT_EQ(backAgain.code, 0) << backAgain.err;
    const Bytes result = ReadFile(back);
    const std::vector<Stored> converted = SclFiles(result);
    EXPECT_EQ(Descriptors(converted), Descriptors(original));
    ASSERT_EQ(converted.size(), original.size());
    for (std::size_t i = 0; i < original.size(); ++i) {
      SCOPED_TRACE("file " + std::to_string(i) + ": " + Hex(original[i].descriptor));
      if (byteIdentical) {
        EXPECT_EQ(converted[i].sectors, original[i].sectors);
      } else {
        EXPECT_TRUE(SameDataUpToZeroedTail(original[i], converted[i]));
      }
    }
    if (byteIdentical) {
      EXPECT_EQ(result, ReadFile(scl));
    }
    EXPECT_EQ(FolderNames(dir_.path()), (std::set<std::string>{"converted.trd", "back.scl", "fixture.scl"}))
        << "no working folder is left behind";
  }

  TempDir dir_;
};

TEST_F(Convert, EverySampleSclToTrdAndBack) {
  const std::vector<std::string> samples = SampleFiles(".scl");
  if (samples.empty()) {
    GTEST_SKIP() << "no sample archives in " << testing_support::SamplesDir();
  }
  const Installation defaults({}, {});
  const Installation hobeta(kHobetaBoth, kHobetaBoth);
  for (const std::string& sample : samples) {
    SCOPED_TRACE(sample);
    WriteFile(dir_.File("fixture.scl"), ReadFile(sample));
    // Extracted at their listed length, files lose only what lay behind it in the last sector.
    RoundTrip(defaults, dir_.File("fixture.scl"), false);
    // Hobeta files hold whole sectors: the archive comes back byte for byte.
    RoundTrip(hobeta, dir_.File("fixture.scl"), true);
  }
}

TEST_F(Convert, SampleTrdsToSclKeepEveryLiveFile) {
  const std::vector<std::string> samples = SampleFiles(".trd");
  if (samples.empty()) {
    GTEST_SKIP() << "no sample images in " << testing_support::SamplesDir();
  }
  const Installation defaults({}, {});
  const Installation hobeta(kHobetaBoth, kHobetaBoth);
  for (const std::string& sample : samples) {
    for (const Installation* host : {&defaults, &hobeta}) {
      SCOPED_TRACE(sample + (host == &hobeta ? " (Hobeta files)" : " (default settings)"));
      const std::string scl = dir_.File("converted.scl");
      const HostRun run = host->Run({"convert", "--force", sample, scl});
      if (StampsLost(run)) continue;
      ASSERT_EQ(run.code, 0) << run.err;
      const std::vector<Stored> original = TrdFiles(ReadFile(sample));
      const std::vector<Stored> converted = SclFiles(ReadFile(scl));
      ASSERT_EQ(converted.size(), original.size());
      for (std::size_t i = 0; i < original.size(); ++i) {
        SCOPED_TRACE(Hex(original[i].descriptor));
        // A file of type "$" is extracted as NAME.$, which the packer reads as a Hobeta file
        // when its bytes happen to be one (migrator.trd's BOOT.$ is): only Hobeta files
        // carry such a file through.
        if (host != &hobeta && original[i].descriptor[8] == '$') continue;
        EXPECT_EQ(Hex(converted[i].descriptor), Hex(original[i].descriptor));
        if (host == &hobeta) {
          EXPECT_EQ(converted[i].sectors, original[i].sectors);
        } else {
          EXPECT_TRUE(SameDataUpToZeroedTail(original[i], converted[i]));
        }
      }
      EXPECT_EQ(FolderNames(dir_.path()), std::set<std::string>{"converted.scl"});
    }
  }
}

// The names the plug-ins write and read back change with their settings; a conversion must come
// out the same whichever the two plug-ins share.
TEST_F(Convert, NamesRoundTripUnderTheNamingSettings) {
  TrdosFile basic;  // a BASIC program with variables and autostart line 10
  basic.name = "boot";
  basic.type = 'B';
  basic.start = 300;
  basic.length = 280;
  basic.data = Pattern(300, 1);
  basic.data.insert(basic.data.end(), {0x80, 0xAA, 10, 0});
  TrdosFile code;  // a code file with bytes behind its length in the last sector
  code.name = "A/B*C";
  code.type = 'C';
  code.start = 32768;
  code.length = 700;
  code.data = Pattern(768, 2);
  TrdosFile twin = code;  // the same name once more
  twin.data = Pattern(500, 3);
  twin.length = 500;
  TrdosFile odd;
  odd.rawName = {'h', 'i', 0xA0, 0x7F, ' ', ' ', ' ', ' '};
  odd.type = 0x20;
  odd.start = 5;
  odd.length = 0;
  odd.data = Pattern(256, 4);
  WriteFile(dir_.File("fixture.scl"), SclBuilder().Add(basic).Add(code).Add(twin).Add(odd).Build());

  const std::vector<std::vector<std::string>> cases = {
      {},
      {"FileNameNumbering=0"},
      {"FileNameNumbering=1"},
      {"QuorbCompatible=1"},
      {"QuorbCompatible=1", "FileNameNumbering=0"},
      {"SmartLenDetect=0", "ExtendedExtension=1"},
      {"ExtractHobeta=1", "FileNameNumbering=0"},
  };
  for (const std::vector<std::string>& settings : cases) {
    SCOPED_TRACE(testing::PrintToString(settings));
    RoundTrip(Installation(settings, settings), dir_.File("fixture.scl"), false);
  }
}

// A chain of large-file parts is listed once more as one joined file; only the parts are files.
TEST_F(Convert, LeavesOutTheJoinedFileOfALargeFileChain) {
  TrdosFile first;
  first.name = "big";
  first.type = 'C';
  first.length = 65280;
  first.data = Pattern(65280, 5);
  TrdosFile second = first;
  second.type = '0';
  second.length = 1000;
  second.data = Pattern(1000, 6);
  WriteFile(dir_.File("fixture.scl"), SclBuilder().Add(first).Add(second).Build());
  RoundTrip(Installation({}, {}), dir_.File("fixture.scl"), true);
}

// The files are handed over where they lie in the source; only a last sector that the
// archive's end cuts short is copied, and what is missing of it becomes zeros.
TEST_F(Convert, ASourceCutShortInItsLastSectorGivesZerosBehindItsEnd) {
  const TrdosFile first{.name = "first", .type = 'C', .length = 512, .data = Pattern(512, 3)};
  const TrdosFile last{.name = "last", .type = 'C', .length = 300, .data = Pattern(300, 4)};
  Bytes scl = SclBuilder().Add(first).Add(last).Build();
  // Behind the last file's 300 bytes only the 4 bytes that the reader takes for the checksum.
  const std::size_t catalogueEnd = 9 + 2 * 14;
  scl.resize(catalogueEnd + 512 + 300 + 4);
  const std::string source = dir_.File("cut.scl");
  const std::string target = dir_.File("cut.trd");
  WriteFile(source, scl);
  const HostRun run = Installation({}, {}).Run({"convert", source, target});
  if (StampsLost(run)) return;
  ASSERT_EQ(run.code, 0) << run.err;
  const std::vector<Stored> files = TrdFiles(ReadFile(target));
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].sectors, first.data);
  Bytes expected = last.data;
  expected.resize(512, 0);
  EXPECT_EQ(files[1].sectors, expected);
}

TEST_F(Convert, RefusesAndLeavesEverythingAsItWas) {
  const std::string scl = dir_.File("fixture.scl");
  TrdosFile one;
  one.name = "one";
  one.length = 3;
  one.data = {1, 2, 3};
  WriteFile(scl, SclBuilder().Add(one).Build());
  const std::string target = dir_.File("there.trd");
  const Bytes old = {'o', 'l', 'd'};
  WriteFile(target, old);
  SclBuilder tooMany;
  for (int i = 0; i < 129; ++i) tooMany.Add(one);
  WriteFile(dir_.File("many.scl"), tooMany.Build());

  const struct {
    std::vector<std::string> args;
    int code;
    std::string error;
  } cases[] = {
      {{"convert", scl, target}, 2, "exists; --force replaces it"},
      {{"convert", scl, dir_.File("there.scl")}, 2, "not .scl into .scl"},
      {{"convert", scl, dir_.File("there.hob")}, 2, "not .scl into .hob"},
      {{"convert", scl}, 2, "convert needs a target"},
      {{"--plugin", BuiltPlugin("Kavro"), "convert", scl, dir_.File("x.trd")}, 2, "--plugin does not apply"},
      {{"convert", "--force", dir_.File("missing.scl"), target}, E_EOPEN, "cannot open"},
      {{"convert", "--force", dir_.File("many.scl"), target}, E_TOO_MANY_FILES,
       "Pelmo error: TRD image cannot contain more than 128 files."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const HostRun run = RunHost(c.args);
    if (StampsLost(run)) continue;
    EXPECT_EQ(run.code, c.code) << run.err;
    EXPECT_TRUE(Contains(run.err, c.error));
    EXPECT_EQ(ReadFile(target), old);
    EXPECT_EQ(FolderNames(dir_.path()), (std::set<std::string>{"fixture.scl", "there.trd", "many.scl"}));
  }

  const Installation hobeta(kHobetaBoth, kHobetaBoth);
  const HostRun forced = hobeta.Run({"convert", "--force", scl, target});
  ASSERT_EQ(forced.code, 0) << forced.err;
  EXPECT_EQ(Descriptors(TrdFiles(ReadFile(target))), Descriptors(SclFiles(ReadFile(scl))));
  EXPECT_TRUE(Contains(forced.out, "1 file(s)"));
}

// Many archives in one run, each beside itself: a failed one is reported and the others go on.
TEST_F(Convert, BatchConvertsEachBesideItselfAndGoesOnPastFailures) {
  TrdosFile one;
  one.name = "one";
  one.length = 300;
  one.data = Pattern(300, 7);
  TrdosFile two = one;
  two.name = "two";
  two.data = Pattern(600, 8);
  two.length = 600;
  const Bytes first = SclBuilder().Add(one).Build();
  const Bytes second = SclBuilder().Add(one).Add(two).Build();
  WriteFile(dir_.File("a.scl"), first);
  WriteFile(dir_.File("b.SCL"), second);
  WriteFile(dir_.File("broken.scl"), Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 's', 'c', 'l', 0, 0, 0, 0});
  WriteFile(dir_.File("c.trd"), TrdBuilder().Add(one).Build());
  WriteFile(dir_.File("kept.trd"), Bytes{'o', 'l', 'd'});
  WriteFile(dir_.File("kept.scl"), first);

  const HostRun run = RunHost({"convert", "--to", "trd", dir_.File("a.scl"), dir_.File("broken.scl"),
                               dir_.File("c.trd"), dir_.File("kept.scl"), dir_.File("b.SCL")});
  EXPECT_EQ(run.code, E_UNKNOWN_FORMAT) << "the first failure's code: " << run.err;
  // The paths as the host writes them (on Windows with backslashes).
  EXPECT_TRUE(Contains(run.out, "1 file(s): ") && Contains(run.out, "a.scl -> ") && Contains(run.out, "a.trd\n"))
      << run.out;
  EXPECT_TRUE(Contains(run.out, "2 file(s): ") && Contains(run.out, "b.SCL -> ") && Contains(run.out, "b.trd\n"))
      << run.out;
  EXPECT_TRUE(Contains(run.err, "broken.scl")) << run.err;
  EXPECT_TRUE(Contains(run.err, "c.trd: not an .scl file")) << run.err;
  EXPECT_TRUE(Contains(run.err, "kept.trd exists; --force replaces it")) << run.err;
  EXPECT_TRUE(Contains(run.err, "3 of 5 file(s) not converted")) << run.err;
  EXPECT_EQ(Descriptors(TrdFiles(ReadFile(dir_.File("a.trd")))), Descriptors(SclFiles(first)));
  EXPECT_EQ(Descriptors(TrdFiles(ReadFile(dir_.File("b.trd")))), Descriptors(SclFiles(second)));
  EXPECT_EQ(ReadFile(dir_.File("kept.trd")), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(FolderNames(dir_.path()), (std::set<std::string>{"a.scl", "a.trd", "b.SCL", "b.trd", "broken.scl",
                                                             "c.trd", "kept.scl", "kept.trd"}));

  // --force replaces what is there; back the other way, every file comes back byte for byte.
  const HostRun forced = RunHost({"convert", "--to", "trd", "--force", dir_.File("kept.scl")});
  EXPECT_EQ(forced.code, 0) << forced.err;
  EXPECT_EQ(Descriptors(TrdFiles(ReadFile(dir_.File("kept.trd")))), Descriptors(SclFiles(first)));
  std::filesystem::remove(dir_.File("a.scl"));
  const HostRun back = RunHost({"convert", "--to", "scl", dir_.File("a.trd")});
  EXPECT_EQ(back.code, 0) << back.err;
  EXPECT_EQ(ReadFile(dir_.File("a.scl")), first);

  for (const std::vector<std::string>& args : {std::vector<std::string>{"convert", "--to", "hob", dir_.File("a.scl")},
                                               std::vector<std::string>{"convert", "--to"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    const HostRun refused = RunHost(args);
    EXPECT_EQ(refused.code, 2) << refused.err;
  }
}

#if !defined(_WIN32)
// An SCL of one three-byte file, for the cases where only the target's fate matters.
Bytes OneFileScl() {
  TrdosFile one;
  one.name = "one";
  one.length = 3;
  one.data = {1, 2, 3};
  return SclBuilder().Add(one).Build();
}

// A target replaced with --force keeps what the user set on it, and a link to it stays a link,
// as with every writer; nothing of the conversion ever lies in a folder.
TEST_F(Convert, ForcedTargetKeepsLinkModeOwnerAndAttributes) {
  const Bytes scl = OneFileScl();
  WriteFile(dir_.File("fixture.scl"), scl);
  std::filesystem::create_directory(dir_.File("real"));
  const std::string target = dir_.File("real/there.trd");
  const std::string link = dir_.File("there.trd");
  WriteFile(target, Bytes{'o', 'l', 'd'});
  std::filesystem::create_symlink(target, link);
  ASSERT_EQ(chown(target.c_str(), 1234, 2345), 0);
  ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  ASSERT_EQ(setxattr(target.c_str(), "user.note", "kept", 4, 0), 0);

  const HostRun run = RunHost({"convert", "--force", dir_.File("fixture.scl"), link});
  ASSERT_EQ(run.code, 0) << run.err;

  struct stat linkInfo;
  ASSERT_EQ(lstat(link.c_str(), &linkInfo), 0);
  EXPECT_TRUE(S_ISLNK(linkInfo.st_mode)) << "the link became a file";
  EXPECT_EQ(Descriptors(TrdFiles(ReadFile(target))), Descriptors(SclFiles(scl)));
  struct stat after;
  ASSERT_EQ(stat(target.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0600u);
  EXPECT_EQ(after.st_uid, 1234u);
  EXPECT_EQ(after.st_gid, 2345u);
  char value[16] = {};
  EXPECT_EQ(getxattr(target.c_str(), "user.note", value, sizeof value), 4);
  EXPECT_EQ(std::string(value), "kept");
  EXPECT_EQ(FolderNames(dir_.path()), (std::set<std::string>{"fixture.scl", "real", "there.trd"}));
  EXPECT_EQ(FolderNames(dir_.File("real")), std::set<std::string>{"there.trd"});
}

// The files are packed while the reader still holds the source, so a target that is the source
// itself under another name is refused as a file in use, and the source stays as it was.
TEST_F(Convert, RefusesATargetThatIsTheSourceUnderAnotherName) {
  const Bytes scl = OneFileScl();
  const std::string source = dir_.File("self.scl");
  const std::string link = dir_.File("self.trd");
  WriteFile(source, scl);
  std::filesystem::create_symlink(source, link);

  const HostRun run = RunHost({"convert", "--force", source, link});
  EXPECT_EQ(run.code, E_EOPEN) << run.err;
  EXPECT_TRUE(Contains(run.err, "packing the files of")) << run.err;
  EXPECT_EQ(ReadFile(source), scl);
  EXPECT_EQ(FolderNames(dir_.path()), (std::set<std::string>{"self.scl", "self.trd"}));
}
#endif

}  // namespace WCX_UNITY_ID
}  // namespace
}  // namespace e2e
