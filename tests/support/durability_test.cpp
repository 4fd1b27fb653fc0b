// A writer reports success only once the new archive is on the disk: its data are synced before
// the rename that puts it in place, and the folder after it, so that a power cut leaves the old
// archive or the whole new one. Observed at the OS itself: this binary's own fsync records each
// call (the file or folder it syncs) and passes it on, and the rename is recorded at its fault
// point, so a flush that does not reach fsync shows as well as one that is missing.
#if !defined(_WIN32)

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "common/pack_util.h"
#include "common/plugin_test_util.h"
#include "platform/platform.h"

namespace {
namespace WCX_UNITY_ID {

struct Event {
  enum Kind { kFileSync, kFolderSync, kRename, kWriteback } kind;
  ino_t inode;
  std::uint64_t offset = 0;
  std::uint64_t count = 0;
};

std::vector<Event>* recording = nullptr;

void RecordRename(void*) {
  if (recording != nullptr) recording->push_back({Event::kRename, 0});
  plat::InjectAction(plat::Fault::kFileMove, 1, RecordRename, nullptr);
}

}  // namespace WCX_UNITY_ID
}  // namespace

extern "C" int fsync(int fd) {
  struct stat info;
  if (WCX_UNITY_ID::recording != nullptr && fstat(fd, &info) == 0) {
    WCX_UNITY_ID::recording->push_back({S_ISDIR(info.st_mode) ? WCX_UNITY_ID::Event::kFolderSync : WCX_UNITY_ID::Event::kFileSync, info.st_ino});
  }
  return static_cast<int>(syscall(SYS_fsync, fd));
}

// A writeback is only a hint: it is recorded and not passed on.
extern "C" int sync_file_range(int fd, off64_t offset, off64_t count, unsigned int flags) {
  struct stat info;
  if (WCX_UNITY_ID::recording != nullptr && fstat(fd, &info) == 0 && (flags & SYNC_FILE_RANGE_WRITE) != 0) {
    WCX_UNITY_ID::recording->push_back({WCX_UNITY_ID::Event::kWriteback, info.st_ino,
                                        static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(count)});
  }
  return 0;
}

namespace {
namespace WCX_UNITY_ID {

using namespace testing_support;

Bytes OldArchive() {
  SclBuilder b;
  b.Add({.name = "boot", .type = 'B', .start = 100, .length = 100, .data = Pattern(100, 3)});
  return b.Build();
}

ino_t InodeOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST(Durability, NewArchiveIsSyncedBeforeItsRenameAndItsFolderAfter) {
  struct DurabilityCase {
    const char* what;
    bool existing;
    bool deletes;
  };
  const DurabilityCase cases[] = {{"pack into an existing archive", true, false},
                                  {"pack a new archive", false, false},
                                  {"delete from an archive", true, true}};
  for (const DurabilityCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string archive = dir.File("a.scl");
    if (c.existing) WriteFile(archive, OldArchive());
    WriteFile(dir.File("x.C"), Pattern(300, 2));
    std::vector<Event> events;
    recording = &events;
    plat::InjectAction(plat::Fault::kFileMove, 1, RecordRename, nullptr);
    const int code = c.deletes ? DeleteNames(archive, {"000!   boot.B"}) : Pack(archive, dir.path(), {"x.C"}).code;
    plat::ClearFaults();
    plat::InjectAction(plat::Fault::kFileMove, 0, nullptr, nullptr);
    recording = nullptr;
    ASSERT_EQ(code, 0);
    const ino_t file = InodeOf(archive);
    const ino_t folder = InodeOf(dir.path());
    std::size_t rename = events.size();
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i].kind == Event::kRename) {
        EXPECT_EQ(rename, events.size()) << "renamed twice";
        rename = i;
      }
    }
    ASSERT_LT(rename, events.size()) << "no rename";
    bool dataSynced = false;
    for (std::size_t i = 0; i < rename; ++i) {
      dataSynced = dataSynced || (events[i].kind == Event::kFileSync && events[i].inode == file);
    }
    bool folderSynced = false;
    for (std::size_t i = rename + 1; i < events.size(); ++i) {
      folderSynced = folderSynced || (events[i].kind == Event::kFolderSync && events[i].inode == folder);
    }
    EXPECT_TRUE(dataSynced) << "the new archive's data were not synced before its rename";
    EXPECT_TRUE(folderSynced) << "the folder was not synced after the rename";
  }
}

// A large archive's writeback starts while it is written, a megabyte at a time from its start
// with nothing left out, and the flush that waits for all of it still comes before the rename:
// the disk works while the rest is copied, and nothing about durability changes.
TEST(Durability, TheWritebackStartsWhileALargeArchiveIsWrittenAndTheFlushStillComesLast) {
  TempDir dir;
  const std::string archive = dir.File("big.scl");
  SclBuilder b;
  for (int i = 0; i < 40; ++i) {
    b.Add({.name = "f" + std::to_string(i), .type = 'C', .start = 0, .length = 65280, .data = Pattern(65280, i)});
  }
  WriteFile(archive, b.Build());
  WriteFile(dir.File("x.C"), Pattern(65280, 99));
  std::vector<Event> events;
  recording = &events;
  plat::InjectAction(plat::Fault::kFileMove, 1, RecordRename, nullptr);
  const int code = Pack(archive, dir.path(), {"x.C"}).code;
  plat::ClearFaults();
  plat::InjectAction(plat::Fault::kFileMove, 0, nullptr, nullptr);
  recording = nullptr;
  ASSERT_EQ(code, 0);
  const ino_t file = InodeOf(archive);
  std::uint64_t covered = 0;
  std::size_t lastWriteback = events.size();
  std::size_t lastSync = events.size();
  std::size_t rename = events.size();
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].inode == file && events[i].kind == Event::kWriteback) {
      EXPECT_EQ(events[i].offset, covered) << "a writeback that leaves a gap or repeats";
      EXPECT_GE(events[i].count, 1024u * 1024u);
      covered = events[i].offset + events[i].count;
      lastWriteback = i;
    }
    if (events[i].inode == file && events[i].kind == Event::kFileSync) lastSync = i;
    if (events[i].kind == Event::kRename) rename = i;
  }
  ASSERT_LT(lastWriteback, events.size()) << "no writeback was started";
  EXPECT_GE(covered, 2u * 1024u * 1024u);
  EXPECT_LE(covered, std::uint64_t{static_cast<std::uint64_t>(std::filesystem::file_size(archive))});
  ASSERT_LT(lastSync, events.size());
  EXPECT_LT(lastWriteback, lastSync);
  EXPECT_LT(lastSync, rename);
}

}  // namespace WCX_UNITY_ID
}  // namespace

#endif
