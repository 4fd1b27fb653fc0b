// The codes the operations return after their own boxes: Double Commander adds a box of its own
// for every failure code but E_EABORTED, so there a failure the plug-in has shown comes back as
// E_EABORTED; other hosts get the code itself.
#include <gtest/gtest.h>

#include "common/pack_util.h"
#include "common/plugin_test_util.h"
#include "frame/exports.h"
#include "frame/result.h"
#include "host/extension_record.h"

namespace {
namespace WCX_UNITY_ID {

using namespace testing_support;

#if defined(_WIN32)
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

TEST(HostCodeAfterBoxes, OnlyAShownFailureInAHostThatShowsCodesBecomesAborted) {
  const struct {
    int code;
    bool boxShown;
    bool hostShowsCodes;
    int expected;
  } cases[] = {
      {0, false, true, 0},
      {0, true, true, 0},
      {E_NOT_SUPPORTED, true, true, E_EABORTED},
      {E_BAD_ARCHIVE, true, true, E_EABORTED},
      {1, true, true, E_EABORTED},
      {E_NO_MEMORY, true, true, E_EABORTED},
      // No box of ours: the host's box is the only word of the failure.
      {E_EOPEN, false, true, E_EOPEN},
      {E_EWRITE, false, true, E_EWRITE},
      // A host that reports codes (wcxhost's exit status) gets them as they are.
      {E_NOT_SUPPORTED, true, false, E_NOT_SUPPORTED},
      {1, true, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code << " shown " << c.boxShown << " host " << c.hostShowsCodes);
    EXPECT_EQ(HostCodeAfterBoxes(c.code, c.boxShown, c.hostShowsCodes), c.expected);
  }
}

TEST(ShowResult, SaysWhetherItShowedABox) {
  BoxWatch watch;
  EXPECT_FALSE(ShowResult(Success()));
  EXPECT_FALSE(ShowResult(CodedFailure(E_EOPEN)));
  EXPECT_FALSE(ShowResult(Result{Result::kFailed | Result::kShow, 0, nullptr}));
  EXPECT_TRUE(ShowResult(CodedMessageFailure(E_NOT_SUPPORTED, "x")));
  EXPECT_TRUE(ShowResult(OutOfMemory()));
  EXPECT_EQ(watch.Take().size(), 2u);
}

class HostShowingCodes : public testing::Test {
 protected:
  void SetUp() override { SetHostShowsFailureCodes(true); }
  void TearDown() override { SetHostShowsFailureCodes(false); }

  // E_EABORTED where the host shows codes itself (Linux), else the code.
  static int AfterBox(int code) { return kWindows ? code : E_EABORTED; }

  TempDir dir_;
};

TEST_F(HostShowingCodes, PackingAFileTooLargeShowsOneBox) {
  // Without "Extra-large (>65280 bytes) files support", which would pack the file as a chain.
  Settings withoutChains;
  withoutChains.AutoJoinLargeFiles = false;
  const ScopedSettings scoped(withoutChains);
  WriteFile(dir_.File("big.C"), Bytes(65281, 7));
  const PackOutcome refused = Pack(dir_.File("a.scl"), dir_.path(), {"big.C"});
  EXPECT_EQ(refused.code, AfterBox(E_NOT_SUPPORTED));
  EXPECT_EQ(refused.boxes, std::vector<std::string>{"Cannot pack files larger than 65280 bytes."});
  EXPECT_FALSE(FileExists(dir_.File("a.scl")));

  // Without a box of the plug-in's the code stays: the host's box says what went wrong.
  const PackOutcome missing = Pack(dir_.File("a.scl"), dir_.path(), {"missing.C"});
  EXPECT_EQ(missing.code, E_EOPEN);
  EXPECT_TRUE(missing.boxes.empty());

  SetHostShowsFailureCodes(false);
  EXPECT_EQ(Pack(dir_.File("a.scl"), dir_.path(), {"big.C"}).code, E_NOT_SUPPORTED);
}

TEST_F(HostShowingCodes, ADamagedArchiveRefusedOrTestedShowsOnlyThePluginsBoxes) {
  Bytes scl = SclBuilder().Add({.name = "one", .length = 3, .data = {1, 2, 3}}).Build();
  scl.back() ^= 0xFF;  // the checksum
  const std::string archive = dir_.File("damaged.scl");
  WriteFile(archive, scl);

  BoxWatch watch;
  EXPECT_EQ(DeleteNames(archive, {"000!   one.C"}), AfterBox(E_BAD_ARCHIVE));
  EXPECT_EQ(watch.Take().size(), 1u) << "the refusal alone tells of the failed test";
  EXPECT_EQ(ReadFile(archive), scl);

  const OpenedArchive opened = Open(archive, PK_OM_EXTRACT);
  ASSERT_NE(opened.handle, nullptr);
  tHeaderDataExW header{};
  ASSERT_EQ(ReadHeaderExW(opened.handle, &header), 0);
  EXPECT_EQ(ProcessFileW(opened.handle, PK_TEST, nullptr, nullptr), AfterBox(E_BAD_DATA));
  EXPECT_EQ(watch.Take().size(), 1u);
  EXPECT_EQ(CloseArchive(opened.handle), 0);
}

#if !defined(_WIN32)
std::int32_t NoDialog(std::intptr_t, unsigned long, WcxDlgProc) { return 0; }
std::intptr_t NoMessage(std::uintptr_t, const char*, std::intptr_t, std::intptr_t, std::intptr_t) { return 0; }

// Double Commander hands over its dialog calls with the message box; wcxhost only the box.
TEST(ExtensionInitialize, AHostWithDialogsOfItsOwnGetsAbortedAfterTheBox) {
  Settings withoutChains;  // which would pack the large file as a chain
  withoutChains.AutoJoinLargeFiles = false;
  const ScopedSettings scoped(withoutChains);
  TempDir dir;
  WriteFile(dir.File("big.C"), Bytes(65281, 7));
  const std::string folder = dir.path() + "/";
  wcxhost::ExtensionCalls fileManager;
  fileManager.messageBox = &plat::CaptureCallback;
  fileManager.dialogBoxLfm = &NoDialog;
  fileManager.sendDlgMsg = &NoMessage;
  wcxhost::ExtensionCalls commandLine;
  commandLine.messageBox = &plat::CaptureCallback;
  const struct {
    const wcxhost::ExtensionCalls* calls;
    int expected;
  } cases[] = {{&fileManager, E_EABORTED}, {&commandLine, E_NOT_SUPPORTED}};
  for (const auto& c : cases) {
    std::vector<unsigned char> record = wcxhost::MakeExtensionRecord(folder, *c.calls);
    ExtensionInitialize(record.data());
    const PackOutcome outcome = Pack(dir.File("a.scl"), dir.path(), {"big.C"});
    EXPECT_EQ(outcome.code, c.expected);
    EXPECT_EQ(outcome.boxes.size(), 1u);
  }
  SetHostShowsFailureCodes(false);
}
#endif

}  // namespace WCX_UNITY_ID
}  // namespace
