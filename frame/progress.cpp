#include "frame/progress.h"

#include <atomic>

namespace {

std::atomic<ProcessDataProcW> g_pendingWide{nullptr};
std::atomic<ProcessDataProc> g_pendingNarrow{nullptr};

// The callback's size is an int: larger amounts go in pieces.
constexpr std::uint64_t kLargestReport = 0x40000000u;

}  // namespace

Result Progress::Tell(const char16_t* fileName, int size) const {
  int go = 1;
  if (wide != nullptr) {
    go = wide(const_cast<WcxChar*>(fileName), size);
  } else if (narrow != nullptr) {
    // The 8-bit callback would need the name in the host's code page; it is told none.
    go = narrow(nullptr, size);
  }
  return go == 0 ? CodedFailure(E_EABORTED) : Success();
}

Result Progress::Bytes(const char16_t* fileName, std::uint64_t bytes) const {
  if (wide == nullptr && narrow == nullptr) return Success();
  do {
    const std::uint64_t piece = bytes < kLargestReport ? bytes : kLargestReport;
    // Nothing processed still asks whether the user cancelled: -1000 (the current file's bar
    // at 0 %) moves nothing, where a size of 0 is no value of the interface.
    WCX_TRY(Tell(fileName, piece != 0 ? static_cast<int>(piece) : -1000));
    bytes -= piece;
  } while (bytes != 0);
  return Success();
}

Result Progress::Percent(const char16_t* fileName, std::uint32_t percent) const {
  if (wide == nullptr && narrow == nullptr) return Success();
  if (percent > 100) percent = 100;
  // -1 .. -100 is the overall bar, so 0 % has no value of its own: it is sent as 1 %.
  return Tell(fileName, -static_cast<int>(percent == 0 ? 1 : percent));
}

void SetPendingProgressW(ProcessDataProcW proc) { g_pendingWide.store(proc); }
void SetPendingProgress(ProcessDataProc proc) { g_pendingNarrow.store(proc); }

Progress PendingProgress() {
  Progress progress;
  progress.wide = g_pendingWide.load();
  progress.narrow = g_pendingNarrow.load();
  return progress;
}
