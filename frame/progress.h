// The host's progress callbacks for one operation: what was processed, and whether the user
// pressed Cancel.
#pragma once

#include <cstdint>

#include "frame/result.h"
#include "frame/wcx.h"

struct Progress {
  ProcessDataProcW wide = nullptr;
  ProcessDataProc narrow = nullptr;

  // bytes processed since the last call; E_EABORTED when the user cancelled. A host that set
  // both callbacks hears through the wide one only, or its dialog would count every byte twice.
  Result Bytes(const char16_t* fileName, std::uint64_t bytes) const;
  // The overall progress bar, 0..100 percent.
  Result Percent(const char16_t* fileName, std::uint32_t percent) const;

 private:
  Result Tell(const char16_t* fileName, int size) const;
};

// The callbacks a host sets with the handle -1 before a pack or delete call: each such call
// copies them at its start, so that calls on other threads keep their own.
void SetPendingProgressW(ProcessDataProcW proc);
void SetPendingProgress(ProcessDataProc proc);
Progress PendingProgress();
