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

}  // namespace testing_support

#endif
