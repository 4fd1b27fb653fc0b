// The status value that every fallible operation returns.
#pragma once

#include <cstdint>

struct [[nodiscard]] Result {
  static constexpr std::uint32_t kFailed = 1u << 0;
  static constexpr std::uint32_t kHasOsError = 1u << 1;
  static constexpr std::uint32_t kShow = 1u << 2;
  static constexpr std::uint32_t kWideText = 1u << 3;
  static constexpr std::uint32_t kHostCodeShift = 8;
  static constexpr std::uint32_t kHostCodeMask = 0xFFu << kHostCodeShift;

  std::uint32_t flags = 0;
  std::uint32_t osError = 0;
  const void* message = nullptr;  // static text, 8-bit or (kWideText) 16-bit; never owned

  constexpr bool Failed() const { return (flags & kFailed) != 0; }
  constexpr bool Ok() const { return !Failed(); }
  constexpr bool HasOsError() const { return (flags & kHasOsError) != 0; }
  constexpr bool Shown() const { return (flags & kShow) != 0; }
  constexpr bool WideText() const { return (flags & kWideText) != 0; }
  constexpr int HostCode() const { return static_cast<int>((flags & kHostCodeMask) >> kHostCodeShift); }
  constexpr void SetHostCode(int code) {
    flags = (flags & ~kHostCodeMask) | ((static_cast<std::uint32_t>(code) & 0xFFu) << kHostCodeShift);
  }
  constexpr const char* Text() const { return static_cast<const char*>(message); }
  constexpr const char16_t* WideMessage() const { return static_cast<const char16_t*>(message); }
};

constexpr Result Success() { return Result{}; }
constexpr Result OutOfMemory() {
  return Result{Result::kFailed | Result::kHasOsError | Result::kShow, 8, nullptr};
}
constexpr Result PlainFailure() { return Result{Result::kFailed, 0, nullptr}; }
constexpr Result CodedFailure(int hostCode) {
  Result r{Result::kFailed, 0, nullptr};
  r.SetHostCode(hostCode);
  return r;
}
constexpr Result MessageFailure(const char* text) {
  return Result{Result::kFailed | Result::kShow, 0, text};
}
constexpr Result CodedMessageFailure(int hostCode, const char* text) {
  Result r{Result::kFailed | Result::kShow, 0, text};
  r.SetHostCode(hostCode);
  return r;
}
constexpr Result WideMessageFailure(const char16_t* text) {
  return Result{Result::kFailed | Result::kShow | Result::kWideText, 0, text};
}

// Hands a failed Result up unchanged.
#define WCX_TRY(expr)                      \
  do {                                     \
    const Result wcx_try_result_ = (expr); \
    if (wcx_try_result_.Failed()) {        \
      return wcx_try_result_;              \
    }                                      \
  } while (0)

// The value an exported function returns (or writes to OpenResult).
int ToHostCode(const Result& result);
// Shows the boxes a failed Result asks for; true when it showed at least one.
bool ShowResult(const Result& result);

// Double Commander shows a box of its own for every failure code an operation returns except
// E_EABORTED (21), which it takes as the user's own stop. Told so by its host, the plug-in
// answers a failure it has already shown in a box with E_EABORTED, so that the user reads of
// one failure once. Hosts that report codes (wcxhost's exit status, Total Commander) get them
// unchanged.
void SetHostShowsFailureCodes(bool shows);
int HostCodeAfterBoxes(int code, bool boxShown, bool hostShowsCodes);
// ShowResult, then the code for the host: what PackFilesW, DeleteFilesW and ProcessFileW return.
int ReportToHost(const Result& result);
// One error box with a 16-bit text, titled with the product's error title.
void ShowText(const char16_t* text);
// One error box with an 8-bit text.
void ShowNarrowText(const char* text);
