// Message boxes as a host sees them, the module's own path, native paths, libraries.
#include <gtest/gtest.h>

#include <string>

#include "test_helpers.h"

namespace {
namespace WCX_UNITY_ID {

using testing_support::TempDir;

// Stops the capture and takes the callback back when a test ends, however it ends.
struct CaptureGuard {
  // The callback goes in before recording begins, and the destructor undoes both in reverse.
  CaptureGuard() {
    plat::SetHostMessageBox(plat::CaptureCallback);
    plat::BeginBoxCapture();
  }
  // Records that a test left untaken are drained here, so the next capture starts empty. The null
  // callback comes last and puts back the state without a host. Being a destructor, this also runs
  // when a failed ASSERT returns early from the test.
  ~CaptureGuard() {
    plat::EndBoxCapture();
    plat::TakeCapturedBoxes();
    plat::SetHostMessageBox(nullptr);
  }
};

TEST(MessageBoxTest, NarrowBoxIsSeenWithTitleTextAndErrorIcon) {
  CaptureGuard capture;
  plat::ShowErrorBoxNarrow(plat::FindHostWindow(), "Caf\xE9 not found", "Kavro error");
  std::vector<plat::CapturedBox> boxes = plat::TakeCapturedBoxes();
  // This must be an ASSERT: with no box recorded, the lines below would index an empty vector.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "Kavro error");
  // The narrow text is widened from a single-byte code page and recorded as UTF-8, so the one byte
  // E9 comes back as the two bytes C3 A9.
  EXPECT_EQ(boxes[0].text, "Caf\xC3\xA9 not found");
  // The mask keeps bits 4 to 7, so other flag bits may change without failing the test.
  EXPECT_EQ(boxes[0].flags & 0xF0, plat::kMbIconError);
  EXPECT_TRUE(plat::TakeCapturedBoxes().empty()) << "taking clears the records";
}

TEST(MessageBoxTest, WideBoxesAreSeenInOrder) {
  CaptureGuard capture;
  plat::ShowErrorBoxWide(plat::FindHostWindow(), u"The system cannot find the file \u4E2D.", u"Pelmo error");
  plat::ShowErrorBoxWide(plat::FindHostWindow(), u"Second", u"Pelmo error");
  std::vector<plat::CapturedBox> boxes = plat::TakeCapturedBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].title, "Pelmo error");
  // Records are UTF-8 for wide boxes too: the single UTF-16 unit 4E2D becomes the three bytes E4
  // B8 AD.
  EXPECT_EQ(boxes[0].text, "The system cannot find the file \xE4\xB8\xAD.");
  EXPECT_EQ(boxes[1].text, "Second");
}

#if !defined(_WIN32)
TEST(MessageBoxTest, WithoutHostCallbackTheBoxGoesToStandardError) {
  // Cleared explicitly, so the result doesn't depend on which test ran before.
  plat::SetHostMessageBox(nullptr);
  ::testing::internal::CaptureStderr();
  plat::ShowErrorBoxNarrow(plat::kNoHandle, "Path of plugin DLL is too long.", "Kavro error");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Kavro error: Path of plugin DLL is too long.\n");
}

TEST(HostWindowTest, ThereIsNoneOnPosix) { EXPECT_EQ(plat::FindHostWindow(), plat::kNoHandle); }
#endif

#if defined(_WIN32)
// A few user32 calls, declared by hand: tests include no OS headers.
extern "C" {
// Nothing checks these against the system headers, so parameter order, widths and __stdcall must
// match user32 exactly.
__declspec(dllimport) void* __stdcall CreateWindowExW(unsigned long, const wchar_t*, const wchar_t*, unsigned long,
                                                     int, int, int, int, void*, void*, void*, void*);
__declspec(dllimport) int __stdcall DestroyWindow(void*);
}
constexpr unsigned long kWsPopupVisible = 0x80000000UL | 0x10000000UL;
constexpr unsigned long kWsOverlapped = 0;

TEST(HostWindowTest, FirstVisibleUnownedWindowOfThisProcess) {
  EXPECT_EQ(plat::FindHostWindow(), plat::kNoHandle) << "the test process has no window yet";
  void* hidden = CreateWindowExW(0, L"STATIC", L"hidden", kWsOverlapped, 0, 0, 50, 50, nullptr, nullptr, nullptr,
                                 nullptr);
  ASSERT_NE(hidden, nullptr);
  EXPECT_EQ(plat::FindHostWindow(), plat::kNoHandle) << "a hidden window owns no boxes";
  void* shown = CreateWindowExW(0, L"STATIC", L"host", kWsPopupVisible, 0, 0, 50, 50, nullptr, nullptr, nullptr,
                                nullptr);
  ASSERT_NE(shown, nullptr);
  // For a popup the parent argument names the owner. An owned window sits above its owner, so a
  // search that took the topmost visible window would answer this one instead.
  void* owned = CreateWindowExW(0, L"STATIC", L"owned", kWsPopupVisible, 0, 0, 50, 50, shown, nullptr, nullptr,
                                nullptr);
  ASSERT_NE(owned, nullptr);
  EXPECT_EQ(plat::FindHostWindow(), reinterpret_cast<plat::Handle>(shown));
  {
    CaptureGuard capture;
    plat::ShowErrorBoxNarrow(plat::FindHostWindow(), "owned box", "Kavro error");
    EXPECT_EQ(plat::TakeCapturedBoxes().size(), 1u);
  }
  // Owned goes first, because destroying an owner destroys its owned windows too and would leave
  // this handle stale.
  DestroyWindow(owned);
  DestroyWindow(shown);
  DestroyWindow(hidden);
}
#endif

// --- the module's path ---------------------------------------------------------------------------

TEST(ModulePathTest, NamesTheFileThatHoldsThisCode) {
  // The platform layer is linked into this test program, so its module is the program.
  plat::SetModule(nullptr);
  char16_t buffer[1024];
  std::uint32_t length = plat::ModulePath(buffer, 1024);
  ASSERT_GT(length, 0u);
  std::u16string path(buffer, length);
  EXPECT_EQ(path, plat::Utf8ToUtf16(plat::ExecutablePath()));
}

TEST(ModulePathTest, TruncatesAsWindowsDoes) {
  char16_t full[1024];
  std::uint32_t length = plat::ModulePath(full, 1024);
  ASSERT_GT(length, 6u);
  char16_t small[6];
  // A return equal to the buffer size signals truncation: five characters and a terminator fill
  // the six units.
  EXPECT_EQ(plat::ModulePath(small, 6), 6u);
  // Building the string from the bare pointer stops at the terminator, so this also checks that
  // the sixth unit is zero.
  EXPECT_EQ(std::u16string(small), std::u16string(full, 5));
}

// --- host helpers ------------------------------------------------------------------------------------

TEST(NativePathTest, SpellsPathsAsThisOsDoes) {
#if defined(_WIN32)
  // A leading slash gains drive Z:, while a path with its own drive only has its slashes turned.
  EXPECT_EQ(plat::NativePath("/tmp/a b/c.scl"), "Z:\\tmp\\a b\\c.scl");
  EXPECT_EQ(plat::NativePath("C:/users/x.trd"), "C:\\users\\x.trd");
  EXPECT_EQ(plat::NativePath("C:\\users\\x.trd"), "C:\\users\\x.trd");
#else
  EXPECT_EQ(plat::NativePath("/tmp/a b/c.scl"), "/tmp/a b/c.scl");
#endif
}

TEST(LibraryTest, MissingLibraryFailsWithAText) {
  TempDir dir;
  // The folder is fresh, so the file is certain to be missing.
  EXPECT_EQ(plat::LibraryLoad(dir.File("no-such-plugin.wcx")), plat::kNoHandle);
  // Only a non-empty text is asked for, since the wording belongs to the OS.
  EXPECT_FALSE(plat::LastErrorText().empty());
}

}  // namespace WCX_UNITY_ID
}  // namespace
