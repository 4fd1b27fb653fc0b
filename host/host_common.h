// What every wcxhost command shares: messages, paths as UTF-8, the plug-in beside wcxhost, the
// fields of a header record, and one archive session opened the way a file manager opens it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "frame/wcx.h"
#include "host/plugin_library.h"

namespace wcxhost {

constexpr int kUsageError = 2;

#if defined(_WIN32)
constexpr char kSeparator = '\\';
constexpr bool kWindows = true;
#else
constexpr char kSeparator = '/';
constexpr bool kWindows = false;
#endif

// "wcxhost: <text>" on standard error, after what standard output holds so far.
void Error(const std::string& text);
// The same for a wrong command line; returns kUsageError.
int UsageError(const std::string& text);
// Shows the boxes the plug-in left and, for a failure, says what failed ("packing into X") and
// its code; returns result.
int Reported(int result, const std::string& doing);

// Paths travel as UTF-8 in this program; std::filesystem gets them as char8_t so that no
// code page stands between.
std::filesystem::path ToPath(const std::string& utf8);
std::string ToUtf8(const std::filesystem::path& path);
// A host passes full paths; a POSIX path given to the Windows build under Wine becomes Z:\...
std::string FullPath(const std::string& utf8);
std::string Lower(std::string text);
// The folder part of a path, with its separator; empty when there is none.
std::string FolderOf(const std::string& path);
// The extension in lower case with its dot; empty when the file name has none.
std::string Extension(const std::string& path);
// The plug-in beside wcxhost that handles the archive's extension; empty when none does.
std::string PluginBesideHost(const std::string& archive);
// The plug-in beside wcxhost that says it opens the file by its content (asked when the
// extension names none, as a file manager asks on Ctrl+PgDn); empty when none does.
std::string PluginBesideHostByContent(const std::string& archive);
std::u16string Wide(const std::string& utf8);
// The folder where the file manager of this platform keeps its settings by default, ending in a
// separator: Double Commander's configuration folder on Linux; on Windows the folder of
// %COMMANDER_INI% when it is set, else Total Commander's own. Empty when the environment names
// none.
std::string DefaultSettingsFolder();
// A folder with its separator at the end.
std::string AsFolder(const std::string& path);

// The name as UTF-8 (bytes that were escaped come back as themselves); *exact turns false for
// a name that holds a surrogate standing for no byte, which names no file exactly.
std::string EntryName(const tHeaderDataExW& header, bool* exact = nullptr);
std::uint64_t EntrySize(const tHeaderDataExW& header);
bool IsDirectory(const tHeaderDataExW& header);

// The target of an entry below the folder; empty when the name would leave the folder.
std::string TargetPath(const std::string& folder, const std::string& name, std::string* parent);
// A name list as the interface passes it: each name ended by a NUL, the list by an empty name.
std::u16string NameList(const std::vector<std::string>& names);
bool Capable(const PluginLibrary& plugin, int caps);
int NotSupported(const PluginLibrary& plugin, const char* what);
// Hands the plug-in a progress callback for the session behind handle, or (handle null) for
// the next pack or delete call, as a file manager does: the plug-in then does the reporting work
// of a real panel, so that what wcxhost measures includes it. Nothing is shown and nothing is
// cancelled; Ctrl+C ends wcxhost.
void ListenToProgress(const PluginLibrary& plugin, void* handle);
// "OK      name" or "FAILED  name: reason", as test and extract report each file.
void PrintStatus(const std::string& name, int result);

// The first failure of a session decides the exit code; E_END_ARCHIVE is no failure.
struct Outcome {
  int code = 0;
  void Note(int result) {
    if (code == 0 && result != 0 && result != E_END_ARCHIVE) code = result;
  }
};

// One archive session, opened and closed the way a file manager does it.
class Session {
 public:
  Session(const PluginLibrary& plugin, const std::string& archive) : plugin_(plugin), archive_(archive) {}
  ~Session() { Close(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Returns 0, or the host code that the plug-in wrote to OpenResult.
  int Open(int mode);
  // 0 with the next header, E_END_ARCHIVE after the last, or the plug-in's failure.
  int Next(tHeaderDataExW* header);
  int Process(int operation, const std::string& destination);
  int Close();

 private:
  const PluginLibrary& plugin_;
  std::string archive_;
  void* handle_ = nullptr;
};

}  // namespace wcxhost
