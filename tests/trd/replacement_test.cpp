// What a replacement of the archive keeps, and what two writers on one archive may not lose.
#include <gtest/gtest.h>

#include "common/leftover_mark_cases.h"
#include "common/replacement_cases.h"

namespace {
namespace WCX_UNITY_ID {

using namespace testing_support;

Bytes OldArchive() { return LoaderAndCode<TrdBuilder>().Build(); }

// Live catalogue entries: a deleted one keeps its slot with first byte 1.
int FileCount(const Bytes& archive) {
  if (archive.size() < 2048) return -1;
  int live = 0;
  for (std::size_t slot = 0; slot < 128 && archive[slot * 16] != 0; ++slot) {
    if (archive[slot * 16] != 1) ++live;
  }
  return live;
}

const ContainerKind kKind{".trd", OldArchive, FileCount, false};

REPLACEMENT_TESTS(TrdReplacement, kKind)

#if !defined(_WIN32)
TEST(TrdReplacement, TemporaryFileIsMarkedUntilItIsTheArchive) { CheckMarkUntilCommit(kKind); }
TEST(TrdReplacement, TemporaryFileIsMarkedWheneverItIsSeen) { CheckMarkWheneverTheTemporaryIsSeen(kKind); }
#endif

}  // namespace WCX_UNITY_ID
}  // namespace
