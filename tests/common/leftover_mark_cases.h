// The writers' mark on their temporary files: it must be there from the temporary file's first
// byte to the moment the file becomes the archive, since a writer killed at any point between
// leaves a file that only the mark lets the next writer remove; and the archive itself must not
// carry it, or a copy of the archive under a temporary name would be taken for a leftover.
#pragma once

#if !defined(_WIN32)

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <sys/xattr.h>

#include "common/replacement_cases.h"

namespace testing_support {

constexpr char kWritersMark[] = "user.wcx.temporary";

// -1 where the file system keeps no such attributes.
inline int Marked(const std::string& path) {
  char value[8];
  if (getxattr(path.c_str(), kWritersMark, value, sizeof value) >= 0) return 1;
  return errno == ENOTSUP ? -1 : 0;
}

struct MarkLook {
  std::string folder;
  int seen = -2;  // -2: no temporary file was there
};

inline void LookAtMark(void* context) {
  auto& look = *static_cast<MarkLook*>(context);
  for (const auto& entry : std::filesystem::directory_iterator(look.folder)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".temp") == 0) look.seen = Marked(entry.path().string());
  }
}

// What is beside the archive when the writer writes its first bytes, and what the archive
// carries once the writer is done: a new archive, an existing one packed into, one deleted from.
inline void CheckMarkUntilCommit(const ContainerKind& kind) {
  struct MarkCase {
    const char* what;
    bool existing;
    Writer writer;
  };
  for (const MarkCase c : {MarkCase{"new archive", false, Writer::kPack},
                           MarkCase{"existing archive", true, Writer::kPack},
                           MarkCase{"deletion", true, Writer::kDelete}}) {
    if (c.writer == Writer::kDelete && !kind.deletionReplaces) continue;
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string archive = dir.File(std::string("a") + kind.extension);
    if (c.existing) WriteFile(archive, kind.oldArchive());
    WriteFile(dir.File("x.C"), Pattern(300, 2));
    MarkLook look{dir.path()};
    MarkLook atRename{dir.path()};
    plat::InjectAction(plat::Fault::kFileWrite, 1, LookAtMark, &look);
    plat::InjectAction(plat::Fault::kFileMove, 1, LookAtMark, &atRename);
    const int code = RunWriter(c.writer, archive, dir.path());
    plat::ClearFaults();
    ASSERT_EQ(code, 0);
    if (look.seen == -1) GTEST_SKIP() << "this file system keeps no extended attributes";
    EXPECT_EQ(look.seen, 1) << "the temporary file was not marked at its first write (-2: none seen)";
    EXPECT_EQ(atRename.seen, 1) << "the temporary file was not marked when it was renamed (-2: none seen)";
    EXPECT_EQ(Marked(archive), 0) << "the archive carries the writers' mark";
  }
}

// File systems as the writers meet them: with unnamed files (O_TMPFILE), without them (a file
// system that refuses them, a kernel that knows none and opens the folder), and with them but
// with no way to name one.
struct UnnamedFilesCase {
  const char* what;
  std::uint32_t refused;
  int error;
};
constexpr UnnamedFilesCase kUnnamedFilesCases[] = {
    {"unnamed files", 0, 0},
    {"no unnamed files", plat::kBareUnnamedFiles, EOPNOTSUPP},
    {"a kernel without unnamed files", plat::kBareUnnamedFiles, EISDIR},
    {"unnamed files that cannot be linked", plat::kBareLinks, ENOENT},
};

struct UnmarkedLook {
  std::string folder;
  int unmarked = 0;     // looks that found a temporary file without the mark
  bool noMarks = false;  // the file system keeps no such attributes
};

inline void LookForUnmarked(void* context) {
  auto& look = *static_cast<UnmarkedLook*>(context);
  for (const auto& entry : std::filesystem::directory_iterator(look.folder)) {
    const std::string name = entry.path().filename().string();
    if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".temp") != 0) continue;
    const int marked = Marked(entry.path().string());
    if (marked == -1) look.noMarks = true;
    if (marked == 0) ++look.unmarked;
  }
}

// A writer may be killed between any two of its calls to the OS: at the start of every
// injectable call from the first to the last, a temporary file that the folder shows must carry
// the mark already (its creation, the first status query of it and its metadata included).
inline void CheckMarkWheneverTheTemporaryIsSeen(const ContainerKind& kind) {
  struct MarkCase {
    const char* what;
    bool existing;
    Writer writer;
  };
  for (const UnnamedFilesCase& f : kUnnamedFilesCases) {
    SCOPED_TRACE(f.what);
    for (const MarkCase c : {MarkCase{"new archive", false, Writer::kPack},
                             MarkCase{"existing archive", true, Writer::kPack},
                             MarkCase{"deletion", true, Writer::kDelete}}) {
      if (c.writer == Writer::kDelete && !kind.deletionReplaces) continue;
      SCOPED_TRACE(c.what);
      auto run = [&](TempDir& dir, plat::Fault fault, std::uint32_t nth, UnmarkedLook* look) {
        const std::string archive = dir.File(std::string("a") + kind.extension);
        if (c.existing) WriteFile(archive, kind.oldArchive());
        WriteFile(dir.File("x.C"), Pattern(300, 2));
        plat::SimulateBareFileSystem(f.refused, f.error);
        if (look != nullptr) plat::InjectAction(fault, nth, LookForUnmarked, look);
        const int code = RunWriter(c.writer, archive, dir.path());
        plat::ClearFaults();
        EXPECT_EQ(code, 0);
        EXPECT_EQ(Marked(archive), 0) << "the archive carries the writers' mark";
      };
      std::uint32_t calls[static_cast<int>(plat::Fault::kCount)];
      {
        TempDir dir;
        plat::ResetFaultCalls();
        run(dir, plat::Fault::kFileOpen, 0, nullptr);
        for (int k = 0; k < static_cast<int>(plat::Fault::kCount); ++k) {
          calls[k] = plat::FaultCalls(static_cast<plat::Fault>(k));
        }
      }
      int looks = 0;
      // The heap's calls are left out: they are many, and no OS call on a file comes between.
      for (int k = static_cast<int>(plat::Fault::kFileOpen); k < static_cast<int>(plat::Fault::kCount); ++k) {
        for (std::uint32_t nth = 1; nth <= calls[k]; ++nth) {
          SCOPED_TRACE(testing::Message() << "fault kind " << k << ", call " << nth << " of " << calls[k]);
          TempDir dir;
          UnmarkedLook look{dir.path()};
          run(dir, static_cast<plat::Fault>(k), nth, &look);
          if (look.noMarks) GTEST_SKIP() << "this file system keeps no extended attributes";
          EXPECT_EQ(look.unmarked, 0) << "a temporary file was seen without the writers' mark";
          ++looks;
        }
      }
      EXPECT_GT(looks, 10) << "the writer was looked at too seldom";
    }
  }
}

}  // namespace testing_support

#endif
