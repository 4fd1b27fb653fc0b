// Every fallible OS call of a successful SCL pack, failed in turn; and real failures where this
// machine allows them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/pack_sweep.h"
#include "frame/wcx.h"

namespace {
namespace WCX_UNITY_ID {

using namespace testing_support;

const char kCannotModify[] = "SCL archive is corrupted or protected and cannot be modified.";

Bytes OldArchive() { return LoaderAndCode<SclBuilder>().Build(); }

TEST(SclPackingFaults, EveryFailureIntoAnExistingArchiveLeavesItAsItWas) {
  const auto tallies = RunPackSweep({"a.scl",
                                     [](const TempDir& dir) {
                                       WriteFile(dir.File("a.scl"), OldArchive());
                                       WriteSweepSources(dir);
                                     },
                                     kSweepItems, PK_PACK_MOVE_FILES, kCannotModify});
  std::uint32_t total = 0;
  for (const SweepTally& t : tallies) total += t.calls;
  EXPECT_GT(total, 20u);
}

TEST(SclPackingFaults, EveryFailureOfANewArchiveRemovesIt) {
  const auto tallies = RunPackSweep({"a.scl", [](const TempDir& dir) { WriteSweepSources(dir); }, kSweepItems,
                                     PK_PACK_MOVE_FILES, kCannotModify});
  // A new archive is written and synced before anything counts as done.
  for (std::size_t k = 0; k < tallies.size(); ++k) {
    if (SweepKinds()[k].kind == plat::Fault::kFileFlush) {
      EXPECT_EQ(tallies[k].afterCommit, 0u);
    }
  }
}

// A folder the process may not write to. Root writes into any folder whatever its mode, so
// there the folder is made a read-only bind mount of itself when this machine allows mounts.
TEST(SclPackingRealFailures, ReadOnlyFolder) {
  TempDir dir;
  const std::string folder = dir.File("ro");
  std::filesystem::create_directory(folder);
  const std::string archive = folder + "/a.scl";
  WriteFile(archive, OldArchive());
  WriteFile(dir.File("x.C"), Pattern(100));
  std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  struct Restore {
    std::string path;
    bool mounted = false;
    ~Restore() {
      if (mounted) (void)std::system(("umount '" + path + "'").c_str());
      std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
  } restore{folder};
  const auto writable = [&] {
    const std::string probe = folder + "/probe";
    std::FILE* f = std::fopen(probe.c_str(), "wb");
    if (f == nullptr) return false;
    std::fclose(f);
    std::remove(probe.c_str());
    return true;
  };
  if (writable()) {
    const std::string bind = "mount --bind '" + folder + "' '" + folder + "' 2>/dev/null && mount -o remount,ro,bind '" +
                             folder + "' 2>/dev/null";
    restore.mounted = std::system(bind.c_str()) == 0;
    if (!restore.mounted || writable()) {
      GTEST_SKIP() << "this process writes into read-only folders (root) and cannot mount one read-only";
    }
  }
  const PackOutcome out = Pack(archive, dir.path(), {"x.C"}, PK_PACK_MOVE_FILES);
  // Mode bits refuse only the temporary file beside the archive; a read-only mount refuses
  // the archive itself too.
  EXPECT_TRUE(out.code == E_ECREATE || out.code == E_EOPEN) << out.code;
  EXPECT_TRUE(out.boxes.empty());
  EXPECT_EQ(ReadFile(archive), OldArchive());
  EXPECT_EQ(FolderNames(folder), std::vector<std::string>{"a.scl"});
  EXPECT_TRUE(FileExists(dir.File("x.C")));
}

// A small file system that fills up while the new archive is written.
TEST(SclPackingRealFailures, FullDisk) {
  TempDir dir;
  const std::string mount = dir.File("small");
  std::filesystem::create_directory(mount);
  const std::string command = "mount -t tmpfs -o size=64k tmpfs '" + mount + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "cannot mount a small tmpfs here";
  struct Unmount {
    std::string path;
    ~Unmount() { (void)std::system(("umount '" + path + "'").c_str()); }
  } unmount{mount};
  // An old archive of 40 KiB leaves no room for a second copy beside it.
  SclBuilder b;
  b.Add({.name = "big", .data = Pattern(40000)});
  const Bytes old = b.Build();
  const std::string archive = mount + "/a.scl";
  WriteFile(archive, old);
  WriteFile(dir.File("x.C"), Pattern(100));
  const PackOutcome out = Pack(archive, dir.path(), {"x.C"}, PK_PACK_MOVE_FILES);
  EXPECT_EQ(out.code, E_EWRITE);
  EXPECT_EQ(ReadFile(archive), old);
  EXPECT_EQ(FolderNames(mount), std::vector<std::string>{"a.scl"});
  EXPECT_TRUE(FileExists(dir.File("x.C")));
}

}  // namespace WCX_UNITY_ID
}  // namespace
