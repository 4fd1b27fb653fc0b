// What a writer's replacement of an archive must keep and must never lose, checked the same
// way for Kavro and Pelmo: each test file gives its container's old archive and how many files
// an archive holds, and instantiates the cases below with REPLACEMENT_TESTS.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/pack_util.h"
#include "common/plugin_test_util.h"
#include "frame/wcx.h"
#include "platform/host_support.h"
#include "platform/platform.h"
#include "support/disk_file.h"
#include "support/string.h"
#include "support/temp_archive.h"

#if defined(_WIN32)
#include <chrono>
#include <thread>
#else
#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

namespace testing_support {

struct ContainerKind {
  const char* extension;            // ".scl" or ".trd"
  Bytes (*oldArchive)();            // two files: "000!   boot.B" and "001!   GAME.C"
  int (*fileCount)(const Bytes&);   // the files an archive holds
  bool deletionReplaces;            // deletion writes a new file (SCL) or edits in place (TRD)
};

// Two writers on one archive: the first is held just before its replacement while the second
// runs to its end. Whatever each reports, no update that was reported done may be missing.
struct RaceCase {
  const char* name;
  bool secondDeletes;  // the second writer deletes "000!   boot.B" instead of packing y.C
};

struct RaceContext {
  std::string archive;
  std::string folder;
  bool secondDeletes = false;
  int secondCode = -1;
};

inline void RunSecondWriter(void* context) {
  auto& race = *static_cast<RaceContext*>(context);
  if (race.secondDeletes) {
    race.secondCode = DeleteNames(race.archive, {"000!   boot.B"});
  } else {
    race.secondCode = Pack(race.archive, race.folder, {"y.C"}).code;
  }
}

inline void CheckRace(const ContainerKind& kind, const RaceCase& c) {
  SCOPED_TRACE(c.name);
  TempDir dir;
  const std::string archive = dir.File(std::string("a") + kind.extension);
  WriteFile(archive, kind.oldArchive());
  WriteFile(dir.File("x.C"), Pattern(300, 2));
  WriteFile(dir.File("y.C"), Pattern(400, 9));
  RaceContext race{archive, dir.path(), c.secondDeletes};
  // The first writer's replacement is its first rename; the second writer runs right before it.
  plat::InjectAction(plat::Fault::kFileMove, 1, RunSecondWriter, &race);
  const int firstCode = Pack(archive, dir.path(), {"x.C"}).code;
  plat::ClearFaults();
  ASSERT_NE(race.secondCode, -1) << "the second writer never ran";
  const Bytes after = ReadFile(archive);
  int expected = 2;
  if (firstCode == 0) ++expected;
  if (race.secondCode == 0) expected += c.secondDeletes ? -1 : 1;
  EXPECT_EQ(kind.fileCount(after), expected)
      << "first writer " << firstCode << ", second " << race.secondCode;
  if (plat::kReplaceNeedsClosedTarget) {
    // Windows replaces only a closed file: the second writer got in, and the first finds another
    // file in the archive's place and leaves it.
    EXPECT_EQ(race.secondCode, 0);
    EXPECT_EQ(firstCode, E_EWRITE);
  } else {
    // The second writer is refused at once while the first holds the archive.
    EXPECT_EQ(firstCode, 0);
    EXPECT_EQ(race.secondCode, E_EOPEN);
  }
}

#if !defined(_WIN32)

inline std::string ReadAttribute(const std::string& path, const char* name) {
  char value[256];
  const ssize_t got = getxattr(path.c_str(), name, value, sizeof value);
  return got < 0 ? std::string("<none>") : std::string(value, static_cast<std::size_t>(got));
}

// An ACL in the kernel's attribute form: a version, then tag, permissions and id per entry.
struct AclEntry {
  std::uint16_t tag;  // 0x01 owner, 0x02 a user, 0x04 owning group, 0x10 mask, 0x20 others
  std::uint16_t perm;
  std::uint32_t id = 0xFFFFFFFFu;
};

inline std::string AclOf(std::initializer_list<AclEntry> entries) {
  std::string acl;
  auto put16 = [&](std::uint16_t v) { acl += static_cast<char>(v & 0xFF), acl += static_cast<char>(v >> 8); };
  auto put32 = [&](std::uint32_t v) { put16(static_cast<std::uint16_t>(v)), put16(static_cast<std::uint16_t>(v >> 16)); };
  put32(2);
  for (const AclEntry& e : entries) {
    put16(e.tag);
    put16(e.perm);
    put32(e.id);
  }
  return acl;
}

// An access ACL: owner rw, user 4321 r, group r, mask r, other -.
inline std::string AclBytes() {
  return AclOf({{0x01, 6}, {0x02, 4, 4321}, {0x04, 4}, {0x10, 4}, {0x20, 0}});
}

constexpr char kAccessAcl[] = "system.posix_acl_access";

enum class Writer { kPack, kDelete };

inline int RunWriter(Writer writer, const std::string& archive, const std::string& folder) {
  if (writer == Writer::kPack) return Pack(archive, folder, {"x.C"}).code;
  return DeleteNames(archive, {"000!   boot.B"});
}

// Mode, owner and group, every extended attribute (an ACL among them) and the creation time
// survive a replacement; a link to the archive stays a link and its target is what changes.
inline void CheckKeptMetadata(const ContainerKind& kind, Writer writer, bool viaLink) {
  SCOPED_TRACE(writer == Writer::kPack ? "pack" : "delete");
  SCOPED_TRACE(viaLink ? "through a link" : "by its own name");
  TempDir dir;
  std::filesystem::create_directory(dir.File("real"));
  const std::string target = dir.File(std::string("real/a") + kind.extension);
  const std::string link = dir.File(std::string("a") + kind.extension);
  WriteFile(target, kind.oldArchive());
  WriteFile(dir.File("x.C"), Pattern(300, 2));
  if (viaLink) std::filesystem::create_symlink(target, link);
  ASSERT_EQ(chown(target.c_str(), 1234, 2345), 0);
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  ASSERT_EQ(setxattr(target.c_str(), "user.note", "kept", 4, 0), 0);
  const std::string acl = AclBytes();
  const bool aclSet = setxattr(target.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
  const std::string aclBefore = ReadAttribute(target, "system.posix_acl_access");
  struct stat before;
  ASSERT_EQ(stat(target.c_str(), &before), 0);
  const std::uint64_t created = 133000000000000000ull;
  ASSERT_TRUE(SetCreationTime(target, created));
  const int countBefore = kind.fileCount(ReadFile(target));

  ASSERT_EQ(RunWriter(writer, viaLink ? link : target, dir.path()), 0);

  if (viaLink) {
    struct stat linkInfo;
    ASSERT_EQ(lstat(link.c_str(), &linkInfo), 0);
    EXPECT_TRUE(S_ISLNK(linkInfo.st_mode)) << "the link became a file";
  }
  EXPECT_EQ(kind.fileCount(ReadFile(target)), countBefore + (writer == Writer::kPack ? 1 : -1))
      << "the link's target was not updated";
  struct stat after;
  ASSERT_EQ(stat(target.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
  EXPECT_EQ(after.st_uid, 1234u);
  EXPECT_EQ(after.st_gid, 2345u);
  EXPECT_EQ(ReadAttribute(target, "user.note"), "kept");
  if (aclSet) {
    EXPECT_EQ(ReadAttribute(target, "system.posix_acl_access"), aclBefore);
  }
  EXPECT_EQ(CreationTime(target), created);
  EXPECT_EQ(FolderNames(dir.File("real")), std::vector<std::string>{std::string("a") + kind.extension})
      << "a temporary file stayed behind";
}

struct TempModeContext {
  std::string folder;
  mode_t seen = 0;  // every permission bit that any temporary file showed at any look
  std::string acl;  // the access ACL of the temporary file at the last look
  int looks = 0;
};

inline void LookAtTemp(TempModeContext& look) {
  for (const auto& entry : std::filesystem::directory_iterator(look.folder)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".temp") == 0) {
      struct stat info;
      if (stat(entry.path().c_str(), &info) == 0) {
        look.seen |= info.st_mode & 07777;
        look.acl = ReadAttribute(entry.path().string(), kAccessAcl);
        ++look.looks;
      }
    }
  }
}

// Looks at the temporary files at every call of a kind, from the next one on.
struct TempWatch {
  plat::Fault kind;
  TempModeContext* look;
  static void Run(void* context) {
    auto* watch = static_cast<TempWatch*>(context);
    LookAtTemp(*watch->look);
    plat::InjectAction(watch->kind, 1, Run, context);
  }
  void Arm() { plat::InjectAction(kind, 1, Run, this); }
};

// While the new archive is written, nobody the archive shuts out can read the temporary file:
// not at its creation (the status query of the new handle), not while it gets the archive's
// permissions, not at any write.
inline void CheckPrivateTemp(const ContainerKind& kind, Writer writer) {
  TempDir dir;
  const std::string archive = dir.File(std::string("a") + kind.extension);
  WriteFile(archive, kind.oldArchive());
  WriteFile(dir.File("x.C"), Pattern(300, 2));
  ASSERT_EQ(chmod(archive.c_str(), 0600), 0);
  TempModeContext look{dir.path()};
  TempWatch watches[] = {{plat::Fault::kFileGetSize, &look}, {plat::Fault::kFileMetadata, &look},
                         {plat::Fault::kFileWrite, &look}};
  for (TempWatch& w : watches) w.Arm();
  const int code = RunWriter(writer, archive, dir.path());
  plat::ClearFaults();
  for (TempWatch& w : watches) plat::InjectAction(w.kind, 0, nullptr, nullptr);
  ASSERT_EQ(code, 0);
  ASSERT_GT(look.looks, 2) << "the temporary file was seen too seldom";
  EXPECT_EQ(look.seen & 077, 0u) << "temporary file mode " << std::oct << look.seen;
}

// The new archive has exactly the old one's access: its mode bits (set-id bits included) where
// it has no ACL, and no ACL entry that the old one lacked although the folder's default ACL
// gives every new file some (the mask that the mode sets would open them to those users).
inline void CheckExactAccess(const ContainerKind& kind, Writer writer) {
  SCOPED_TRACE(writer == Writer::kPack ? "pack" : "delete");
  struct AccessCase {
    const char* what;
    mode_t mode;
    bool ownAcl;
    bool folderDefault;
  };
  const AccessCase cases[] = {
      {"0640", 0640, false, false},        {"0604", 0604, false, false},
      {"0664", 0664, false, false},        {"0444", 0444, false, false},
      {"04755", 04755, false, false},      {"02750", 02750, false, false},
      {"0640 in a folder with a default ACL", 0640, false, true},
      {"0600 in a folder with a default ACL", 0600, false, true},
      {"its own ACL in a folder with a default ACL", 0640, true, true},
  };
  const std::string folderDefault = AclOf({{0x01, 6}, {0x02, 6, 4321}, {0x04, 4}, {0x10, 6}, {0x20, 0}});
  for (const AccessCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string folder = dir.File("shared");
    std::filesystem::create_directory(folder);
    if (c.folderDefault &&
        setxattr(folder.c_str(), "system.posix_acl_default", folderDefault.data(), folderDefault.size(), 0) != 0) {
      GTEST_SKIP() << "this file system keeps no ACLs";
    }
    const std::string archive = folder + "/a" + kind.extension;
    WriteFile(archive, kind.oldArchive());
    WriteFile(dir.File("x.C"), Pattern(300, 2));
    // The old archive has its own ACL or none, whatever the folder would have given it.
    (void)removexattr(archive.c_str(), kAccessAcl);
    ASSERT_EQ(chmod(archive.c_str(), c.mode), 0);
    if (c.ownAcl) {
      const std::string acl = AclBytes();
      ASSERT_EQ(setxattr(archive.c_str(), kAccessAcl, acl.data(), acl.size(), 0), 0);
    }
    struct stat before;
    ASSERT_EQ(stat(archive.c_str(), &before), 0);
    const std::string aclBefore = ReadAttribute(archive, kAccessAcl);
    // The temporary file has the old archive's access from its first write on.
    TempModeContext look{folder};
    TempWatch watch{plat::Fault::kFileWrite, &look};
    watch.Arm();
    const int code = RunWriter(writer, archive, dir.path());
    plat::ClearFaults();
    plat::InjectAction(plat::Fault::kFileWrite, 0, nullptr, nullptr);
    ASSERT_EQ(code, 0);
    struct stat after;
    ASSERT_EQ(stat(archive.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777) << std::oct << (after.st_mode & 07777);
    EXPECT_EQ(ReadAttribute(archive, kAccessAcl), aclBefore) << "the ACL differs";
    if (look.looks != 0) {
      EXPECT_EQ(look.acl, aclBefore) << "the temporary file's ACL at a write";
      EXPECT_EQ(look.seen & ~(before.st_mode & 07777), 0u) << "more open while written: " << std::oct << look.seen;
    }
  }
}

// A new archive is created as any new file is: by the umask (and a folder's default ACL), not
// private like the temporary file of a replacement.
inline void CheckNewArchiveMode(const ContainerKind& kind) {
  for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{002}, mode_t{077}}) {
    SCOPED_TRACE(testing::Message() << "umask " << std::oct << mask);
    TempDir dir;
    const std::string archive = dir.File(std::string("a") + kind.extension);
    WriteFile(dir.File("x.C"), Pattern(300, 2));
    const mode_t old = umask(mask);
    const int code = Pack(archive, dir.path(), {"x.C"}).code;
    umask(old);
    ASSERT_EQ(code, 0);
    struct stat info;
    ASSERT_EQ(stat(archive.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask) << std::oct << (info.st_mode & 07777);
  }
}

// A file system without owners, modes or extended attributes (FUSE vfat answers fchown with
// ENOSYS): the writer keeps what it can and writes the archive.
inline void CheckBareFileSystem(const ContainerKind& kind, Writer writer) {
  SCOPED_TRACE(writer == Writer::kPack ? "pack" : "delete");
  const bool replaces = writer == Writer::kPack || kind.deletionReplaces;
  struct Refusal {
    const char* what;
    std::uint32_t calls;
  };
  const Refusal refusals[] = {{"owners", plat::kBareOwner},
                              {"modes", plat::kBareMode},
                              {"attributes", plat::kBareAttributes},
                              {"all three", plat::kBareOwner | plat::kBareMode | plat::kBareAttributes}};
  struct Error {
    const char* what;
    int error;
  };
  const Error errors[] = {{"ENOSYS", ENOSYS}, {"EOPNOTSUPP", EOPNOTSUPP}, {"EPERM", EPERM}, {"ENOTSUP", ENOTSUP}};
  for (const Refusal& r : refusals) {
    for (const Error& e : errors) {
      SCOPED_TRACE(std::string(r.what) + " refused with " + e.what);
      TempDir dir;
      const std::string name = std::string("a") + kind.extension;
      const std::string archive = dir.File(name);
      WriteFile(archive, kind.oldArchive());
      WriteFile(dir.File("x.C"), Pattern(300, 2));
      ASSERT_EQ(chown(archive.c_str(), 1234, 2345), 0);
      ASSERT_EQ(chmod(archive.c_str(), 0664), 0);
      ASSERT_EQ(setxattr(archive.c_str(), "user.note", "kept", 4, 0), 0);
      plat::SimulateBareFileSystem(r.calls, e.error);
      const int code = RunWriter(writer, archive, dir.path());
      plat::ClearFaults();
      ASSERT_EQ(code, 0);
      EXPECT_EQ(kind.fileCount(ReadFile(archive)), kind.fileCount(kind.oldArchive()) + (writer == Writer::kPack ? 1 : -1));
      EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{name, "x.C"})) << "a temporary file stayed";
      if (!replaces) continue;
      struct stat after;
      ASSERT_EQ(stat(archive.c_str(), &after), 0);
      if ((r.calls & plat::kBareOwner) == 0) {
        EXPECT_EQ(after.st_uid, 1234u);
        EXPECT_EQ(after.st_gid, 2345u);
      }
      const mode_t mode = after.st_mode & 07777;
      if ((r.calls & plat::kBareMode) != 0) {
        EXPECT_EQ(mode, 0600u) << "not as private as created: " << std::oct << mode;
      } else if ((r.calls & plat::kBareOwner) != 0) {
        // The file is not in the archive's group: that group's rights are not given to another.
        EXPECT_EQ(mode, 0644u) << std::oct << mode;
      } else if ((r.calls & plat::kBareAttributes) != 0 && e.error == EPERM) {
        // An ACL that may have come from the folder could not be taken away: the group bits,
        // its mask, stay shut.
        EXPECT_TRUE(mode == 0664u || mode == 0604u) << std::oct << mode;
      } else {
        EXPECT_EQ(mode, 0664u) << std::oct << mode;
      }
      if ((r.calls & plat::kBareAttributes) == 0) {
        EXPECT_EQ(ReadAttribute(archive, "user.note"), "kept");
      }
    }
  }
}

// Runs the writer as user 4321, a member of group 2345 only, and returns its code (or -1).
inline int RunAsGroupMember(Writer writer, const std::string& archive, const std::string& folder) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    const gid_t groups[] = {2345};
    if (setgroups(1, groups) != 0 || setgid(4321) != 0 || setuid(4321) != 0) _exit(100);
    _exit(RunWriter(writer, archive, folder));
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// An image shared by a group: a member who may write it but does not own it changes it. A
// change in place keeps the owner; a replacement cannot give the file away, so the new archive
// is the writer's own, with the archive's group and mode.
inline void CheckSharedArchive(const ContainerKind& kind, Writer writer) {
  SCOPED_TRACE(writer == Writer::kPack ? "pack" : "delete");
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a child another user";
  const bool replaces = writer == Writer::kPack || kind.deletionReplaces;
  TempDir dir;
  const std::string folder = dir.File("shared");
  std::filesystem::create_directory(folder);
  const std::string name = std::string("a") + kind.extension;
  const std::string archive = folder + "/" + name;
  WriteFile(archive, kind.oldArchive());
  WriteFile(dir.File("x.C"), Pattern(300, 2));
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir.File("x.C").c_str(), 0644), 0);
  ASSERT_EQ(chown(folder.c_str(), 1234, 2345), 0);
  ASSERT_EQ(chmod(folder.c_str(), 02775), 0);
  ASSERT_EQ(chown(archive.c_str(), 1234, 2345), 0);
  ASSERT_EQ(chmod(archive.c_str(), 0664), 0);
  const int code = RunAsGroupMember(writer, archive, dir.path());
  ASSERT_NE(code, 100) << "could not become user 4321";
  EXPECT_EQ(code, 0);
  EXPECT_EQ(kind.fileCount(ReadFile(archive)), kind.fileCount(kind.oldArchive()) + (writer == Writer::kPack ? 1 : -1));
  struct stat after;
  ASSERT_EQ(stat(archive.c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, replaces ? 4321u : 1234u);
  EXPECT_EQ(after.st_gid, 2345u);
  EXPECT_EQ(after.st_mode & 07777, 0664u) << std::oct << (after.st_mode & 07777);
  EXPECT_EQ(FolderNames(folder), std::vector<std::string>{name}) << "a temporary file stayed";
}

// Sets or clears the append-only flag of a folder; false where the file system or the user
// cannot.
inline bool SetAppendOnly(const std::string& folder, bool on) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? (flags | FS_APPEND_FL) : (flags & ~FS_APPEND_FL);
    done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return done;
}

// A folder where files can be created but neither renamed nor removed: a replacement would
// leave its temporary file (a whole copy of the new archive) there for good, so it is refused
// before anything is created. A TRD deletion changes the image in place and goes on.
inline void CheckAppendOnlyFolder(const ContainerKind& kind) {
  TempDir dir;
  const std::string folder = dir.File("box");
  std::filesystem::create_directory(folder);
  const std::string archive = folder + "/a" + kind.extension;
  const std::string fresh = folder + "/b" + kind.extension;
  WriteFile(archive, kind.oldArchive());
  WriteFile(dir.File("x.C"), Pattern(300, 2));
  if (!SetAppendOnly(folder, true)) GTEST_SKIP() << "cannot make a folder append-only here";
  struct Unset {
    std::string folder;
    ~Unset() { (void)SetAppendOnly(folder, false); }
  } unset{folder};
  const std::vector<std::string> names = FolderNames(folder);
  const PackOutcome packed = Pack(archive, dir.path(), {"x.C"});
  EXPECT_EQ(packed.code, E_ECREATE);
  EXPECT_EQ(packed.boxes.size(), 1u);
  EXPECT_EQ(ReadFile(archive), kind.oldArchive());
  EXPECT_EQ(FolderNames(folder), names);
  EXPECT_EQ(Pack(fresh, dir.path(), {"x.C"}).code, E_ECREATE);
  EXPECT_EQ(FolderNames(folder), names);
  const int deleted = DeleteNames(archive, {"000!   boot.B"});
  if (kind.deletionReplaces) {
    EXPECT_EQ(deleted, E_ECREATE);
    EXPECT_EQ(ReadFile(archive), kind.oldArchive());
  } else {
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(kind.fileCount(ReadFile(archive)), kind.fileCount(kind.oldArchive()) - 1);
  }
  EXPECT_EQ(FolderNames(folder), names);
}

// A writer whose archive lies in a folder that may be written and entered but not listed: the
// replacement is done, so it must not be reported as a failure. Root lists any folder, so the
// writer runs in a child that has given up root.
inline void CheckUnlistableFolder(const ContainerKind& kind, Writer writer) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a child another user";
  TempDir dir;
  const std::string folder = dir.File("box");
  std::filesystem::create_directory(folder);
  const std::string archive = folder + "/a" + kind.extension;
  WriteFile(archive, kind.oldArchive());
  WriteFile(dir.File("x.C"), Pattern(300, 2));
  const uid_t nobody = 65534;
  ASSERT_EQ(chown(folder.c_str(), nobody, nobody), 0);
  ASSERT_EQ(chown(archive.c_str(), nobody, nobody), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir.File("x.C").c_str(), 0644), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0300), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(100);
    const int code = RunWriter(writer, archive, dir.path());
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 100) << "could not become nobody";
  ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const int expected = kind.fileCount(kind.oldArchive()) + (writer == Writer::kPack ? 1 : -1);
  EXPECT_EQ(kind.fileCount(ReadFile(archive)), expected);
}

// A second hard link keeps the old archive: the replacement is a new file under the name the
// host gave, as editors that save by rename do.
inline void CheckHardLink(const ContainerKind& kind) {
  TempDir dir;
  const std::string archive = dir.File(std::string("a") + kind.extension);
  const std::string other = dir.File("other.bin");
  WriteFile(archive, kind.oldArchive());
  WriteFile(dir.File("x.C"), Pattern(300, 2));
  std::filesystem::create_hard_link(archive, other);
  ASSERT_EQ(Pack(archive, dir.path(), {"x.C"}).code, 0);
  EXPECT_EQ(ReadFile(other), kind.oldArchive());
  EXPECT_EQ(kind.fileCount(ReadFile(archive)), kind.fileCount(kind.oldArchive()) + 1);
}

#endif  // !_WIN32

#if defined(_WIN32)
// What Windows keeps on a file: the hidden and system attributes survive a pack (and an SCL
// deletion) that replaces the archive.
inline void CheckKeptAttributes(const ContainerKind& kind) {
  TempDir dir;
  const std::string archive = dir.File(std::string("a") + kind.extension);
  WriteFile(archive, kind.oldArchive());
  WriteFile(dir.File("x.C"), Pattern(300, 2));
  ASSERT_TRUE(plat::MakeFileHiddenSystem(HostPath(archive)));
  ASSERT_EQ(Pack(archive, dir.path(), {"x.C"}).code, 0);
  EXPECT_TRUE(plat::FileHiddenSystem(HostPath(archive)));
  EXPECT_EQ(kind.fileCount(ReadFile(archive)), kind.fileCount(kind.oldArchive()) + 1);
  if (kind.deletionReplaces) {
    ASSERT_EQ(DeleteNames(archive, {"000!   boot.B"}), 0);
    EXPECT_TRUE(plat::FileHiddenSystem(HostPath(archive)));
  }
}
#endif

#if defined(_WIN32)
// A read-only archive is refused by every writer, the TRD deletion that changes it in place
// among them, and stays as it was.
inline void CheckReadOnlyRefused(const ContainerKind& kind) {
  TempDir dir;
  const std::string archive = dir.File(std::string("a") + kind.extension);
  WriteFile(archive, kind.oldArchive());
  WriteFile(dir.File("x.C"), Pattern(300, 2));
  ASSERT_TRUE(plat::MakeFileReadOnly(HostPath(archive), true));
  const PackOutcome packed = Pack(archive, dir.path(), {"x.C"});
  const int deleted = DeleteNames(archive, {"000!   boot.B"});
  ASSERT_TRUE(plat::MakeFileReadOnly(HostPath(archive), false));
  EXPECT_NE(packed.code, 0);
  EXPECT_EQ(deleted, packed.code) << "deletion refuses it as packing does";
  EXPECT_EQ(ReadFile(archive), kind.oldArchive());
  EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{std::string("a") + kind.extension, "x.C"}));
}

// Another program (an indexer, a virus scanner) opens the new temporary file just as it is to
// replace the archive. Held for a moment, it is waited for; held longer than the writer waits,
// the pack fails with the archive as it was. No temporary file stays either way.
struct ScannerHold {
  std::string folder;
  bool shareDelete;
  int releaseAfterMs;  // < 0: held until the pack has returned
  plat::Handle handle = plat::kNoHandle;
  std::thread releaser;

  static void Run(void* context) {
    auto* hold = static_cast<ScannerHold*>(context);
    for (const auto& entry : std::filesystem::directory_iterator(hold->folder)) {
      const std::string name = entry.path().filename().string();
      if (name.size() > 5 && name.compare(name.size() - 5, 5, ".temp") == 0) {
        hold->handle = plat::FileOpenAsScanner(HostPath(entry.path().string()), hold->shareDelete);
      }
    }
    if (hold->handle == plat::kNoHandle || hold->releaseAfterMs < 0) return;
    hold->releaser = std::thread([hold] {
      std::this_thread::sleep_for(std::chrono::milliseconds(hold->releaseAfterMs));
      (void)plat::FileClose(hold->handle);
    });
  }
};

inline void CheckScannerHold(const ContainerKind& kind) {
  struct HoldCase {
    const char* what;
    bool shareDelete;
    int releaseAfterMs;
  };
  const HoldCase cases[] = {{"200 ms, sharing all", true, 200},
                            {"200 ms, sharing no deletion", false, 200},
                            {"past the pack, sharing all", true, -1}};
  for (const HoldCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string name = std::string("a") + kind.extension;
    const std::string archive = dir.File(name);
    WriteFile(archive, kind.oldArchive());
    WriteFile(dir.File("x.C"), Pattern(300, 2));
    ScannerHold hold{dir.path(), c.shareDelete, c.releaseAfterMs};
    plat::InjectAction(plat::Fault::kFileMove, 1, ScannerHold::Run, &hold);
    const int code = Pack(archive, dir.path(), {"x.C"}).code;
    plat::ClearFaults();
    if (hold.releaser.joinable()) hold.releaser.join();
    ASSERT_NE(hold.handle, plat::kNoHandle) << "the temporary file could not be held";
    if (c.releaseAfterMs < 0) (void)plat::FileClose(hold.handle);
    if (c.releaseAfterMs >= 0) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(kind.fileCount(ReadFile(archive)), kind.fileCount(kind.oldArchive()) + 1);
    } else {
      EXPECT_EQ(code, E_EWRITE);
      EXPECT_EQ(ReadFile(archive), kind.oldArchive());
    }
    EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{name, "x.C"})) << "a temporary file stayed";
  }
}
#endif

// Where a killed writer's temporary file is removed by the next writer: where the file system
// keeps the writers' mark. On Windows a writer killed while it writes leaves nothing (its file
// is delete-pending); only one killed between that and its rename leaves a file, unmarked.
#if defined(_WIN32)
constexpr bool kLeftoversRemoved = false;
#else
constexpr bool kLeftoversRemoved = true;
#endif

// What a writer that was killed leaves beside the archive: its temporary file as the writer
// made it, mark and all, here under the given path.
inline void MakeLeftover(const std::string& archive, const std::string& path) {
#if defined(_WIN32)
  (void)archive;
  WriteFile(path, Bytes(1000, 7));
  return;
#endif
  String16 drawn;
  DiskFile file;
  ASSERT_TRUE(CreateTempFile(HostPath(archive).c_str(), drawn, file, true).Ok());
  ASSERT_TRUE(file.Write(Bytes(1000, 7).data(), 1000));
  ASSERT_TRUE(file.Close(true).Ok());
  ASSERT_TRUE(plat::FileMoveReplace(drawn.CStr(), HostPath(path).c_str()));
}

// A replacement that fails when its temporary file cannot be removed either (a folder where
// nothing may be removed, a file that another program holds) leaves no copy of the new archive:
// the file is emptied, and carries the writers' mark for the next writer, which removes it.
inline void CheckUndeletableTemp(const ContainerKind& kind) {
  TempDir dir;
  const std::string name = std::string("a") + kind.extension;
  const std::string archive = dir.File(name);
  WriteFile(archive, kind.oldArchive());
  WriteFile(dir.File("x.C"), Pattern(300, 2));
  WriteFile(dir.File("y.C"), Pattern(200, 4));
  plat::InjectFault(plat::Fault::kFileMove, 1);
  plat::InjectFault(plat::Fault::kFileDelete, 1);
  const int code = Pack(archive, dir.path(), {"x.C"}).code;
  plat::ClearFaults();
  EXPECT_EQ(code, E_EWRITE);
  EXPECT_EQ(ReadFile(archive), kind.oldArchive());
  for (const std::string& left : FolderNames(dir.path())) {
    if (left.size() > 5 && left.compare(left.size() - 5, 5, ".temp") == 0) {
      EXPECT_EQ(ReadFile(dir.File(left)).size(), 0u) << "a complete temporary file stayed: " << left;
    }
  }
  if (!kLeftoversRemoved) return;
  ASSERT_EQ(Pack(archive, dir.path(), {"y.C"}).code, 0);
  EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{name, "x.C", "y.C"}));
}

// Names so long that the archive's name plus ".<number>.temp" would pass the file-name limit:
// such an archive is created, and changed again.
inline void CheckLongNames(const ContainerKind& kind) {
  struct LongName {
    const char* what;
    std::string stem;
  };
  std::string twoByte;
  for (int i = 0; i < 123; ++i) twoByte += "\xD0\xB6";  // 246 bytes of U+0436
  const std::vector<LongName> names = {
      {"250 ASCII bytes", std::string(246, 'n')},
#if !defined(_WIN32)  // the test's own file calls take UTF-8 paths only on POSIX
      {"250 bytes of two-byte characters", twoByte},
#endif
  };
  for (const LongName& n : names) {
    SCOPED_TRACE(n.what);
    TempDir dir;
    const std::string archive = dir.File(n.stem + kind.extension);
    WriteFile(dir.File("x.C"), Pattern(300, 2));
    WriteFile(dir.File("y.C"), Pattern(200, 4));
    ASSERT_EQ(Pack(archive, dir.path(), {"x.C"}).code, 0);
    std::size_t expectedFiles = 3;
#if !defined(_WIN32)
    // A temporary name of another archive whose name is cut to the same first bytes: this
    // archive's writer cannot know whether a live writer of that one is about to rename it.
    std::size_t cut = 239;
    while (cut != 0 && (static_cast<unsigned char>(n.stem[cut]) & 0xC0) == 0x80) --cut;
    const std::string other = n.stem.substr(0, cut) + ".5.temp";
    MakeLeftover(archive, dir.File(other));
    ++expectedFiles;
#endif
    ASSERT_EQ(Pack(archive, dir.path(), {"y.C"}).code, 0);
    EXPECT_EQ(kind.fileCount(ReadFile(archive)), 2);
#if !defined(_WIN32)
    EXPECT_TRUE(FileExists(dir.File(other))) << "another archive's temporary file was removed";
#endif
    EXPECT_EQ(FolderNames(dir.path()).size(), expectedFiles) << "a temporary file stayed behind";
  }
}

// Temporary files that a killed writer left beside the archive go with the next writer's
// replacement, whatever their number; one that a live writer holds, a user's file of such a
// name (it lacks the writers' mark), and names that are not the archive's, stay.
inline void CheckStaleTemps(const ContainerKind& kind, bool newArchive) {
  SCOPED_TRACE(newArchive ? "new archive" : "existing archive");
  TempDir dir;
  const std::string name = std::string("a") + kind.extension;
  const std::string archive = dir.File(name);
  if (!newArchive) WriteFile(archive, kind.oldArchive());
  WriteFile(dir.File("x.C"), Pattern(300, 2));
  const std::vector<std::string> leftovers = {name + ".1234567.temp", name + ".0.temp", name + ".4294967295.temp"};
  // Marked, but not in the form of this archive's temporary names.
  const std::vector<std::string> otherForms = {name + ".12345678901.temp", name + ".12x4.temp", name + "..temp",
                                               std::string("b") + kind.extension + ".99.temp", name + ".55.temp.bak"};
  // The user's own files: the very names a writer draws, without the mark.
  const std::vector<std::string> users = {name + ".123.temp", name + ".4294967294.temp", name + ".temp"};
  auto makeAll = [&] {
    for (const std::string& s : leftovers) MakeLeftover(archive, dir.File(s));
    for (const std::string& s : otherForms) MakeLeftover(archive, dir.File(s));
    for (const std::string& s : users) WriteFile(dir.File(s), Bytes(10, 1));
  };
  makeAll();
  const std::string held = name + ".777.temp";
  MakeLeftover(archive, dir.File(held));
  plat::Handle holder = plat::kNoHandle;
  ASSERT_TRUE(plat::FileOpen(HostPath(dir.File(held)).c_str(), true, plat::kOpenExisting, false, &holder, nullptr));
  const int code = Pack(archive, dir.path(), {"x.C"}).code;
  plat::FileClose(holder);
  ASSERT_EQ(code, 0);
  auto check = [&] {
    for (const std::string& s : leftovers) EXPECT_NE(FileExists(dir.File(s)), kLeftoversRemoved) << s;
    for (const std::string& s : otherForms) EXPECT_TRUE(FileExists(dir.File(s))) << s;
    for (const std::string& s : users) {
      EXPECT_TRUE(FileExists(dir.File(s))) << "a user's file was removed: " << s;
      if (FileExists(dir.File(s))) {
        EXPECT_EQ(ReadFile(dir.File(s)), Bytes(10, 1)) << s;
      }
    }
  };
  check();
  EXPECT_TRUE(FileExists(dir.File(held))) << "a held temporary file was removed";
  if (kind.deletionReplaces) {
    SCOPED_TRACE("deletion");
    makeAll();
    ASSERT_EQ(DeleteNames(archive, {newArchive ? "000!   x.C" : "000!   boot.B"}), 0);
    check();
  }
}

// A source that has the name of one of the archive's temporary files is packed, and stays:
// a user's file of that name and a leftover alike. No other leftover goes in that call either.
inline void CheckSourceWithTempName(const ContainerKind& kind, bool newArchive) {
  SCOPED_TRACE(newArchive ? "new archive" : "existing archive");
  for (bool leftover : {false, true}) {
    SCOPED_TRACE(leftover ? "the source is a leftover" : "the source is the user's file");
    TempDir dir;
    const std::string name = std::string("a") + kind.extension;
    const std::string archive = dir.File(name);
    if (!newArchive) WriteFile(archive, kind.oldArchive());
    const std::string source = name + ".123.temp";
    if (leftover) {
      MakeLeftover(archive, dir.File(source));
    } else {
      WriteFile(dir.File(source), Bytes(1000, 7));
    }
    const std::string other = name + ".456.temp";
    MakeLeftover(archive, dir.File(other));
    const PackOutcome out = Pack(archive, dir.path(), {source});
    EXPECT_EQ(out.code, 0);
    EXPECT_EQ(kind.fileCount(ReadFile(archive)), (newArchive ? 0 : kind.fileCount(kind.oldArchive())) + 1);
    ASSERT_TRUE(FileExists(dir.File(source)));
    EXPECT_EQ(ReadFile(dir.File(source)), Bytes(1000, 7));
    EXPECT_TRUE(FileExists(dir.File(other)));
  }
}

// A new archive that another program creates while the writer packs stays as that program left
// it: the writer's rename refuses to replace it, the failure is reported, and no temporary file
// stays behind.
inline void CheckNewArchiveCreatedMeanwhile(const ContainerKind& kind) {
  TempDir dir;
  const std::string name = std::string("a") + kind.extension;
  struct Context {
    std::string archive;
    Bytes other;
  } context{dir.File(name), kind.oldArchive()};
  WriteFile(dir.File("x.C"), Pattern(300, 2));
  // The temporary file is flushed once it is complete, before its rename.
  plat::InjectAction(plat::Fault::kFileFlush, 1, [](void* c) {
    auto* context = static_cast<Context*>(c);
    WriteFile(context->archive, context->other);
  }, &context);
  const int code = Pack(context.archive, dir.path(), {"x.C"}).code;
  plat::ClearFaults();
  EXPECT_NE(code, 0);
  EXPECT_EQ(ReadFile(context.archive), context.other);
  EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{name, "x.C"}));
}

}  // namespace testing_support

// The cases above as the tests of one container: Suite names them, kind is its ContainerKind.
#define REPLACEMENT_COMMON_TESTS(Suite, kind)                                                          \
  TEST(Suite, TwoWritersOnOneArchiveLoseNoUpdate) {                                                   \
    using testing_support::RaceCase;                                                                  \
    for (const RaceCase& c : {RaceCase{"pack against pack", false}, RaceCase{"pack against delete", true}}) { \
      testing_support::CheckRace(kind, c);                                                            \
    }                                                                                                 \
  }                                                                                                   \
  TEST(Suite, LongArchiveNamesCanBeChanged) { testing_support::CheckLongNames(kind); }                \
  TEST(Suite, NewArchiveCreatedMeanwhileStays) { testing_support::CheckNewArchiveCreatedMeanwhile(kind); } \
  TEST(Suite, LeftoverTemporaryFilesOfTheArchiveGo) {                                                 \
    testing_support::CheckStaleTemps(kind, false);                                                    \
    testing_support::CheckStaleTemps(kind, true);                                                     \
  }                                                                                                   \
  TEST(Suite, SourceNamedLikeATemporaryFileIsPackedAndStays) {                                        \
    testing_support::CheckSourceWithTempName(kind, false);                                            \
    testing_support::CheckSourceWithTempName(kind, true);                                             \
  }                                                                                                   \
  TEST(Suite, TemporaryFileThatCannotBeRemovedIsEmptied) { testing_support::CheckUndeletableTemp(kind); }

#if defined(_WIN32)
#define REPLACEMENT_TESTS(Suite, kind)                                                                 \
  REPLACEMENT_COMMON_TESTS(Suite, kind)                                                               \
  TEST(Suite, KeepsHiddenAndSystemAttributes) { testing_support::CheckKeptAttributes(kind); }         \
  TEST(Suite, ReadOnlyArchiveIsRefusedByEveryWriter) { testing_support::CheckReadOnlyRefused(kind); } \
  TEST(Suite, ScannerHoldingTheNewFileIsWaitedFor) { testing_support::CheckScannerHold(kind); }
#else
#define REPLACEMENT_TESTS(Suite, kind)                                                                 \
  REPLACEMENT_COMMON_TESTS(Suite, kind)                                                               \
  TEST(Suite, KeepsLinkModeOwnerAttributesAndCreationTime) {                                          \
    using testing_support::Writer;                                                                    \
    for (Writer writer : {Writer::kPack, Writer::kDelete}) {                                          \
      for (bool viaLink : {false, true}) testing_support::CheckKeptMetadata(kind, writer, viaLink);   \
    }                                                                                                 \
  }                                                                                                   \
  TEST(Suite, TemporaryFileIsPrivateFromTheStart) {                                                   \
    testing_support::CheckPrivateTemp(kind, testing_support::Writer::kPack);                          \
    if (kind.deletionReplaces) testing_support::CheckPrivateTemp(kind, testing_support::Writer::kDelete); \
  }                                                                                                   \
  TEST(Suite, UnlistableFolderIsNoFailure) {                                                          \
    testing_support::CheckUnlistableFolder(kind, testing_support::Writer::kPack);                     \
    if (kind.deletionReplaces) testing_support::CheckUnlistableFolder(kind, testing_support::Writer::kDelete); \
  }                                                                                                   \
  TEST(Suite, SecondHardLinkKeepsTheOldArchive) { testing_support::CheckHardLink(kind); }           \
  TEST(Suite, AccessIsExactlyTheOldArchives) {                                                        \
    testing_support::CheckExactAccess(kind, testing_support::Writer::kPack);                          \
    testing_support::CheckExactAccess(kind, testing_support::Writer::kDelete);                        \
  }                                                                                                   \
  TEST(Suite, NewArchiveFollowsTheUmask) { testing_support::CheckNewArchiveMode(kind); }              \
  TEST(Suite, FileSystemWithoutOwnersOrAttributesKeepsWhatItCan) {                                    \
    testing_support::CheckBareFileSystem(kind, testing_support::Writer::kPack);                       \
    testing_support::CheckBareFileSystem(kind, testing_support::Writer::kDelete);                     \
  }                                                                                                   \
  TEST(Suite, GroupMemberWhoDoesNotOwnTheArchiveChangesIt) {                                          \
    testing_support::CheckSharedArchive(kind, testing_support::Writer::kPack);                        \
    testing_support::CheckSharedArchive(kind, testing_support::Writer::kDelete);                      \
  }                                                                                                   \
  TEST(Suite, AppendOnlyFolderIsRefusedBeforeAnythingIsWritten) {                                     \
    testing_support::CheckAppendOnlyFolder(kind);                                                     \
  }
#endif
