// What a replacement of the archive keeps, and what two writers on one archive may not lose.
#include <gtest/gtest.h>

#include "common/leftover_mark_cases.h"
#include "common/replacement_cases.h"

namespace {
namespace WCX_UNITY_ID {

using namespace testing_support;

Bytes OldArchive() { return LoaderAndCode<SclBuilder>().Build(); }

int FileCount(const Bytes& archive) {
  if (archive.size() < 8 + 1) return -1;
  return archive[8];
}

const ContainerKind kKind{".scl", OldArchive, FileCount, true};

REPLACEMENT_TESTS(SclReplacement, kKind)

#if !defined(_WIN32)
TEST(SclReplacement, TemporaryFileIsMarkedUntilItIsTheArchive) { CheckMarkUntilCommit(kKind); }
TEST(SclReplacement, TemporaryFileIsMarkedWheneverItIsSeen) { CheckMarkWheneverTheTemporaryIsSeen(kKind); }
#endif

}  // namespace WCX_UNITY_ID
}  // namespace
