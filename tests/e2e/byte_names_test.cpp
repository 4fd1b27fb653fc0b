// File names that are not UTF-8, through the built wcxhost and plug-ins: on Linux a name is
// bytes, and every name must reach exactly the file it names, never the file that the name's
// U+FFFD form would name. Beside each such file lies that other file, which must stay as it is.
#include <string>
#include <vector>

#include "common/pack_util.h"
#include "e2e/e2e_support.h"

namespace e2e {
namespace {
namespace WCX_UNITY_ID {

#if !defined(_WIN32)

using testing_support::FileExists;
using testing_support::FolderNames;
using testing_support::ReadFile;
using testing_support::WriteFile;

// What a lossy conversion makes of the byte 0xE9.
const std::string kReplaced = "\xEF\xBF\xBD";

struct Kind {
  const char* extension;
};

class ByteNames : public testing::TestWithParam<Kind> {
 protected:
  std::string Ext() const { return GetParam().extension; }
  TempDir dir_;
};

TEST_P(ByteNames, PackMovesExactlyTheNamedSource) {
  const std::string archive = dir_.File("t" + Ext());
  const std::string source = dir_.File("caf\xE9.C");
  const std::string other = dir_.File("caf" + kReplaced + ".C");
  WriteFile(source, Pattern(300, 1));
  WriteFile(other, Pattern(500, 2));
  const HostRun pack = RunHost({"pack", "--move", archive, source});
  ASSERT_EQ(pack.code, 0) << pack.err;
  EXPECT_FALSE(FileExists(source)) << "the packed source was not deleted";
  ASSERT_TRUE(FileExists(other)) << "another file was deleted";
  EXPECT_EQ(ReadFile(other), Pattern(500, 2));
  // A high byte of a packed name is "?" in the TR-DOS name, as for "caf\u00E9.C" in UTF-8.
  const std::vector<Entry> listed = ListedEntries(RunHost({"list", archive}).out);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "000!   caf#3F.C");
  const std::string out = dir_.File("out\xE9");
  const HostRun extract = RunHost({"extract", "-d", out, archive});
  ASSERT_EQ(extract.code, 0) << extract.err;
  EXPECT_EQ(ReadFile(out + "/000!   caf#3F.C"), Pattern(300, 1));
  EXPECT_FALSE(FileExists(dir_.File("out" + kReplaced)));
}

TEST_P(ByteNames, DeleteChangesExactlyTheNamedArchive) {
  const std::string archive = dir_.File("arc\xE9" + Ext());
  const std::string other = dir_.File("arc" + kReplaced + Ext());
  WriteFile(dir_.File("x.C"), Pattern(300, 1));
  WriteFile(dir_.File("y.C"), Pattern(200, 3));
  ASSERT_EQ(RunHost({"pack", archive, dir_.File("x.C"), dir_.File("y.C")}).code, 0);
  ASSERT_TRUE(FileExists(archive));
  WriteFile(other, ReadFile(archive));
  const Bytes before = ReadFile(archive);
  const HostRun del = RunHost({"delete", archive, "000!   x.C"});
  ASSERT_EQ(del.code, 0) << del.err;
  EXPECT_NE(ReadFile(archive), before);
  EXPECT_EQ(ReadFile(other), before) << "another archive was changed";
  const std::vector<Entry> listed = ListedEntries(RunHost({"list", archive}).out);
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(listed.back().name, Ext() == ".scl" ? "000!   y.C" : "001!   y.C");
}

TEST_P(ByteNames, PackCreatesExactlyTheNamedArchive) {
  WriteFile(dir_.File("x.C"), Pattern(300, 1));
  const std::string archive = dir_.File("new\xE9" + Ext());
  const HostRun pack = RunHost({"pack", archive, dir_.File("x.C")});
  ASSERT_EQ(pack.code, 0) << pack.err;
  EXPECT_EQ(FolderNames(dir_.path()), (std::vector<std::string>{"new\xE9" + Ext(), "x.C"}));
  EXPECT_EQ(ListedEntries(RunHost({"list", archive}).out).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ByteNames, testing::Values(Kind{".scl"}, Kind{".trd"}),
                         [](const testing::TestParamInfo<Kind>& info) {
                           return std::string(info.param.extension + 1);
                         });

// A name given by a host in UTF-16 with a surrogate that stands for no byte cannot name a file
// exactly: the plug-in refuses it and touches nothing, never packing into the U+FFFD form.
TEST(ByteNamesFromAHost, UnpairedSurrogateInAnArchiveNameIsRefused) {
  TempDir dir;
  WriteFile(dir.File("x.C"), Pattern(300, 1));
  wcxhost::PluginLibrary plugin;
  std::string error;
  ASSERT_TRUE(plugin.Load(BuiltPlugin("Kavro"), &error)) << error;
  std::u16string archive = plat::Utf8ToUtf16(dir.File("bad"));
  archive.push_back(static_cast<char16_t>(0xD800));
  archive += u".scl";
  std::u16string folder = plat::Utf8ToUtf16(dir.path() + "/");
  std::u16string list = u"x.C";
  list.push_back(0);
  list.push_back(0);
  const int code = plugin.packFiles(archive.data(), nullptr, folder.data(), list.data(), 0);
  wcxhost::PluginLibrary::ReportBoxes();
  EXPECT_NE(code, 0);
  EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"x.C"});
}

#endif

}  // namespace WCX_UNITY_ID
}  // namespace
}  // namespace e2e
