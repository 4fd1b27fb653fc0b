// The heap, and failures injected through the platform layer.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "test_helpers.h"

namespace {
namespace WCX_UNITY_ID {

using platform_test::FaultGuard;
using platform_test::OpenFile;
using platform_test::ReadText;
using platform_test::WriteText;
using testing_support::FileExists;
using testing_support::HostPath;
using testing_support::TempDir;

// A count of zero gives true, as there is no byte to object to.
bool AllZero(const unsigned char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

TEST(HeapTest, BlocksAndTheirGrowthAreZeroFilled) {
  auto* block = static_cast<unsigned char*>(plat::MemAlloc(40));
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(AllZero(block, 40));
  // A nonzero pattern tells old bytes from zero filling in the checks below.
  std::memset(block, 0xAB, 40);
  // Shrink first so that the heap can hand back a block that once held other bytes.
  block = static_cast<unsigned char*>(plat::MemRealloc(block, 8));
  ASSERT_NE(block, nullptr);
  block = static_cast<unsigned char*>(plat::MemRealloc(block, 4000));
  ASSERT_NE(block, nullptr);
  // The eight bytes kept by the shrink must survive the growth as well, even if the block moves.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(block[i], 0xAB) << i;
  // Bytes 8 to 39 held 0xAB before the shrink, so they are zero here only if the heap clears the
  // part it adds back.
  EXPECT_TRUE(AllZero(block + 8, 4000 - 8));
  plat::MemFree(block);
}

TEST(HeapTest, RefusedRequestsReportOutOfMemory) {
  void* block = plat::MemAlloc(16);
  ASSERT_NE(block, nullptr);
  std::memcpy(block, "intact", 7);
  // No heap can meet a request this close to the top of the range, while the 64 bytes left over
  // let a small block header be added without wrapping round to a tiny size.
  const std::size_t huge = SIZE_MAX - 64;
  EXPECT_EQ(plat::MemAlloc(huge), nullptr);
  EXPECT_EQ(plat::LastError(), plat::kErrorNotEnoughMemory);
  EXPECT_EQ(plat::MemRealloc(block, huge), nullptr);
  EXPECT_EQ(plat::LastError(), plat::kErrorNotEnoughMemory);
  // A refused growth must leave the old block alone and still owned by the caller, who therefore
  // frees it below.
  EXPECT_STREQ(static_cast<char*>(block), "intact");
  plat::MemFree(block);
}

// --- fault injection ------------------------------------------------------------------------------

// One injectable call, made ready in a fresh folder; returns whether the call succeeded.
struct FaultCase {
  // This becomes part of the generated test's name, so it must be unique and hold only letters,
  // digits and underscores.
  const char* name;
  plat::Fault kind;
  std::uint32_t nth;  // which call of the kind fails
  // What LastError must give once the call has returned, so any cleanup inside the call has to
  // leave that code in place.
  std::uint32_t expectedError;
  // Run twice, first with the fault armed and then without, each time in a new folder where
  // "a.bin" holds the eight bytes "original".
  std::function<bool(const TempDir&)> call;
  // What must still hold after the injected failure.
  std::function<void(const TempDir&)> unchanged;
};

bool SetTimes(const TempDir& dir) {
  OpenFile file(dir.File("a.bin"), true, plat::kOpenExisting);
  std::uint64_t time = 0x01D0000000000000ULL;
  // The handle is used only if the open succeeded; a failed open also counts as a failed call.
  return file.ok && plat::FileSetTimes(file.handle, &time, &time);
}

bool GetTimes(const TempDir& dir) {
  OpenFile file(dir.File("a.bin"), false, plat::kOpenExisting);
  std::uint64_t creation = 0, lastWrite = 0;
  return file.ok && plat::FileGetTimes(file.handle, &creation, &lastWrite);
}

bool Map(const TempDir& dir) {
  OpenFile file(dir.File("a.bin"), false, plat::kOpenExisting);
  plat::Handle mapping = plat::kNoHandle;
  // An injected refusal leaves through this return, before there is a mapping to close.
  if (!file.ok || !plat::MappingCreate(file.handle, false, &mapping)) return false;
  return plat::MappingClose(mapping);
}

// Opened through DiskFile's way in, so that every size query of the open counts: the POSIX
// FileOpen asks for the new handle's status before the caller asks for the size.
bool GetSize(const TempDir& dir) {
  std::u16string path = HostPath(dir.File("a.bin"));
  plat::Handle handle = plat::kNoHandle;
  // On POSIX the injected refusal already strikes in here, through the status query; on Windows
  // the open succeeds and the query below is refused.
  if (!plat::FileOpen(path.c_str(), false, plat::kOpenExisting, false, &handle, nullptr)) return false;
  std::uint64_t size = 0;
  // The result is kept rather than returned at once, so that the handle is closed after a refused
  // query too. The close must not replace the last error, which the test reads afterwards.
  const bool measured = plat::FileGetSize(handle, &size);
  plat::FileClose(handle);
  // Eight is the length of "original", the contents the test gives the file.
  return measured && size == 8;
}

const FaultCase kFaultCases[] = {
    {"MemAlloc", plat::Fault::kMemAlloc, 1, plat::kErrorNotEnoughMemory,
     [](const TempDir&) {
       void* block = plat::MemAlloc(10);
       // In the faulted run the block is null here, so this case relies on MemFree accepting null
       // and keeping the last error.
       plat::MemFree(block);
       return block != nullptr;
     },
     [](const TempDir&) {}},
    {"MemRealloc", plat::Fault::kMemAlloc, 2, plat::kErrorNotEnoughMemory,
     [](const TempDir&) {
       // Growth counts as a call of the same kind as allocation. With the fault set for the second
       // call, this one passes and the MemRealloc below fails.
       void* block = plat::MemAlloc(10);
       if (block == nullptr) return false;
       void* grown = plat::MemRealloc(block, 100);
       // After a failed growth the old block is still ours and must be freed; after a successful
       // one only the new pointer is valid.
       plat::MemFree(grown != nullptr ? grown : block);
       return grown != nullptr;
     },
     [](const TempDir&) {}},
    {"FileOpen", plat::Fault::kFileOpen, 1, plat::kErrorAccessDenied,
     [](const TempDir& dir) { return OpenFile(dir.File("new.bin"), true, plat::kCreateNew).ok; },
     [](const TempDir& dir) { EXPECT_FALSE(FileExists(dir.File("new.bin"))); }},
    {"FileWrite", plat::Fault::kFileWrite, 1, 112,
     [](const TempDir& dir) { return OpenFile(dir.File("a.bin"), true, plat::kOpenExisting).Write("xyz"); },
     [](const TempDir& dir) { EXPECT_EQ(ReadText(dir.File("a.bin")), "original"); }},
    {"FileClose", plat::Fault::kFileClose, 1, 29,
     [](const TempDir& dir) {
       OpenFile file(dir.File("a.bin"), true, plat::kOpenExisting);
       return file.ok && file.Close();
     },
     [](const TempDir& dir) {
       // The handle is gone all the same: nothing holds the file.
       EXPECT_TRUE(OpenFile(dir.File("a.bin"), true, plat::kOpenExisting).ok);
     }},
    {"FileSetTimes", plat::Fault::kFileSetTimes, 1, plat::kErrorAccessDenied, SetTimes, [](const TempDir&) {}},
    {"FileGetTimes", plat::Fault::kFileGetTimes, 1, plat::kErrorAccessDenied, GetTimes, [](const TempDir&) {}},
    {"MappingCreate", plat::Fault::kMappingCreate, 1, plat::kErrorNotEnoughMemory, Map, [](const TempDir&) {}},
    {"FileGetSize", plat::Fault::kFileGetSize, 1, plat::kErrorAccessDenied, GetSize, [](const TempDir&) {}},
    {"FileMove", plat::Fault::kFileMove, 1, plat::kErrorAccessDenied,
     [](const TempDir& dir) {
       return plat::FileMoveReplace(HostPath(dir.File("a.bin")).c_str(), HostPath(dir.File("b.bin")).c_str());
     },
     [](const TempDir& dir) {
       // A refused move must do neither half of its work: the source keeps its contents and the
       // target does not appear.
       EXPECT_EQ(ReadText(dir.File("a.bin")), "original");
       EXPECT_FALSE(FileExists(dir.File("b.bin")));
     }},
    {"FileDelete", plat::Fault::kFileDelete, 1, plat::kErrorAccessDenied,
     [](const TempDir& dir) { return plat::FileDelete(HostPath(dir.File("a.bin")).c_str()); },
     [](const TempDir& dir) { EXPECT_TRUE(FileExists(dir.File("a.bin"))); }},
};

class FaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultTest, InjectedCallFailsOnceAsTheOsWould) {
  const FaultCase& c = GetParam();
  FaultGuard guard;
  {
    TempDir dir;
    WriteText(dir.File("a.bin"), "original");
    // Armed only after the setup, so that no call made while writing the file can use up the
    // count.
    plat::InjectFault(c.kind, c.nth);
    // Clearing the last error keeps a code left by an earlier call from passing for the expected
    // one.
    plat::SetLastError(0);
    EXPECT_FALSE(c.call(dir));
    // Checked before the case's own follow-up, whose file calls could replace the last error.
    EXPECT_EQ(plat::LastError(), c.expectedError);
    c.unchanged(dir);
  }
  // The fault fired once; the same call now works.
  TempDir dir;
  // A new folder with a new file, so nothing from the faulted run can help or hinder the second
  // one.
  WriteText(dir.File("a.bin"), "original");
  EXPECT_TRUE(c.call(dir));
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTest, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FaultCountTest, NthCallFailsAndOthersPass) {
  FaultGuard guard;
  TempDir dir;
  std::string path = dir.File("counted.bin");
  OpenFile file(path, true, plat::kCreateNew);
  ASSERT_TRUE(file.ok);
  // Counting starts when the fault is armed, so the third write from here is the one refused.
  plat::InjectFault(plat::Fault::kFileWrite, 3);
  EXPECT_TRUE(file.Write("1"));
  EXPECT_TRUE(file.Write("2"));
  EXPECT_FALSE(file.Write("3"));
  EXPECT_TRUE(file.Write("4"));
  file.Close();
  // The refused write adds nothing and leaves no gap, so "4" directly follows "2".
  EXPECT_EQ(ReadText(path), "124");
}

TEST(FaultCountTest, ZeroAndClearDisarm) {
  FaultGuard guard;
  plat::InjectFault(plat::Fault::kFileDelete, 1);
  // Arming with zero withdraws the fault set just before, which would have struck the very next
  // call.
  plat::InjectFault(plat::Fault::kFileDelete, 0);
  EXPECT_FALSE(plat::ShouldFail(plat::Fault::kFileDelete));
  plat::InjectFault(plat::Fault::kFileMove, 2);
  plat::ClearFaults();
  EXPECT_FALSE(plat::ShouldFail(plat::Fault::kFileMove));
  // The fault was set for the second call, so the first check would pass even if it were still
  // armed; this one proves that it is gone.
  EXPECT_FALSE(plat::ShouldFail(plat::Fault::kFileMove));
}

// A size query refused as the OS would: on POSIX the status query of a freshly created file
// comes first, and the file that the open created goes with it. CreateFileW asks for no status,
// so on Windows the caller's own size query is the one refused.
TEST(FaultCountTest, RefusedStatusOfANewFileLeavesNoFile) {
  FaultGuard guard;
  TempDir dir;
  plat::InjectFault(plat::Fault::kFileGetSize, 1);
  OpenFile file(dir.File("new.bin"), true, plat::kCreateNew);
#if defined(_WIN32)
  ASSERT_TRUE(file.ok);
  std::uint64_t size = 0;
  EXPECT_FALSE(plat::FileGetSize(file.handle, &size));
  EXPECT_EQ(plat::LastError(), plat::kErrorAccessDenied);
#else
  EXPECT_FALSE(file.ok);
  EXPECT_EQ(file.error, plat::kErrorAccessDenied);
  // Failing the open is not enough: a file left behind would make a second attempt with kCreateNew
  // fail.
  EXPECT_FALSE(FileExists(dir.File("new.bin")));
#endif
}

// An action runs when its call begins and lets the call go on; it is counted apart from faults.
TEST(FaultCountTest, ActionRunsAtTheNthCallAndTheCallGoesOn) {
  FaultGuard guard;
  int runs = 0;
  // The counter travels through the context pointer, so it must stay alive for as long as the
  // action is armed.
  plat::InjectAction(plat::Fault::kFileDelete, 2, [](void* context) { ++*static_cast<int*>(context); }, &runs);
  // Action and fault watch the same calls. Call 1 does nothing, call 2 runs the action and still
  // passes, call 3 fails, and call 4 finds both used up.
  plat::InjectFault(plat::Fault::kFileDelete, 3);
  EXPECT_FALSE(plat::ShouldFail(plat::Fault::kFileDelete));
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(plat::ShouldFail(plat::Fault::kFileDelete));
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(plat::ShouldFail(plat::Fault::kFileDelete));
  EXPECT_FALSE(plat::ShouldFail(plat::Fault::kFileDelete));
  EXPECT_EQ(runs, 1);
  plat::InjectAction(plat::Fault::kFileDelete, 1, [](void* context) { ++*static_cast<int*>(context); }, &runs);
  // Clearing must drop armed actions as well as faults; otherwise the next call would raise the
  // counter to 2.
  plat::ClearFaults();
  EXPECT_FALSE(plat::ShouldFail(plat::Fault::kFileDelete));
  EXPECT_EQ(runs, 1);
}

TEST(FaultCountTest, ExactlyOneOfManyConcurrentCallsFails) {
  FaultGuard guard;
  plat::InjectFault(plat::Fault::kFileOpen, 150);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&failures] {
      for (int i = 0; i < 100; ++i) {
        if (plat::ShouldFail(plat::Fault::kFileOpen)) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 1);
}

#if !defined(_WIN32)
// --- system calls failing with a chosen errno (POSIX back-end) -------------------------------------

// One armed system call: what the platform call then answers, and what holds afterwards.
struct SystemCase {
  const char* name;
  plat::SystemCall call;
  int error;
  bool succeeds;  // an interruption that is retried, or a fallback that gets there
  std::uint32_t expectedError;  // when it does not
  std::function<bool(const TempDir&)> run;
  std::function<void(const TempDir&)> after;
};

bool WriteTail(const TempDir& dir) { return OpenFile(dir.File("a.bin"), true, plat::kOpenAlways).Write("xyz"); }

const SystemCase kSystemCases[] = {
    {"InterruptedWriteIsRetried", plat::SystemCall::kWrite, EINTR, true, 0, WriteTail,
     [](const TempDir& dir) { EXPECT_EQ(ReadText(dir.File("a.bin")), "xyzginal"); }},
    {"FullDiskOnWrite", plat::SystemCall::kWrite, ENOSPC, false, 112, WriteTail,
     [](const TempDir& dir) { EXPECT_EQ(ReadText(dir.File("a.bin")), "original"); }},
    {"RefusedOpen", plat::SystemCall::kOpen, EACCES, false, plat::kErrorAccessDenied,
     [](const TempDir& dir) { return OpenFile(dir.File("new.bin"), true, plat::kCreateAlways).ok; },
     [](const TempDir& dir) { EXPECT_FALSE(FileExists(dir.File("new.bin"))); }},
    // The exclusive creation meets a file that is gone again by the plain open: a fresh round.
    {"CreationRaceStartsAfresh", plat::SystemCall::kOpen, EEXIST, true, 0,
     [](const TempDir& dir) {
       OpenFile file(dir.File("new.bin"), true, plat::kCreateAlways);
       return file.ok && !file.alreadyExisted;
     },
     [](const TempDir& dir) { EXPECT_TRUE(FileExists(dir.File("new.bin"))); }},
    {"InterruptedReadIsRetried", plat::SystemCall::kRead, EINTR, true, 0,
     [](const TempDir& dir) {
       OpenFile file(dir.File("a.bin"), false, plat::kOpenExisting);
       char bytes[8] = {};
       std::uint32_t read = 0;
       return file.ok && plat::FileReadAt(file.handle, 0, bytes, 8, &read) && read == 8 &&
              std::memcmp(bytes, "original", 8) == 0;
     },
     [](const TempDir&) {}},
    {"DeviceErrorOnRename", plat::SystemCall::kRename, EIO, false, 1117,
     [](const TempDir& dir) {
       return plat::FileReplace(HostPath(dir.File("a.bin")).c_str(), HostPath(dir.File("b.bin")).c_str(), 0);
     },
     [](const TempDir& dir) { EXPECT_FALSE(FileExists(dir.File("b.bin"))); }},
    // A close that fails has let the descriptor go all the same: nothing holds the file.
    {"FailedCloseReleases", plat::SystemCall::kClose, EIO, false, 1117,
     [](const TempDir& dir) {
       OpenFile file(dir.File("a.bin"), true, plat::kOpenExisting);
       return file.ok && file.Close();
     },
     [](const TempDir& dir) { EXPECT_TRUE(OpenFile(dir.File("a.bin"), true, plat::kOpenExisting).ok); }},
    // Linux has let the descriptor go; the reads were all done.
    {"InterruptedCloseOfAMapping", plat::SystemCall::kClose, EINTR, true, 0, Map, [](const TempDir&) {}},
    {"HeapRefusesTheBlock", plat::SystemCall::kAllocate, ENOMEM, false, plat::kErrorNotEnoughMemory,
     [](const TempDir&) {
       void* block = plat::MemAlloc(10);
       plat::MemFree(block);
       return block != nullptr;
     },
     [](const TempDir&) {}},
};

class SystemErrorTest : public ::testing::TestWithParam<SystemCase> {};

TEST_P(SystemErrorTest, ArmedCallFailsOnceWithItsErrno) {
  const SystemCase& c = GetParam();
  FaultGuard guard;
  TempDir dir;
  WriteText(dir.File("a.bin"), "original");
  plat::InjectSystemError(c.call, 1, c.error);
  plat::SetLastError(0);
  EXPECT_EQ(c.run(dir), c.succeeds);
  if (!c.succeeds) {
    EXPECT_EQ(plat::LastError(), c.expectedError);
  }
  c.after(dir);
}

INSTANTIATE_TEST_SUITE_P(SystemErrors, SystemErrorTest, ::testing::ValuesIn(kSystemCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SystemErrorCountTest, NthCallFailsThenTheOsAnswersAgain) {
  FaultGuard guard;
  TempDir dir;
  const std::string path = dir.File("counted.bin");
  OpenFile file(path, true, plat::kCreateNew);
  ASSERT_TRUE(file.ok);
  plat::InjectSystemError(plat::SystemCall::kWrite, 2, EDQUOT);
  EXPECT_TRUE(file.Write("1"));
  EXPECT_FALSE(file.Write("2"));
  EXPECT_EQ(plat::LastError(), 112u);
  EXPECT_TRUE(file.Write("3"));
  // Disarmed by 0, by an errno of 0 and by ClearFaults alike.
  plat::InjectSystemError(plat::SystemCall::kWrite, 1, ENOSPC);
  plat::InjectSystemError(plat::SystemCall::kWrite, 0, ENOSPC);
  EXPECT_TRUE(file.Write("4"));
  plat::InjectSystemError(plat::SystemCall::kWrite, 1, 0);
  EXPECT_TRUE(file.Write("5"));
  plat::InjectSystemError(plat::SystemCall::kWrite, 1, ENOSPC);
  plat::ClearFaults();
  EXPECT_TRUE(file.Write("6"));
  file.Close();
  EXPECT_EQ(ReadText(path), "13456");
}

// Page views read the same bytes as the exact blocks of sanitizer builds, and go back to them.
TEST(SystemErrorCountTest, PageViewsOnRequest) {
  FaultGuard guard;
  TempDir dir;
  const std::string text(10000, 'p');
  WriteText(dir.File("a.bin"), text);
  for (bool pages : {true, false}) {
    plat::UsePageViews(pages);
    OpenFile file(dir.File("a.bin"), false, plat::kOpenExisting);
    ASSERT_TRUE(file.ok);
    plat::Handle mapping = plat::kNoHandle;
    ASSERT_TRUE(plat::MappingCreate(file.handle, false, &mapping));
    std::uint64_t length = 0;
    auto* view = static_cast<const char*>(plat::MappingView(mapping, false, &length));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(length, text.size());
    ASSERT_TRUE(plat::MappingFill(const_cast<char*>(view), 4000, 6000));
    EXPECT_EQ(std::string(view + 4000, 6000), text.substr(4000));
    // A page view starts on a page; the exact block of a sanitizer build need not.
    if (pages) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(view) % 4096, 0u);
    }
    EXPECT_TRUE(plat::MappingUnview(const_cast<char*>(view)));
    EXPECT_TRUE(plat::MappingClose(mapping));
  }
}
#endif

}  // namespace WCX_UNITY_ID
}  // namespace
