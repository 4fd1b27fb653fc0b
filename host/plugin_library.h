// One loaded WCX plug-in as wcxhost drives it: its exports, looked up once, and the message
// boxes it opens, written to standard error as "<title>: <text>". The end-to-end tests load
// the built plug-ins through it too, reading the boxes themselves.
#pragma once

#include <string>

#include "frame/wcx.h"
#include "platform/platform.h"

namespace wcxhost {

class PluginLibrary {
 public:
  PluginLibrary() = default;
  // The boxes go to ownBoxes (Linux) or stay in the platform's capture (Windows) for the
  // caller to read, instead of being written.
  explicit PluginLibrary(WcxMessageBoxProc ownBoxes) : ownBoxes_(ownBoxes) {}
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  // Loads the plug-in (UTF-8 native path) and introduces the host as the file manager of
  // this platform does. On failure *error says why.
  bool Load(const std::string& path, std::string* error);

  // Writes the boxes that the platform's capture recorded since the last call (Windows);
  // elsewhere boxes are written as they come and this does nothing.
  static void ReportBoxes();
  // Whether the plug-in asked a Yes/No question since the last call (wcxhost answers none).
  static bool TakeQuestionAsked();

  // The folder where the host keeps its settings (ending in a separator), which every plug-in
  // loaded afterwards is told right after loading (PackSetDefaultParams, and Double
  // Commander's configuration folder on Linux). Empty: the plug-ins are told nothing, as by a
  // host that predates the call.
  static void SetSettingsFolder(const std::string& folder);
  static const std::string& SettingsFolder();

  plat::Handle handle() const { return handle_; }
  void* Symbol(const char* name) const;
  const std::string& path() const { return path_; }

  OpenArchiveWProc openArchive = nullptr;
  ReadHeaderExWProc readHeader = nullptr;
  ProcessFileWProc processFile = nullptr;
  CloseArchiveProc closeArchive = nullptr;
  GetPackerCapsProc getPackerCaps = nullptr;
  PackFilesWProc packFiles = nullptr;
  DeleteFilesWProc deleteFiles = nullptr;
  ConfigurePackerProc configurePacker = nullptr;

 private:
  void IntroduceHost() const;

  WcxMessageBoxProc ownBoxes_ = nullptr;
  plat::Handle handle_ = plat::kNoHandle;
  std::string path_;
};

}  // namespace wcxhost
