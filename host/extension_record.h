// The record Double Commander passes to a Linux plug-in's ExtensionInitialize right after
// loading it: its folders and its callbacks.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "frame/wcx.h"

namespace wcxhost {

// What a host fills in beyond the plug-in's folder; what is left out stays null or empty.
struct ExtensionCalls {
  WcxMessageBoxProc messageBox = nullptr;
  WcxDialogBoxLfmProc dialogBoxLfm = nullptr;
  WcxSendDlgMsgProc sendDlgMsg = nullptr;
};

// Folders are UTF-8; the plug-in's ends in "/". A configFolder of nullptr stands for the
// plug-in's folder.
inline std::vector<unsigned char> MakeExtensionRecord(const std::string& pluginFolder,
                                                      const ExtensionCalls& calls,
                                                      const std::string* configFolder = nullptr) {
  constexpr std::size_t kCallbacks = 6;
  constexpr std::size_t kReservedSlots = 4096;
  const std::size_t size = kExtCallbacksOffset + (kCallbacks + kReservedSlots) * sizeof(void*);
  std::vector<unsigned char> record(size, 0);
  const auto structSize = static_cast<std::int32_t>(size);
  std::memcpy(record.data() + kExtStructSizeOffset, &structSize, sizeof structSize);
  const std::string& config = configFolder != nullptr ? *configFolder : pluginFolder;
  if (pluginFolder.size() < kExtFolderBytes) {
    std::memcpy(record.data() + kExtPluginDirOffset, pluginFolder.data(), pluginFolder.size());
  }
  if (config.size() < kExtFolderBytes) {
    std::memcpy(record.data() + kExtConfigDirOffset, config.data(), config.size());
  }
  auto put = [&](std::size_t slot, const void* proc, std::size_t bytes) {
    std::memcpy(record.data() + kExtCallbacksOffset + slot * sizeof(void*), proc, bytes);
  };
  put(kExtMessageBoxSlot, &calls.messageBox, sizeof calls.messageBox);
  put(kExtDialogBoxLfmSlot, &calls.dialogBoxLfm, sizeof calls.dialogBoxLfm);
  put(kExtSendDlgMsgSlot, &calls.sendDlgMsg, sizeof calls.sendDlgMsg);
  return record;
}

inline std::vector<unsigned char> MakeExtensionRecord(const std::string& pluginFolder,
                                                      WcxMessageBoxProc messageBox) {
  ExtensionCalls calls;
  calls.messageBox = messageBox;
  return MakeExtensionRecord(pluginFolder, calls);
}

}  // namespace wcxhost
