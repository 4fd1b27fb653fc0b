// Kernels and file systems without copy_file_range (or that refuse it for a pair of files):
// the old files' sectors and extracted files then go through memory, with the same outcome.
// This binary's own copy_file_range answers as such a kernel does while kernelLacksCopy is set,
// and passes the call on otherwise.
#if !defined(_WIN32)

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/syscall.h>
#include <unistd.h>

#include "common/pack_util.h"
#include "common/plugin_test_util.h"
#include "common/sample_walk.h"

namespace {
namespace WCX_UNITY_ID {

int kernelLacksCopy = 0;  // the errno the call fails with; 0: the real call
int refusedCopies = 0;

}  // namespace WCX_UNITY_ID
}  // namespace

extern "C" ssize_t copy_file_range(int in, __off64_t* inOffset, int out, __off64_t* outOffset, size_t length,
                                   unsigned int flags) {
  if (WCX_UNITY_ID::kernelLacksCopy != 0) {
    ++WCX_UNITY_ID::refusedCopies;
    errno = WCX_UNITY_ID::kernelLacksCopy;
    return -1;
  }
  return syscall(SYS_copy_file_range, in, inOffset, out, outOffset, length, flags);
}

namespace {
namespace WCX_UNITY_ID {

using namespace testing_support;

Bytes OldArchive() {
  SclBuilder b = LoaderAndCode<SclBuilder>();
  b.Add({.name = "TAIL", .type = 'C', .start = 0, .length = 3000, .data = Pattern(3000, 8)});
  return b.Build();
}

struct Outcome {
  Bytes packed;
  Bytes deleted;
  std::vector<WalkedEntry> walked;
};

Outcome AddDeleteAndExtract() {
  Outcome o;
  TempDir dir;
  const std::string archive = dir.File("a.scl");
  WriteFile(archive, OldArchive());
  WriteFile(dir.File("x.C"), Pattern(5000, 2));
  EXPECT_EQ(Pack(archive, dir.path(), {"x.C"}).code, 0);
  o.packed = ReadFile(archive);
  EXPECT_EQ(DeleteNames(archive, {"000!   boot.B"}), 0);
  o.deleted = ReadFile(archive);
  int openResult = -1;
  o.walked = TestAndExtractAll(archive, &openResult);
  EXPECT_EQ(openResult, 0);
  return o;
}

TEST(SclCopyFallback, WithoutCopyFileRangeTheOutcomeIsTheSame) {
  const Outcome expected = AddDeleteAndExtract();
  ASSERT_EQ(expected.walked.size(), 3u);
  for (const int error : {ENOSYS, EXDEV, EOPNOTSUPP, EINVAL}) {
    SCOPED_TRACE(error);
    kernelLacksCopy = error;
    refusedCopies = 0;
    const Outcome got = AddDeleteAndExtract();
    kernelLacksCopy = 0;
    EXPECT_GT(refusedCopies, 0) << "the writers no longer copy inside the OS: this test tests nothing";
    EXPECT_EQ(got.packed, expected.packed);
    EXPECT_EQ(got.deleted, expected.deleted);
    ASSERT_EQ(got.walked.size(), expected.walked.size());
    for (std::size_t i = 0; i < got.walked.size(); ++i) {
      EXPECT_EQ(got.walked[i].extractCode, 0) << got.walked[i].name;
      EXPECT_TRUE(got.walked[i].extracted == expected.walked[i].extracted) << got.walked[i].name;
    }
  }
}

}  // namespace WCX_UNITY_ID
}  // namespace

#endif
