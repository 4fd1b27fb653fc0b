#include "support/temp_archive.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/image_builder.h"
#include "frame/wcx.h"
#include "platform/host_support.h"
#include "platform/platform.h"

namespace {
namespace WCX_UNITY_ID {

using testing_support::FileExists;
using testing_support::HostPath;
using testing_support::TempDir;

// Fails the next `left` opens, one after the other: each failure arms the next.
struct OpenRefusals {
  int left;
};

void RefuseThisOpen(void* context) {
  auto& refusals = *static_cast<OpenRefusals*>(context);
  // Returning without arming anything lets this open and the later ones through. With 4 refusals
  // the fifth open finds 0 left and succeeds.
  if (refusals.left == 0) return;
  --refusals.left;
  plat::InjectFault(plat::Fault::kFileOpen, 1);
  plat::InjectAction(plat::Fault::kFileOpen, 1, RefuseThisOpen, context);
}

struct AttemptCase {
  int refused;
  bool created;
  std::uint32_t opens;
};

TEST(CreateTempFileTest, MakesExactlyFiveAttempts) {
  for (const AttemptCase& c : {AttemptCase{0, true, 1}, AttemptCase{4, true, 5}, AttemptCase{5, false, 5},
                               AttemptCase{9, false, 5}}) {
    SCOPED_TRACE(c.refused);
    TempDir dir;
    const std::u16string archive = HostPath(dir.File("a.scl"));
    for (bool privateFile : {false, true}) {
      OpenRefusals refusals{c.refused};
      plat::ResetFaultCalls();
      plat::InjectAction(plat::Fault::kFileOpen, 1, RefuseThisOpen, &refusals);
      String16 name;
      DiskFile file;
      const Result result = CreateTempFile(archive.c_str(), name, file, privateFile);
      plat::ClearFaults();
      EXPECT_EQ(plat::FaultCalls(plat::Fault::kFileOpen), c.opens);
      EXPECT_EQ(result.Ok(), c.created);
      if (c.created) {
        EXPECT_TRUE(file.IsOpen());
        // As a writer does before it closes the file to rename it (on Windows the file would
        // go with its close otherwise).
        EXPECT_TRUE(plat::FileMarkTemporary(file.Handle(), false));
        (void)file.Close(true);
        EXPECT_TRUE(plat::FileDelete(name.CStr()));
      } else {
        EXPECT_EQ(result.HostCode(), E_ECREATE);
        EXPECT_EQ(name.Length(), 0u);
      }
    }
  }
}

// A writer killed while it writes runs none of its own code again: the OS closes its handles.
// On Windows its temporary file then goes with them; on POSIX the file stays, with the
// writers' mark, and the next writer's clean-up removes it.
TEST(RemoveStaleTempsTest, WhatAWriterKilledWhileWritingLeavesGoes) {
  for (bool privateFile : {false, true}) {
    SCOPED_TRACE(privateFile ? "private" : "by the umask");
    TempDir dir;
    const std::u16string archive = HostPath(dir.File("a.scl"));
    String16 name;
    DiskFile file;
    ASSERT_TRUE(CreateTempFile(archive.c_str(), name, file, privateFile).Ok());
    ASSERT_TRUE(file.Write("abc", 3));
    const std::u16string path(name.CStr());
    ASSERT_TRUE(file.Close(true).Ok());
#if defined(_WIN32)
    EXPECT_FALSE(plat::PathPresent(path.c_str()));
#else
    ASSERT_TRUE(plat::PathPresent(path.c_str()));
    EXPECT_EQ(RemoveStaleTemps(archive.c_str()), 1u);
    EXPECT_FALSE(plat::PathPresent(path.c_str()));
#endif
  }
}

std::uint32_t Utf8Length(const std::u16string& text) {
  return static_cast<std::uint32_t>(plat::Utf16ToUtf8(text).size());
}

TEST(TempNamePrefixTest, KeepsShortNamesAndCutsLongOnesToFit) {
  struct Case {
    const char* what;
    std::u16string name;
    bool whole;
  };
  std::u16string cyrillic(123, u'\u0436');
  std::u16string pairs;
  for (int i = 0; i < 70; ++i) pairs += u"\U0001F600";
  // Sixteen bytes are kept free for the rest of the name: 239 + 16 = 255 fits, 240 + 16 = 256 does
  // not. The limit counts UTF-8 bytes, so 123 two-byte letters and ".scl" make 250 bytes and are
  // cut, although they are just 127 characters.
  const Case cases[] = {
      {"short", u"a.scl", true},
      {"239 bytes", std::u16string(235, u'n') + u".scl", true},
      {"240 bytes", std::u16string(236, u'n') + u".scl", false},
      {"two-byte characters", cyrillic + u".scl", false},
      {"surrogate pairs", pairs + u".trd", false},
  };
  const std::u16string folder = u"/some/folder/";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::u16string path = folder + c.name;
    const std::uint32_t kept = TempNamePrefixLength(path.c_str());
    ASSERT_GE(kept, folder.size());
    ASSERT_LE(kept, path.size());
    const std::uint32_t pathLimit = plat::PathLengthLimit(path.c_str());
    if (pathLimit == 0) {
      // Without a path limit the name's bytes alone decide, so the outcome can be checked exactly.
      EXPECT_EQ(kept == path.size(), c.whole);
    } else {
      EXPECT_LE(kept + 16, pathLimit);  // Windows: the whole temporary path stays within MAX_PATH
    }
    const std::u16string stem = path.substr(folder.size(), kept - folder.size());
    EXPECT_LE(Utf8Length(stem) + 16, plat::kNameByteLimit);
    // A high surrogate at the end would mean that the cut fell inside a pair.
    EXPECT_FALSE(!stem.empty() && stem.back() >= 0xD800 && stem.back() <= 0xDBFF) << "half a pair";
  }
}

}  // namespace WCX_UNITY_ID
}  // namespace
