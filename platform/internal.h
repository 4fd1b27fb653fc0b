// Helpers shared by the back-ends; seen by platform/ only.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace plat::internal {

std::size_t Utf16Length(const char16_t* text);

// Both return a malloc'ed, NUL-terminated copy (free with std::free), or null when the heap
// refuses. File names on POSIX are bytes, so nothing is lost either way: each byte that is no
// part of well-formed UTF-8 (0x80 to 0xFF) becomes the lone surrogate U+DC00 + byte, and such
// a surrogate becomes its byte again. Any other unpaired surrogate has no bytes to stand for:
// it becomes U+FFFD, and *exact (when given) is set false; it is true otherwise.
char* Utf16ToUtf8Alloc(const char16_t* text, std::size_t length, bool* exact = nullptr);
char16_t* Utf8ToUtf16Alloc(const char* text, std::size_t length);

// The OS profile-structure form: each byte as two upper-case hex digits, then the checksum
// byte (sum of the bytes modulo 256). out needs 2 * (size + 1) + 1 characters.
void EncodeProfileStruct(const void* data, std::uint32_t size, char* out);
// Accepts exactly 2 * (size + 1) hex digits whose checksum matches; data is written only then.
bool DecodeProfileStruct(const char* text, std::size_t length, void* data, std::uint32_t size);

// One kind of injectable call: the countdown to its failure, the countdown to an action run
// before it, and how many such calls were made.
struct FaultState {
  std::atomic<std::uint32_t> countdown;
  std::atomic<std::uint32_t> actionCountdown;
  std::atomic<FaultAction> action;
  std::atomic<void*> actionContext;
  std::atomic<std::uint32_t> calls;
};
extern FaultState faultState[static_cast<int>(Fault::kCount)];

// SimulateBareFileSystem's choice: the call groups refused, and the errno they get.
extern std::atomic<std::uint32_t> bareCalls;
extern std::atomic<int> bareError;
// The errno that a call of this group is to fail with, or 0 when it goes to the OS.
int BareRefusal(std::uint32_t group);

// InjectSystemError's countdown and errno for each group of calls.
struct SystemFault {
  std::atomic<std::uint32_t> countdown;
  std::atomic<int> error;
};
extern SystemFault systemFaults[static_cast<int>(SystemCall::kCount)];
// The errno that this call is to fail with, or 0 when it goes to the OS.
int SystemRefusal(SystemCall call);
// UsePageViews' choice.
extern std::atomic<bool> pageViews;

}  // namespace plat::internal
