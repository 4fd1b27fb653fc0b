// What FileCopyMetadata gives a replacement when the writer may not give everything (it does not
// own the archive, is not in its group, or the file system refuses a kind of call), and what
// FileTouch leaves of the times. The writers' own tests see the archive afterwards; these see
// the pieces that only such writers reach.
#if !defined(_WIN32)

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "common/image_builder.h"
#include "platform/platform.h"
#include "platform/test_helpers.h"

namespace {
namespace WCX_UNITY_ID {

// While set, each fchmod of this binary notes whether it opened a file's ACL mask to named
// entries: the mode's group bits are the mask of an ACL's named entries.
bool watchModes = false;
int masksOpenedToNamedEntries = 0;

bool HasNamedUser(int fd);

}  // namespace WCX_UNITY_ID
}  // namespace

extern "C" int fchmod(int fd, mode_t mode) {
  if (WCX_UNITY_ID::watchModes && (mode & 070) != 0 && WCX_UNITY_ID::HasNamedUser(fd)) ++WCX_UNITY_ID::masksOpenedToNamedEntries;
  return static_cast<int>(syscall(SYS_fchmod, fd, mode));
}

namespace {
namespace WCX_UNITY_ID {

using platform_test::FaultGuard;
using platform_test::OpenFile;
using testing_support::TempDir;

constexpr char kAccessAcl[] = "system.posix_acl_access";
constexpr std::uint16_t kOwnerTag = 0x01, kUserTag = 0x02, kGroupTag = 0x04, kMaskTag = 0x10, kOtherTag = 0x20;

std::string Acl(std::initializer_list<std::pair<std::uint16_t, std::uint16_t>> entries, std::uint32_t user = 0) {
  std::string acl;
  auto put16 = [&](std::uint16_t v) { acl += static_cast<char>(v & 0xFF), acl += static_cast<char>(v >> 8); };
  auto put32 = [&](std::uint32_t v) { put16(static_cast<std::uint16_t>(v)), put16(static_cast<std::uint16_t>(v >> 16)); };
  put32(2);
  for (const auto& [tag, perm] : entries) {
    put16(tag);
    put16(perm);
    put32(tag == kUserTag ? user : 0xFFFFFFFFu);
  }
  return acl;
}

// The permissions of the entry with this tag in a file's access ACL; -1 without one.
int AclEntry(const std::string& path, std::uint16_t tag) {
  char acl[256];
  const ssize_t size = getxattr(path.c_str(), kAccessAcl, acl, sizeof acl);
  for (ssize_t at = 4; at + 8 <= size; at += 8) {
    const auto entryTag = static_cast<std::uint16_t>(static_cast<unsigned char>(acl[at]) | static_cast<unsigned char>(acl[at + 1]) << 8);
    if (entryTag == tag) return static_cast<unsigned char>(acl[at + 2]);
  }
  return -1;
}

bool HasNamedUser(int fd) {
  char acl[256];
  const ssize_t size = fgetxattr(fd, kAccessAcl, acl, sizeof acl);
  for (ssize_t at = 4; at + 8 <= size; at += 8) {
    if ((static_cast<unsigned char>(acl[at]) | static_cast<unsigned char>(acl[at + 1]) << 8) == kUserTag) return true;
  }
  return false;
}

mode_t ModeOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 07777;
}

// The replacement's file as a writer makes it, then given what "from" has.
bool CopyOnto(const std::string& from, const std::string& to) {
  OpenFile source(from, false, plat::kOpenExisting);
  plat::Handle target = plat::kNoHandle;
  if (!source.ok || !plat::FileCreatePrivate(testing_support::HostPath(to).c_str(), &target)) return false;
  const bool copied = plat::FileCopyMetadata(source.handle, target);
  plat::FileClose(target);
  return copied;
}

// Runs body in a child that is user 4321 with the groups given (the first its own), and gives
// back its exit code; 100 when it could not become that user.
template <class Body>
int AsUser(std::initializer_list<gid_t> groups, Body body) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    const std::vector<gid_t> list(groups);
    if (setgroups(list.size(), list.data()) != 0 || setgid(list[0]) != 0 || setuid(4321) != 0) _exit(100);
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A writer that cannot give the replacement the archive's group: the owning group's ACL entry
// (as its mode bits without an ACL) gets no more than everyone else, since those rights were
// meant for the archive's group, not for the writer's.
TEST(FileCopyMetadataTest, AnotherGroupGetsNoMoreThanEveryone) {
  FaultGuard guard;
  TempDir dir;
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the archive another group";
  const std::string from = dir.File("from");
  platform_test::WriteText(from, "archive");
  ASSERT_EQ(chown(from.c_str(), 1234, 2345), 0);
  const std::string acl = Acl({{kOwnerTag, 6}, {kUserTag, 4}, {kGroupTag, 6}, {kMaskTag, 6}, {kOtherTag, 4}}, 4321);
  if (setxattr(from.c_str(), kAccessAcl, acl.data(), acl.size(), 0) != 0) GTEST_SKIP() << "this file system keeps no ACLs";
  const std::string plain = dir.File("plain");
  platform_test::WriteText(plain, "archive");
  ASSERT_EQ(chown(plain.c_str(), 1234, 2345), 0);
  ASSERT_EQ(chmod(plain.c_str(), 0664), 0);
  // Owners cannot be given here: the replacement keeps the writer's group.
  plat::SimulateBareFileSystem(plat::kBareOwner, EPERM);
  ASSERT_TRUE(CopyOnto(from, dir.File("to")));
  ASSERT_TRUE(CopyOnto(plain, dir.File("plain to")));
  plat::ClearFaults();
  EXPECT_EQ(AclEntry(dir.File("to"), kGroupTag), 4) << "the owning group's entry, narrowed to everyone's";
  EXPECT_EQ(AclEntry(dir.File("to"), kUserTag), 4) << "a named user keeps what the archive gave";
  EXPECT_EQ(ModeOf(dir.File("plain to")), 0644u) << std::oct << ModeOf(dir.File("plain to"));
}

// An ACL that the file may have inherited from its folder but that can be neither replaced nor
// taken away (the file system refuses attribute calls): the group bits, which are its mask,
// stay shut, so that its entries give nobody anything.
TEST(FileCopyMetadataTest, AnAclThatCannotGoKeepsTheGroupBitsShut) {
  FaultGuard guard;
  TempDir dir;
  const std::string from = dir.File("from");
  platform_test::WriteText(from, "archive");
  ASSERT_EQ(chmod(from.c_str(), 0664), 0);
  plat::SimulateBareFileSystem(plat::kBareAttributes, EPERM);
  ASSERT_TRUE(CopyOnto(from, dir.File("to")));
  plat::ClearFaults();
  EXPECT_EQ(ModeOf(dir.File("to")), 0604u) << std::oct << ModeOf(dir.File("to"));
}

// A member of the archive's group who does not own it: the replacement cannot be given to the
// owner, but it is given the group, and with it the archive's group rights, also where the
// folder does not hand its group on.
TEST(FileCopyMetadataTest, AGroupMemberGivesTheGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a child another user";
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  const std::string from = dir.File("from");
  platform_test::WriteText(from, "archive");
  ASSERT_EQ(chown(from.c_str(), 1234, 2345), 0);
  ASSERT_EQ(chmod(from.c_str(), 0664), 0);
  const std::string to = dir.File("to");
  const int code = AsUser({4321, 2345}, [&] { return CopyOnto(from, to); });
  ASSERT_NE(code, 100) << "could not become user 4321";
  EXPECT_EQ(code, 0);
  struct stat info;
  ASSERT_EQ(stat(to.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 4321u);
  EXPECT_EQ(info.st_gid, 2345u);
  EXPECT_EQ(info.st_mode & 07777, 0664u) << std::oct << (info.st_mode & 07777);
}

// An attribute that only a privileged process may set (a file capability) is left out by a
// writer who may not; the rest is given and the replacement goes on.
TEST(FileCopyMetadataTest, AnAttributeOnlyPrivilegeMaySetIsLeftOut) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a child another user";
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  const std::string from = dir.File("from");
  platform_test::WriteText(from, "archive");
  ASSERT_EQ(chmod(from.c_str(), 0644), 0);
  // struct vfs_cap_data, revision 2: no capabilities but the bind service one, permitted.
  const unsigned char capability[20] = {0, 0, 0, 2, 0, 4, 0, 0};
  if (setxattr(from.c_str(), "security.capability", capability, sizeof capability, 0) != 0) {
    GTEST_SKIP() << "cannot give a file a capability here";
  }
  ASSERT_EQ(setxattr(from.c_str(), "user.note", "kept", 4, 0), 0);
  const std::string to = dir.File("to");
  const int code = AsUser({4321}, [&] { return CopyOnto(from, to); });
  ASSERT_NE(code, 100) << "could not become user 4321";
  EXPECT_EQ(code, 0);
  char note[8] = {};
  EXPECT_EQ(getxattr(to.c_str(), "user.note", note, sizeof note), 4);
  EXPECT_STREQ(note, "kept");
  EXPECT_EQ(getxattr(to.c_str(), "security.capability", nullptr, 0), -1);
}

// A replacement made in a folder with a default ACL inherits that ACL's named entries; an
// archive without them takes them away before its mode opens the mask, so that those users
// never get in, not even for a moment (a file opened then stays open to them).
TEST(FileCopyMetadataTest, AnInheritedAclGoesBeforeTheModeOpensItsMask) {
  TempDir dir;
  const std::string folder = dir.File("shared");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string folderDefault = Acl({{kOwnerTag, 7}, {kUserTag, 6}, {kGroupTag, 5}, {kMaskTag, 7}, {kOtherTag, 5}}, 4321);
  if (setxattr(folder.c_str(), "system.posix_acl_default", folderDefault.data(), folderDefault.size(), 0) != 0) {
    GTEST_SKIP() << "this file system keeps no ACLs";
  }
  const std::string from = folder + "/from";
  platform_test::WriteText(from, "archive");
  (void)removexattr(from.c_str(), kAccessAcl);
  ASSERT_EQ(chmod(from.c_str(), 0640), 0);
  const std::string to = folder + "/to";
  masksOpenedToNamedEntries = 0;
  watchModes = true;
  const bool copied = CopyOnto(from, to);
  watchModes = false;
  ASSERT_TRUE(copied);
  EXPECT_EQ(masksOpenedToNamedEntries, 0) << "a mode opened the mask while the inherited entries were there";
  EXPECT_EQ(AclEntry(to, kUserTag), -1) << "the inherited named entry stayed";
  EXPECT_EQ(ModeOf(to), 0640u) << std::oct << ModeOf(to);
}

// A touch gives a new last-write time and leaves the last-access time as it was.
// The writers' mark on the replacement is its own: the copy neither takes it away nor gives it
// the value of a mark that the archive carries (one that a writer killed just after its rename
// left there).
TEST(FileCopyMetadataTest, TheReplacementKeepsItsOwnMark) {
  for (const char* archiveMark : {static_cast<const char*>(nullptr), "archive's"}) {
    SCOPED_TRACE(archiveMark != nullptr ? "a marked archive" : "an archive without the mark");
    TempDir dir;
    const std::string from = dir.File("from");
    const std::string to = dir.File("to");
    platform_test::WriteText(from, "archive");
    if (setxattr(from.c_str(), "user.note", "kept", 4, 0) != 0) GTEST_SKIP() << "this file system keeps no attributes";
    if (archiveMark != nullptr) {
      ASSERT_EQ(setxattr(from.c_str(), "user.wcx.temporary", archiveMark, std::strlen(archiveMark), 0), 0);
    }
    OpenFile source(from, false, plat::kOpenExisting);
    plat::Handle target = plat::kNoHandle;
    ASSERT_TRUE(plat::FileCreateTemporary(testing_support::HostPath(to).c_str(), true, &target));
    EXPECT_TRUE(plat::FileCopyMetadata(source.handle, target));
    plat::FileClose(target);
    char value[16];
    const ssize_t got = getxattr(to.c_str(), "user.wcx.temporary", value, sizeof value);
    EXPECT_EQ(std::string(value, got > 0 ? static_cast<std::size_t>(got) : 0), "1");
    EXPECT_EQ(getxattr(to.c_str(), "user.note", value, sizeof value), 4) << "the user's attribute was not given";
  }
}

TEST(FileTouchTest, KeepsTheLastAccessTime) {
  TempDir dir;
  const std::string path = dir.File("f");
  platform_test::WriteText(path, "image");
  const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
  {
    OpenFile file(path, true, plat::kOpenExisting);
    ASSERT_TRUE(file.ok);
    EXPECT_TRUE(plat::FileTouch(file.handle));
  }
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_atim.tv_sec, 1000000000);
  EXPECT_GT(info.st_mtim.tv_sec, 1000000000);
}

}  // namespace WCX_UNITY_ID
}  // namespace

#endif
