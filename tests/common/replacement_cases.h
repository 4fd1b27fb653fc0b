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

#if !defined(_WIN32)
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

// An access ACL in the kernel's attribute form: owner rw, user 4321 r, group r, mask r, other -.
inline std::string AclBytes() {
  std::string acl;
  auto put16 = [&](std::uint16_t v) { acl += static_cast<char>(v & 0xFF), acl += static_cast<char>(v >> 8); };
  auto put32 = [&](std::uint32_t v) { put16(static_cast<std::uint16_t>(v)), put16(static_cast<std::uint16_t>(v >> 16)); };
  put32(2);
  const std::uint32_t none = 0xFFFFFFFFu;
  struct Entry { std::uint16_t tag, perm; std::uint32_t id; };
  for (const Entry& e : {Entry{0x01, 6, none}, Entry{0x02, 4, 4321}, Entry{0x04, 4, none}, Entry{0x10, 4, none},
                         Entry{0x20, 0, none}}) {
    put16(e.tag);
    put16(e.perm);
    put32(e.id);
  }
  return acl;
}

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
  std::string archiveName;
  mode_t seen = 07777;
  bool found = false;
};

inline void LookAtTemp(void* context) {
  auto& look = *static_cast<TempModeContext*>(context);
  for (const auto& entry : std::filesystem::directory_iterator(look.folder)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".temp") == 0) {
      struct stat info;
      if (stat(entry.path().c_str(), &info) == 0) {
        look.seen = info.st_mode & 07777;
        look.found = true;
      }
    }
  }
}

// While the new archive is written, nobody the archive shuts out can read the temporary file.
inline void CheckPrivateTemp(const ContainerKind& kind, Writer writer) {
  TempDir dir;
  const std::string archive = dir.File(std::string("a") + kind.extension);
  WriteFile(archive, kind.oldArchive());
  WriteFile(dir.File("x.C"), Pattern(300, 2));
  ASSERT_EQ(chmod(archive.c_str(), 0600), 0);
  TempModeContext look{dir.path(), std::string("a") + kind.extension};
  plat::InjectAction(plat::Fault::kFileWrite, 1, LookAtTemp, &look);
  const int code = RunWriter(writer, archive, dir.path());
  plat::ClearFaults();
  ASSERT_EQ(code, 0);
  ASSERT_TRUE(look.found) << "no temporary file seen at the first write";
  EXPECT_EQ(look.seen & 077, 0u) << "temporary file mode " << std::oct << look.seen;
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
  }

#if defined(_WIN32)
#define REPLACEMENT_TESTS(Suite, kind)                                                                 \
  REPLACEMENT_COMMON_TESTS(Suite, kind)                                                               \
  TEST(Suite, KeepsHiddenAndSystemAttributes) { testing_support::CheckKeptAttributes(kind); }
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
  TEST(Suite, SecondHardLinkKeepsTheOldArchive) { testing_support::CheckHardLink(kind); }
#endif
