// What a user's folder may hold besides regular files, and how many of them: the built plug-ins
// refuse a folder, device, pipe or socket at once, as a source or as the archive, and pack as
// many sources as an archive holds under a small limit of open files.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/box_watch.h"
#include "e2e/e2e_support.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace e2e {
namespace {
namespace WCX_UNITY_ID {

namespace fs = std::filesystem;
using testing_support::BoxWatch;
using testing_support::FileExists;
using testing_support::ReadFile;
using testing_support::WriteFile;

const char kSourceRefused[] = "Only regular files can be packed, not folders, devices or pipes.";
const char kArchiveRefused[] = "Only a regular file can be opened as an archive, not a folder, device or pipe.";

// How long a call may take before it counts as waiting for something that never comes.
constexpr auto kPatience = std::chrono::seconds(3);

enum class Kind { kFolder, kPipe, kDevice, kSocket };
enum class Role { kSource, kList, kPack, kDelete };

struct OddCase {
  const char* label;
  Kind kind;
  Role role;
  const char* product;
};

void PrintTo(const OddCase& c, std::ostream* out) { *out << c.label; }

const char* Extension(const OddCase& c) { return std::string(c.product) == "Kavro" ? ".scl" : ".trd"; }

// Puts the odd thing at path; false when this platform has none of the kind.
bool MakeOdd(Kind kind, const std::string& path) {
  switch (kind) {
    case Kind::kFolder:
      return fs::create_directory(path);
#if defined(_WIN32)
    default:
      return false;
#else
    case Kind::kPipe:
      return mkfifo(path.c_str(), 0644) == 0;
    case Kind::kDevice:
      // A link: the device is what an open meets, and nothing done to the path can reach it.
      return symlink("/dev/zero", path.c_str()) == 0;
    case Kind::kSocket: {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      if (path.size() >= sizeof address.sun_path) return false;
      std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      if (fd < 0) return false;
      const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
      close(fd);  // the socket's file stays
      return bound;
    }
#endif
  }
  return false;
}

// Gives a pipe a writer once a call has waited for one longer than it may, so that a call that
// waits comes back (and fails the test) instead of hanging it.
class PipeRelease {
 public:
  explicit PipeRelease(const std::string& path, bool pipe) {
    if (!pipe) return;
    thread_ = std::thread([this, path] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (done_.wait_for(lock, kPatience, [this] { return finished_; })) return;
#if !defined(_WIN32)
      writer_ = open(path.c_str(), O_RDWR | O_NONBLOCK);
#endif
    });
  }
  ~PipeRelease() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    done_.notify_all();
    if (thread_.joinable()) thread_.join();
#if !defined(_WIN32)
    if (writer_ >= 0) close(writer_);
#endif
  }
  PipeRelease(const PipeRelease&) = delete;
  PipeRelease& operator=(const PipeRelease&) = delete;

 private:
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  int writer_ = -1;
};

int PackThrough(const Plugin& plugin, const std::string& archive, const std::string& folder,
                const std::vector<std::string>& names, int flags) {
  auto pack = reinterpret_cast<PackFilesWProc>(plugin.Symbol("PackFilesW"));
  if (pack == nullptr) return -1;
  std::u16string packed = HostText(archive);
  std::u16string source = HostText(folder) + (kWindows ? u"\\" : u"/");
  std::u16string list;
  for (const std::string& name : names) list += plat::Utf8ToUtf16(name) + u'\0';
  list += u'\0';
  return pack(packed.data(), nullptr, source.data(), list.data(), flags);
}

int DeleteThrough(const Plugin& plugin, const std::string& archive, const std::string& name) {
  auto deleteFiles = reinterpret_cast<DeleteFilesWProc>(plugin.Symbol("DeleteFilesW"));
  if (deleteFiles == nullptr) return -1;
  std::u16string path = HostText(archive);
  std::u16string list = plat::Utf8ToUtf16(name) + u'\0' + u'\0';
  return deleteFiles(path.data(), list.data());
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class OddFiles : public ::testing::TestWithParam<OddCase> {};

// Refused at once with the box that says why, E_EOPEN to the host, and the folder exactly as it
// was: no archive made, no temporary file, no source moved.
TEST_P(OddFiles, AreRefusedAtOnceAndLeaveNothingBehind) {
  const OddCase& c = GetParam();
  const Plugin plugin(BuiltPlugin(c.product));
  ASSERT_TRUE(plugin.ok()) << plugin.error();
  TempDir dir;
  const std::string archive = dir.File(std::string("a") + Extension(c));
  const std::string odd = c.role == Role::kSource ? dir.File("odd.C") : archive;
  if (!MakeOdd(c.kind, odd)) GTEST_SKIP() << "cannot make this kind of file here";
  WriteFile(dir.File("x.C"), Pattern(300, 1));
  const std::vector<std::string> before = Names(dir.path());

  int code = -1;
  std::vector<plat::CapturedBox> boxes;
  const auto start = std::chrono::steady_clock::now();
  {
    PipeRelease release(odd, c.kind == Kind::kPipe);
    BoxWatch watch;
    switch (c.role) {
      case Role::kSource:
        code = PackThrough(plugin, archive, dir.path(), {"x.C", "odd.C"}, PK_PACK_MOVE_FILES);
        break;
      case Role::kList: {
        void* session = plugin.Open(archive, PK_OM_LIST, &code);
        if (session != nullptr) plugin.closeArchive(session);
        break;
      }
      case Role::kPack:
        code = PackThrough(plugin, archive, dir.path(), {"x.C"}, PK_PACK_MOVE_FILES);
        break;
      case Role::kDelete:
        code = DeleteThrough(plugin, archive, "000!   x.C");
        break;
    }
    boxes = watch.Take();
  }
  const auto took = std::chrono::steady_clock::now() - start;

  EXPECT_LT(took, kPatience) << "the call waited";
  EXPECT_EQ(code, E_EOPEN);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, c.role == Role::kSource ? kSourceRefused : kArchiveRefused);
  EXPECT_EQ(Names(dir.path()), before);
  EXPECT_EQ(ReadFile(dir.File("x.C")), Pattern(300, 1));
}

std::vector<OddCase> OddCases() {
  struct KindName {
    Kind kind;
    const char* name;
  };
  struct RoleName {
    Role role;
    const char* name;
  };
  const KindName kinds[] = {{Kind::kFolder, "Folder"}, {Kind::kPipe, "Pipe"}, {Kind::kDevice, "Device"},
                            {Kind::kSocket, "Socket"}};
  const RoleName roles[] = {{Role::kSource, "Source"}, {Role::kList, "ListedArchive"},
                            {Role::kPack, "PackedArchive"}, {Role::kDelete, "ArchiveToDeleteFrom"}};
  static std::vector<std::string> labels;  // the cases point into it for the whole run
  labels.clear();
  labels.reserve(2 * 4 * 4);
  std::vector<OddCase> cases;
  for (const char* product : {"Kavro", "Pelmo"}) {
    for (const KindName& k : kinds) {
      for (const RoleName& r : roles) {
        labels.push_back(std::string(product) + "_" + k.name + "As" + r.name);
        cases.push_back({labels.back().c_str(), k.kind, r.role, product});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(KindsAndRoles, OddFiles, ::testing::ValuesIn(OddCases()),
                         [](const ::testing::TestParamInfo<OddCase>& info) { return std::string(info.param.label); });

#if !defined(_WIN32)
// Every source of the largest archive is packed with no more than 64 files open at a time:
// a file manager may run with a small limit, and it is spent on its own files first.
struct LimitCase {
  const char* label;
  const char* extension;
  int files;
};

void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.label; }

class DescriptorLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(DescriptorLimit, EverySourceIsPackedWithSixtyFourFilesOpen) {
  if (WCX_BITS == 32) GTEST_SKIP() << "the 32-bit wcxhost runs only under qemu on these machines";
  const LimitCase& c = GetParam();
  TempDir dir;
  std::vector<std::string> args = {"-c", "ulimit -n 64 && exec \"$0\" \"$@\"", BuiltHost(), "pack",
                                   dir.File(std::string("a") + c.extension)};
  for (int i = 0; i < c.files; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d.C", i);
    WriteFile(dir.File(name), Pattern(300 + i, static_cast<std::uint8_t>(i)));
    args.push_back(dir.File(name));
  }
  const HostRun packed = RunHost(args, "sh");
  ASSERT_EQ(packed.code, 0) << packed.err;
  const HostRun listed = RunHost({"list", dir.File(std::string("a") + c.extension)});
  ASSERT_EQ(listed.code, 0) << listed.err;
  const std::vector<Entry> entries = ListedEntries(listed.out);
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(c.files));
  for (int i = 0; i < c.files; ++i) EXPECT_EQ(entries[i].size, static_cast<std::uint64_t>(300 + i)) << i;
}

INSTANTIATE_TEST_SUITE_P(LargestArchives, DescriptorLimit,
                         ::testing::Values(LimitCase{"Scl255", ".scl", 255}, LimitCase{"Trd128", ".trd", 128}),
                         [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.label); });
#endif

}  // namespace WCX_UNITY_ID
}  // namespace
}  // namespace e2e
