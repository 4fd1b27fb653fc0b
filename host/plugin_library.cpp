#include "host/plugin_library.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/extension_record.h"
#include "platform/host_support.h"

namespace wcxhost {
namespace {

// wcxhost answers no question: a box with Yes and No is written like any other and answered
// with neither, so that the plug-in takes the host for one that cannot ask.
constexpr std::int32_t kButtonsMask = 0x0F;
constexpr std::int32_t kYesNoButtons = 0x04;
std::atomic<bool> questionAsked{false};

void NoteQuestion(std::int32_t flags) {
  if ((flags & kButtonsMask) == kYesNoButtons) questionAsked.store(true);
}

void WriteBox(const char* title, const char* text) {
  std::fflush(stdout);  // the lines printed before the box come first
  std::fprintf(stderr, "%s: %s\n", title ? title : "", text ? text : "");
  std::fflush(stderr);
}

#if !defined(_WIN32)
// Double Commander's MessageBox callback: UTF-8 texts, MB_* flags, returns an ID_* value.
int HostMessageBox(const char* text, const char* caption, std::int32_t flags) {
  NoteQuestion(flags);
  WriteBox(caption, text);
  return 1;  // IDOK: the answer to an OK box, and neither Yes nor No to a question
}
#endif

template <typename Proc>
Proc As(void* symbol) {
  return reinterpret_cast<Proc>(symbol);
}

#if defined(_WIN32)
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

std::string& SettingsFolderSlot() {
  static std::string folder;
  return folder;
}

// The file the host suggests in its settings folder: Total Commander's shared packer plug-in
// file, Double Commander's wcx.ini.
constexpr const char* kDefaultIniName = kWindows ? "pkplugin.ini" : "wcx.ini";

}  // namespace

PluginLibrary::~PluginLibrary() {
  if (handle_ != plat::kNoHandle) {
    plat::LibraryFree(handle_);
    if (!ownBoxes_) ReportBoxes();
  }
}

void* PluginLibrary::Symbol(const char* name) const { return plat::LibrarySymbol(handle_, name); }

bool PluginLibrary::Load(const std::string& path, std::string* error) {
  path_ = path;
  handle_ = plat::LibraryLoad(path);
  if (!ownBoxes_) ReportBoxes();  // the plug-in may complain while it starts up
  if (handle_ == plat::kNoHandle) {
    *error = "cannot load plug-in " + path + ": " + plat::LastErrorText();
    return false;
  }
  openArchive = As<OpenArchiveWProc>(Symbol("OpenArchiveW"));
  readHeader = As<ReadHeaderExWProc>(Symbol("ReadHeaderExW"));
  processFile = As<ProcessFileWProc>(Symbol("ProcessFileW"));
  closeArchive = As<CloseArchiveProc>(Symbol("CloseArchive"));
  getPackerCaps = As<GetPackerCapsProc>(Symbol("GetPackerCaps"));
  packFiles = As<PackFilesWProc>(Symbol("PackFilesW"));
  deleteFiles = As<DeleteFilesWProc>(Symbol("DeleteFilesW"));
  configurePacker = As<ConfigurePackerProc>(Symbol("ConfigurePacker"));
  const char* missing = !openArchive   ? "OpenArchiveW"
                        : !readHeader  ? "ReadHeaderExW"
                        : !processFile ? "ProcessFileW"
                        : !closeArchive ? "CloseArchive"
                                        : nullptr;
  if (missing) {
    *error = path + " is not a WCX plug-in with Unicode support: it does not export " + missing;
    return false;
  }
  IntroduceHost();
  return true;
}

void PluginLibrary::SetSettingsFolder(const std::string& folder) { SettingsFolderSlot() = folder; }
const std::string& PluginLibrary::SettingsFolder() { return SettingsFolderSlot(); }

// Both file managers tell a plug-in where they keep their settings before any other call;
// Double Commander then hands a Linux plug-in its folders and callbacks, which Total Commander
// has no call for.
void PluginLibrary::IntroduceHost() const {
  const std::string& settingsFolder = SettingsFolder();
  auto setDefaults = As<PackSetDefaultParamsProc>(Symbol("PackSetDefaultParams"));
  if (setDefaults && !settingsFolder.empty()) {
    PackDefaultParamStruct params{};
    params.size = sizeof params;
    params.PluginInterfaceVersionLow = kWindows ? 21 : 22;
    params.PluginInterfaceVersionHi = 2;
    // The record's text is in the system code page: UTF-8 on Linux, the ANSI code page on
    // Windows. A name that does not fit is not passed at all rather than cut.
    const std::string name = settingsFolder + kDefaultIniName;
    bool fits = false;
    if (kWindows) {
      const std::u16string wide = plat::Utf8ToUtf16(name);
      fits = plat::WideToAnsi(wide.c_str(), params.DefaultIniName, sizeof params.DefaultIniName) > 0;
    } else if (name.size() < sizeof params.DefaultIniName) {
      std::memcpy(params.DefaultIniName, name.c_str(), name.size() + 1);
      fits = true;
    }
    if (fits) setDefaults(&params);
  }
#if !defined(_WIN32)
  auto initialize = As<ExtensionInitializeProc>(Symbol("ExtensionInitialize"));
  if (!initialize) return;
  std::string folder = path_.substr(0, path_.find_last_of('/') + 1);
  if (folder.empty()) folder = "./";
  // Without a settings folder the plug-in's folder stands in for the configuration folder.
  ExtensionCalls calls;
  calls.messageBox = ownBoxes_ ? ownBoxes_ : &HostMessageBox;
  std::vector<unsigned char> record =
      MakeExtensionRecord(folder, calls, settingsFolder.empty() ? nullptr : &settingsFolder);
  initialize(record.data());
  // A plug-in must copy what it needs: the record is wiped, so that one keeping a pointer into
  // it fails at once rather than by chance.
  std::memset(record.data(), 0xEE, record.size());
#endif
}

void PluginLibrary::ReportBoxes() {
#if defined(_WIN32)
  for (const plat::CapturedBox& box : plat::TakeCapturedBoxes()) {
    NoteQuestion(box.flags);
    WriteBox(box.title.c_str(), box.text.c_str());
  }
#endif
}

bool PluginLibrary::TakeQuestionAsked() { return questionAsked.exchange(false); }

}  // namespace wcxhost
