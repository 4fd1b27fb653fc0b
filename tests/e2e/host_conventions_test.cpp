// What the file managers ask of a plug-in beyond the basic calls, through the built plug-ins:
// opening by content, progress and Cancel, work on several threads at once.
#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "common/box_watch.h"
#include "e2e/e2e_support.h"

namespace e2e {
namespace {
namespace WCX_UNITY_ID {

using testing_support::ReadFile;
using testing_support::SclBuilder;
using testing_support::TrdBuilder;
using testing_support::WriteFile;

namespace fs = std::filesystem;

TrdosFile Code(const std::string& name, std::uint16_t length, std::uint8_t seed) {
  TrdosFile f;
  f.name = name;
  f.type = 'C';
  f.start = 32768;
  f.length = length;
  f.data = Pattern(length, seed);
  return f;
}

Bytes SclOf(const std::vector<TrdosFile>& files) {
  SclBuilder b;
  for (const TrdosFile& f : files) b.Add(f);
  return b.Build();
}

Bytes TrdOf(const std::vector<TrdosFile>& files) {
  TrdBuilder b;
  for (const TrdosFile& f : files) b.Add(f);
  return b.Build();
}

struct Kind {
  const char* word;
  const char* extension;
};
void PrintTo(const Kind& k, std::ostream* os) { *os << k.word; }

class HostConventions : public testing::TestWithParam<Kind> {
 protected:
  void SetUp() override { ASSERT_TRUE(plugin_.ok()) << plugin_.error(); }
  bool Kavro() const { return std::string(GetParam().word) == "Kavro"; }
  Bytes Build(const std::vector<TrdosFile>& files) const { return Kavro() ? SclOf(files) : TrdOf(files); }
  std::string Write(const std::string& name, const Bytes& bytes) const {
    const std::string path = dir_.File(name);
    WriteFile(path, bytes);
    return path;
  }

  TempDir dir_;
  Plugin plugin_{BuiltPlugin(GetParam().word)};
};

// --- opening by content -------------------------------------------------------------------

TEST_P(HostConventions, AnswersByContentForItsOwnKindOnly) {
  const std::vector<TrdosFile> files = {Code("one", 700, 1), Code("two", 300, 2)};
  const Bytes scl = SclOf(files);
  const Bytes trd = TrdOf(files);
  Bytes cutTrd(trd.begin(), trd.begin() + 2304 + 256);
  Bytes cutScl(scl.begin(), scl.end() - 100);
  Bytes longerScl = scl;
  longerScl.push_back(0);
  Bytes random(9000);
  std::uint32_t x = 12345;
  for (auto& b : random) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  const std::string prose = "SINCLAIR ZX Spectrum: a list of games worth keeping\n" + std::string(4000, 'a');
  fs::create_directories(dir_.File("folder.scl"));
  const struct {
    const char* label;
    std::string path;
    int kavro;
    int pelmo;
  } cases[] = {
      {"scl named .dat", Write("game.dat", scl), 1, 0},
      {"trd without extension", Write("disk", trd), 0, 1},
      {"trd cut short", Write("cut", cutTrd), 0, 1},
      {"scl cut short", Write("cutscl", cutScl), 0, 0},
      {"scl with a byte more", Write("longer", longerScl), 0, 0},
      {"empty file", Write("empty", {}), 0, 0},
      {"random bytes", Write("random.bin", random), 0, 0},
      {"text beginning SINCLAIR", Write("notes.txt", Bytes(prose.begin(), prose.end())), 0, 0},
      {"a folder", dir_.File("folder.scl"), 0, 0},
      {"a missing file", dir_.File("missing.scl"), 0, 0},
  };
  auto wide = reinterpret_cast<CanYouHandleThisFileWProc>(plugin_.Symbol("CanYouHandleThisFileW"));
  auto narrow = reinterpret_cast<CanYouHandleThisFileProc>(plugin_.Symbol("CanYouHandleThisFile"));
  ASSERT_NE(wide, nullptr);
  ASSERT_NE(narrow, nullptr);
  ASSERT_NE(plugin_.getPackerCaps() & PK_CAPS_BY_CONTENT, 0);
  testing_support::BoxWatch boxes;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const int expected = Kavro() ? c.kavro : c.pelmo;
    const std::u16string name = HostText(c.path);
    EXPECT_EQ(wide(name.c_str()), expected);
    const std::string native = plat::NativePath(c.path);
    EXPECT_EQ(narrow(native.c_str()), expected);
    // What the plug-in claims, it opens.
    if (expected == 1) {
      int openResult = -1;
      void* session = plugin_.Open(c.path, PK_OM_LIST, &openResult);
      EXPECT_NE(session, nullptr);
      if (session) plugin_.closeArchive(session);
    }
  }
  EXPECT_TRUE(boxes.Take().empty());
}

// --- one refusal, one box -----------------------------------------------------------------

// Packing into or deleting from an SCL archive whose checksum is wrong: the refusal is the only
// box, as with every other refusal (the writers' test before the change used to show the
// checksum box first), and the archive stays as it was.
TEST(OneBoxPerRefusal, AWrongSclChecksumIsRefusedInOneBox) {
  Plugin plugin(BuiltPlugin("Kavro"));
  ASSERT_TRUE(plugin.ok()) << plugin.error();
  const TempDir dir;
  Bytes damaged = SclOf({Code("one", 700, 1), Code("two", 300, 2)});
  damaged[200] ^= 0xFF;
  const std::string archive = dir.File("a.scl");
  WriteFile(archive, damaged);
  WriteFile(dir.File("x.C"), Pattern(100, 3));
  std::u16string path = HostText(archive);
  std::u16string source = HostText(dir.path() + "/");
  std::u16string addList = u"x.C";
  addList += u'\0';
  addList += u'\0';
  std::u16string deleteList = u"000!   one.C";
  deleteList += u'\0';
  deleteList += u'\0';
  const struct {
    const char* label;
    std::function<int()> call;
  } cases[] = {
      {"pack", [&] { return plugin.packFiles(path.data(), nullptr, source.data(), addList.data(), 0); }},
      {"delete", [&] { return plugin.deleteFiles(path.data(), deleteList.data()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing_support::BoxWatch boxes;
    EXPECT_EQ(c.call(), E_BAD_ARCHIVE);
    const std::vector<plat::CapturedBox> shown = boxes.Take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Kavro error");
    EXPECT_EQ(shown[0].text, "SCL archive is corrupted or protected and cannot be modified.");
    EXPECT_EQ(ReadFile(archive), damaged);
  }
}

// --- progress and Cancel ------------------------------------------------------------------

// What the host's progress callback heard; the callback answers "go on" until cancelAfter calls.
struct Heard {
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<int> calls{0};
  std::atomic<int> narrowCalls{0};
  std::atomic<int> percentCalls{0};
  std::atomic<int> zeroCalls{0};  // a size of 0 is no value of the interface
  int cancelAfter = -1;  // never
};
Heard g_heard;

int Answer(int size) {
  const int call = ++g_heard.calls;
  if (size > 0) g_heard.bytes += static_cast<std::uint64_t>(size);
  if (size <= -1 && size >= -100) ++g_heard.percentCalls;
  if (size == 0) ++g_heard.zeroCalls;
  return g_heard.cancelAfter >= 0 && call > g_heard.cancelAfter ? 0 : 1;
}
int WCX_CALL WideProgress(WcxChar*, int size) { return Answer(size); }
int WCX_CALL NarrowProgress(char*, int size) {
  ++g_heard.narrowCalls;
  return Answer(size);
}

void ResetHeard(int cancelAfter) {
  g_heard.bytes = 0;
  g_heard.calls = 0;
  g_heard.narrowCalls = 0;
  g_heard.percentCalls = 0;
  g_heard.zeroCalls = 0;
  g_heard.cancelAfter = cancelAfter;
}

void* const kNextWriter = reinterpret_cast<void*>(static_cast<std::intptr_t>(-1));

class Progress : public HostConventions {
 protected:
  void SetUp() override {
    HostConventions::SetUp();
    setWide_ = reinterpret_cast<SetProcessDataProcWProc>(plugin_.Symbol("SetProcessDataProcW"));
    setNarrow_ = reinterpret_cast<SetProcessDataProcProc>(plugin_.Symbol("SetProcessDataProc"));
    ASSERT_NE(setWide_, nullptr);
    ASSERT_NE(setNarrow_, nullptr);
    ResetHeard(-1);
  }
  void TearDown() override {
    setWide_(kNextWriter, nullptr);
    setNarrow_(kNextWriter, nullptr);
  }
  // Files large enough for several reports each.
  std::vector<TrdosFile> Files() const { return {Code("big", 60000, 1), Code("small", 900, 2), Code("mid", 30000, 3)}; }

  SetProcessDataProcWProc setWide_ = nullptr;
  SetProcessDataProcProc setNarrow_ = nullptr;
};

// Extraction and test report the bytes they process, through the wide callback only when both
// are set; a null callback changes nothing.
TEST_P(Progress, ExtractionAndTestReportTheirBytes) {
  const std::string archive = Write(std::string("a") + GetParam().extension, Build(Files()));
  for (const int operation : {PK_EXTRACT, PK_TEST}) {
    SCOPED_TRACE(operation);
    ResetHeard(-1);
    const TempDir out;
    int openResult = -1;
    void* session = plugin_.Open(archive, PK_OM_EXTRACT, &openResult);
    ASSERT_NE(session, nullptr);
    setNarrow_(session, reinterpret_cast<ProcessDataProc>(&NarrowProgress));
    setWide_(session, reinterpret_cast<ProcessDataProcW>(&WideProgress));
    std::uint64_t total = 0;
    int files = 0;
    tHeaderDataExW header{};
    while (plugin_.readHeader(session, &header) == 0) {
      total += SizeOf(header);
      ++files;
      std::u16string target = HostText(out.File(NameOf(header)));
      ASSERT_EQ(plugin_.processFile(session, operation, nullptr, operation == PK_EXTRACT ? target.data() : nullptr), 0);
    }
    EXPECT_EQ(plugin_.closeArchive(session), 0);
    EXPECT_EQ(g_heard.narrowCalls.load(), 0) << "both callbacks set: the wide one only";
    EXPECT_GE(g_heard.calls.load(), files);
    if (operation == PK_EXTRACT) {
      EXPECT_EQ(g_heard.bytes.load(), total);
    } else {
      // A test reads at least every byte it lists (Kavro checks whole sectors).
      EXPECT_GE(g_heard.bytes.load(), total);
    }
  }
  // Only the 8-bit callback: that one hears.
  ResetHeard(-1);
  int openResult = -1;
  void* session = plugin_.Open(archive, PK_OM_EXTRACT, &openResult);
  ASSERT_NE(session, nullptr);
  setNarrow_(session, reinterpret_cast<ProcessDataProc>(&NarrowProgress));
  tHeaderDataExW header{};
  ASSERT_EQ(plugin_.readHeader(session, &header), 0);
  EXPECT_EQ(plugin_.processFile(session, PK_TEST, nullptr, nullptr), 0);
  EXPECT_GT(g_heard.narrowCalls.load(), 0);
  // Set back to null: nothing is heard, and everything works.
  setNarrow_(session, nullptr);
  const int before = g_heard.calls.load();
  ASSERT_EQ(plugin_.readHeader(session, &header), 0);
  EXPECT_EQ(plugin_.processFile(session, PK_TEST, nullptr, nullptr), 0);
  EXPECT_EQ(g_heard.calls.load(), before);
  plugin_.closeArchive(session);
}

// Cancel while a file is extracted: E_EABORTED, and no partial file; an existing file that was
// to be replaced stays as it was.
TEST_P(Progress, CancelledExtractionLeavesNoPartialFile) {
  const std::string archive = Write(std::string("a") + GetParam().extension, Build(Files()));
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing);
    const TempDir out;
    int openResult = -1;
    void* session = plugin_.Open(archive, PK_OM_EXTRACT, &openResult);
    ASSERT_NE(session, nullptr);
    setWide_(session, reinterpret_cast<ProcessDataProcW>(&WideProgress));
    tHeaderDataExW header{};
    ASSERT_EQ(plugin_.readHeader(session, &header), 0);
    const std::string target = out.File(NameOf(header));
    const Bytes old(100, 'o');
    if (existing) WriteFile(target, old);
    ResetHeard(0);  // the first report is answered with Cancel
    std::u16string name = HostText(target);
    EXPECT_EQ(plugin_.processFile(session, PK_EXTRACT, nullptr, name.data()), E_EABORTED);
    EXPECT_EQ(fs::exists(target), existing);
    if (existing) {
      EXPECT_EQ(ReadFile(target), old);
    }
    std::size_t left = 0;
    for (const auto& entry : fs::directory_iterator(out.path())) left += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(left, existing ? 1u : 0u);
    plugin_.closeArchive(session);
  }
}

// Packing and deleting take the callbacks set with the handle -1; a Cancel at any of their
// reports leaves the archive byte for byte as it was, with no temporary file beside it.
TEST_P(Progress, CancelledPackAndDeleteLeaveTheArchiveAsItWas) {
  const std::string folder = dir_.File("sources");
  fs::create_directories(folder);
  WriteFile(folder + "/new1.C", Pattern(20000, 7));
  WriteFile(folder + "/new2.C", Pattern(9000, 8));
  // An empty file has no bytes to report, yet the user may cancel while it is packed.
  WriteFile(folder + "/empty.C", Bytes());
  std::u16string addList = u"new1.C";
  addList += u'\0';
  addList += u"new2.C";
  addList += u'\0';
  addList += u"empty.C";
  addList += u'\0';
  addList += u'\0';
  std::u16string source = HostText(folder + "/");
  const std::string archive = Write(std::string("a") + GetParam().extension, Build(Files()));
  const Bytes before = ReadFile(archive);
  std::u16string path = HostText(archive);
  std::u16string deleteList = u"001!   small.C";
  deleteList += u'\0';
  deleteList += u'\0';

  // First how often each reports, then a Cancel at each of those reports in turn.
  setWide_(kNextWriter, reinterpret_cast<ProcessDataProcW>(&WideProgress));
  setNarrow_(kNextWriter, reinterpret_cast<ProcessDataProc>(&NarrowProgress));
  const std::string copy = dir_.File(std::string("copy") + GetParam().extension);
  WriteFile(copy, before);
  std::u16string copyPath = HostText(copy);
  ResetHeard(-1);
  ASSERT_EQ(plugin_.packFiles(copyPath.data(), nullptr, source.data(), addList.data(), 0), 0);
  const int packReports = g_heard.calls.load();
  EXPECT_GE(packReports, 2) << "at least once per file";
  EXPECT_EQ(g_heard.narrowCalls.load(), 0);
  EXPECT_EQ(g_heard.bytes.load(), (79u + 36u) * 256u) << "the sectors of the sources";
  EXPECT_EQ(g_heard.zeroCalls.load(), 0) << "a report of 0 bytes";
  WriteFile(copy, before);
  ResetHeard(-1);
  ASSERT_EQ(plugin_.deleteFiles(copyPath.data(), deleteList.data()), 0);
  const int deleteReports = g_heard.calls.load();
  EXPECT_GE(deleteReports, 1);
  EXPECT_EQ(g_heard.zeroCalls.load(), 0) << "0 % sent as 0, which is no value of the interface";

  for (int cancelAt = 0; cancelAt < packReports; ++cancelAt) {
    SCOPED_TRACE("pack, Cancel at report " + std::to_string(cancelAt + 1));
    ResetHeard(cancelAt);
    EXPECT_EQ(plugin_.packFiles(path.data(), nullptr, source.data(), addList.data(), PK_PACK_MOVE_FILES), E_EABORTED);
    EXPECT_EQ(ReadFile(archive), before);
    EXPECT_TRUE(fs::exists(folder + "/new1.C")) << "a cancelled move keeps its sources";
  }
  for (int cancelAt = 0; cancelAt < deleteReports; ++cancelAt) {
    SCOPED_TRACE("delete, Cancel at report " + std::to_string(cancelAt + 1));
    ResetHeard(cancelAt);
    const int code = plugin_.deleteFiles(path.data(), deleteList.data());
    if (cancelAt == 0 || code == E_EABORTED) {
      EXPECT_EQ(code, E_EABORTED);
      EXPECT_EQ(ReadFile(archive), before);
    } else {
      // A report made once the change is on the disk cannot undo it: it only informs.
      EXPECT_EQ(code, 0);
      WriteFile(archive, before);
    }
  }
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir_.path())) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 2u) << "the archive and its copy, no temporary file";
}

INSTANTIATE_TEST_SUITE_P(Plugins, HostConventions, testing::Values(Kind{"Kavro", ".scl"}, Kind{"Pelmo", ".trd"}),
                         [](const auto& info) { return std::string(info.param.word); });
INSTANTIATE_TEST_SUITE_P(Plugins, Progress, testing::Values(Kind{"Kavro", ".scl"}, Kind{"Pelmo", ".trd"}),
                         [](const auto& info) { return std::string(info.param.word); });

}  // namespace WCX_UNITY_ID
}  // namespace
}  // namespace e2e
