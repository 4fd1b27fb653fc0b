// What a replacement of the archive keeps, and what two writers on one archive may not lose.
#include <gtest/gtest.h>

#include "common/replacement_cases.h"

namespace {

using namespace testing_support;

Bytes OldArchive() {
  SclBuilder b;
  b.Add({.name = "boot", .type = 'B', .start = 100, .length = 100, .data = Pattern(100, 3)});
  b.Add({.name = "GAME", .type = 'C', .start = 32768, .length = 6912, .data = Pattern(6912, 5)});
  return b.Build();
}

int FileCount(const Bytes& archive) {
  if (archive.size() < 8 + 1) return -1;
  return archive[8];
}

const ContainerKind kKind{".scl", OldArchive, FileCount, true};

TEST(SclReplacement, TwoWritersOnOneArchiveLoseNoUpdate) {
  for (const RaceCase& c : {RaceCase{"pack against pack", false}, RaceCase{"pack against delete", true}}) {
    CheckRace(kKind, c);
  }
}

TEST(SclReplacement, LongArchiveNamesCanBeChanged) { CheckLongNames(kKind); }

TEST(SclReplacement, LeftoverTemporaryFilesOfTheArchiveGo) {
  CheckStaleTemps(kKind, false);
  CheckStaleTemps(kKind, true);
}

#if defined(_WIN32)
TEST(SclReplacement, KeepsHiddenAndSystemAttributes) { CheckKeptAttributes(kKind); }
#else
TEST(SclReplacement, KeepsLinkModeOwnerAttributesAndCreationTime) {
  for (Writer writer : {Writer::kPack, Writer::kDelete}) {
    for (bool viaLink : {false, true}) CheckKeptMetadata(kKind, writer, viaLink);
  }
}

TEST(SclReplacement, TemporaryFileIsPrivateFromTheStart) {
  CheckPrivateTemp(kKind, Writer::kPack);
  if (kKind.deletionReplaces) CheckPrivateTemp(kKind, Writer::kDelete);
}

TEST(SclReplacement, UnlistableFolderIsNoFailure) {
  CheckUnlistableFolder(kKind, Writer::kPack);
  if (kKind.deletionReplaces) CheckUnlistableFolder(kKind, Writer::kDelete);
}

TEST(SclReplacement, SecondHardLinkKeepsTheOldArchive) { CheckHardLink(kKind); }
#endif

}  // namespace
