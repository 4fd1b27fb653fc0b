// The record Double Commander passes to a Linux plug-in's ExtensionInitialize right after
// loading it: its folders and its callbacks, of which only MessageBox is filled here.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "frame/wcx.h"

namespace wcxhost {

// pluginFolder is UTF-8 and ends in "/"; it also stands in for the host's configuration folder.
inline std::vector<unsigned char> MakeExtensionRecord(const std::string& pluginFolder,
                                                      WcxMessageBoxProc messageBox) {
  constexpr std::size_t kFolderBytes = 16384;
  constexpr std::size_t kCallbacks = 6;
  constexpr std::size_t kReservedSlots = 4096;
  const std::size_t size = kExtCallbacksOffset + (kCallbacks + kReservedSlots) * sizeof(void*);
  std::vector<unsigned char> record(size, 0);
  const auto structSize = static_cast<std::int32_t>(size);
  std::memcpy(record.data() + kExtStructSizeOffset, &structSize, sizeof structSize);
  if (pluginFolder.size() < kFolderBytes) {
    std::memcpy(record.data() + kExtPluginDirOffset, pluginFolder.data(), pluginFolder.size());
    std::memcpy(record.data() + kExtConfigDirOffset, pluginFolder.data(), pluginFolder.size());
  }
  // MessageBox is the second of the six callbacks.
  std::memcpy(record.data() + kExtCallbacksOffset + sizeof(void*), &messageBox, sizeof messageBox);
  return record;
}

}  // namespace wcxhost
