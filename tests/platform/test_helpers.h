// Small helpers shared by the platform tests.
#pragma once

#include <cstdint>
#include <string>

#include "common/image_builder.h"
#include "platform/host_support.h"
#include "platform/platform.h"

namespace platform_test {

// The result of one FileOpen, closed on destruction.
struct OpenFile {
  // A failed open neither throws nor asserts. It leaves its outcome in ok and error, so a test can
  // check a refusal as easily as a success.
  OpenFile(const std::string& path, bool write, int disposition, bool sequential = false) {
    std::u16string hostPath = testing_support::HostPath(path);
    // Without this reset, a FileOpen that failed without setting an error could be reported with
    // the code of an earlier call.
    plat::SetLastError(0);
    ok = plat::FileOpen(hostPath.c_str(), write, disposition, sequential, &handle, &alreadyExisted);
    error = ok ? 0 : plat::LastError();
  }
  ~OpenFile() { Close(); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  // The handle is dropped even when FileClose fails, so a later Close, including the destructor's,
  // does nothing and returns true.
  bool Close() {
    bool closed = true;
    if (handle != plat::kNoHandle) closed = plat::FileClose(handle);
    handle = plat::kNoHandle;
    return closed;
  }
  // A short write counts as a failure, even when FileWrite itself succeeds.
  bool Write(const std::string& text) {
    std::uint32_t written = 0;
    return plat::FileWrite(handle, text.data(), static_cast<std::uint32_t>(text.size()), &written) &&
           written == text.size();
  }

  bool ok = false;
  bool alreadyExisted = false;
  std::uint32_t error = 0;
  plat::Handle handle = plat::kNoHandle;
};

inline std::string ReadText(const std::string& path) {
  testing_support::Bytes bytes = testing_support::ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

inline void WriteText(const std::string& path, const std::string& text) {
  testing_support::WriteFile(path, testing_support::Bytes(text.begin(), text.end()));
}

// Disarms every injected fault when a test ends, however it ends.
struct FaultGuard {
  ~FaultGuard() { plat::ClearFaults(); }
};

}  // namespace platform_test
