// FileOpen looks at a path before it opens it, and another program may put a pipe or a device
// there in between: what the opened handle names decides. The swap is made with this binary's
// own stat, which, for the one path armed, answers as if nothing were there at the look.
#if defined(__linux__) && defined(__x86_64__)

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "common/image_builder.h"
#include "platform/platform.h"

namespace {
namespace WCX_UNITY_ID {

const char* absentAtTheLook = nullptr;

}  // namespace WCX_UNITY_ID
}  // namespace

// The platform layer is built with 64-bit file offsets, so its stat is stat64.
extern "C" int stat64(const char* path, struct stat64* info) {
  if (WCX_UNITY_ID::absentAtTheLook != nullptr && std::strcmp(path, WCX_UNITY_ID::absentAtTheLook) == 0) {
    errno = ENOENT;
    return -1;
  }
  return fstatat64(AT_FDCWD, path, info, 0);
}

namespace {
namespace WCX_UNITY_ID {

TEST(FileOpenSwapTest, APipePutThereAfterTheLookIsRefused) {
  testing_support::TempDir dir;
  const std::string pipe = dir.File("pipe");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const std::u16string path = testing_support::HostPath(pipe);
  for (const int disposition : {plat::kOpenExisting, plat::kOpenAlways}) {
    SCOPED_TRACE(disposition);
    absentAtTheLook = pipe.c_str();
    plat::Handle handle = plat::kNoHandle;
    plat::SetLastError(0);
    const bool opened = plat::FileOpen(path.c_str(), false, disposition, false, &handle, nullptr);
    const std::uint32_t error = plat::LastError();
    absentAtTheLook = nullptr;
    if (opened) plat::FileClose(handle);
    EXPECT_FALSE(opened) << "a pipe was opened as a file";
    EXPECT_EQ(error, plat::kErrorBadFileType);
  }
  struct stat info;
  ASSERT_EQ(lstat(pipe.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "the pipe is still there";
}

}  // namespace WCX_UNITY_ID
}  // namespace

#endif
