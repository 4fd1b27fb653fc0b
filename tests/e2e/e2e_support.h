// What the end-to-end tests share: the built plug-ins loaded as a file manager loads them,
// walks through an archive in the host's calling order, and runs of the built wcxhost.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/image_builder.h"
#include "frame/wcx.h"
#include "host/plugin_library.h"
#include "platform/host_process.h"
#include "platform/host_support.h"

namespace e2e {

using testing_support::Bytes;
using testing_support::TrdosFile;
using testing_support::TempDir;

#if defined(_WIN32)
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// The narrow open record of the interface: the same layout with 8-bit text.
struct tOpenArchiveData {
  char* ArcName;
  int OpenMode;
  int OpenResult;
  char* CmtBuf;
  int CmtBufSize;
  int CmtSize;
  int CmtState;
};
using OpenArchiveProc = void*(WCX_CALL*)(tOpenArchiveData*);

inline std::string PluginFileName(const std::string& product) {
  return product + (kWindows && sizeof(void*) == 8 ? ".wcx64" : ".wcx");
}
inline std::string BuiltFile(const std::string& name) { return std::string(WCX_BIN_DIR) + "/" + name; }
inline std::string BuiltPlugin(const std::string& product) { return BuiltFile(PluginFileName(product)); }
inline std::string BuiltHost() { return BuiltFile(kWindows ? "wcxhost.exe" : "wcxhost"); }
inline std::string SettingsFileName(const std::string& product) { return product + ".cfg"; }

// The settings file text for a plug-in, in the line form of this platform's INI files.
inline std::string SettingsText(const std::string& product, const std::vector<std::string>& lines) {
  const char* eol = kWindows ? "\r\n" : "\n";
  std::string text = "[" + product + "]" + eol;
  for (const std::string& line : lines) text += line + eol;
  return text;
}

// File contents that change from byte to byte, from seed to seed and from one 251-byte stretch
// to the next, so that a shifted, swapped or truncated copy shows.
inline Bytes Pattern(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 251);
  return bytes;
}

inline void WriteText(const std::string& path, const std::string& text) {
  testing_support::WriteFile(path, Bytes(text.begin(), text.end()));
}

inline std::string ReadText(const std::string& path) {
  const Bytes bytes = testing_support::ReadFile(path);
  std::string text;
  for (const std::uint8_t b : bytes) {
    if (b != '\r') text += static_cast<char>(b);  // Windows console text ends lines with CR LF
  }
  return text;
}

inline std::u16string HostText(const std::string& path) { return testing_support::HostPath(path); }

// Whether files in the folder keep a creation time that is set on them (Wine's do not), which
// carries the start and length fields of extracted files.
inline bool CreationTimesKept(const TempDir& dir) {
  const std::string probe = dir.File("stamp-probe");
  testing_support::WriteFile(probe, {1});
  const std::u16string wide = HostText(probe);
  plat::Handle h = plat::kNoHandle;
  if (!plat::FileOpen(wide.c_str(), true, plat::kOpenExisting, false, &h, nullptr)) return false;
  const std::uint64_t stamp = 120047616000100000ull;
  std::uint64_t back = 0;
  const bool kept = plat::FileSetTimes(h, &stamp, nullptr) && plat::FileGetTimes(h, &back, nullptr) && back == stamp;
  plat::FileClose(h);
  std::filesystem::remove(probe);
  return kept;
}

// One listed file as the host sees it.
struct Entry {
  std::string name;
  std::uint64_t size = 0;
  bool operator==(const Entry& other) const { return name == other.name && size == other.size; }
};
inline void PrintTo(const Entry& e, std::ostream* out) { *out << "{\"" << e.name << "\", " << e.size << "}"; }

inline std::string NameOf(const tHeaderDataExW& header) {
  std::size_t length = 0;
  while (length < 1024 && header.FileName[length] != 0) ++length;
  return plat::Utf16ToUtf8(std::u16string(header.FileName, length));
}
inline std::uint64_t SizeOf(const tHeaderDataExW& header) {
  return (std::uint64_t{header.UnpSizeHigh} << 32) | header.UnpSize;
}

// A plug-in file loaded as wcxhost loads it, as a file manager would; its boxes go to the
// platform's box capture (on Linux through the message-box callback it is given).
class Plugin : public wcxhost::PluginLibrary {
 public:
  explicit Plugin(const std::string& path) : PluginLibrary(&plat::CaptureCallback) {
    if (!Load(plat::NativePath(path), &error_)) return;
    openArchiveNarrow = reinterpret_cast<OpenArchiveProc>(Symbol("OpenArchive"));
  }

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  OpenArchiveProc openArchiveNarrow = nullptr;

  // OpenArchiveW with a host path; *openResult gets OpenResult.
  void* Open(const std::string& archive, int mode, int* openResult) const {
    std::u16string name = HostText(archive);
    tOpenArchiveDataW data{};
    data.ArcName = name.data();
    data.OpenMode = mode;
    data.OpenResult = -1;
    void* session = openArchive(&data);
    *openResult = data.OpenResult;
    return session;
  }

 private:
  std::string error_;
};

// A copy of a built plug-in in a folder of its own, with a settings file beside it when
// lines are given: a fresh load with its own settings.
class PluginCopy {
 public:
  PluginCopy(const std::string& product, const std::vector<std::string>& settingsLines)
      : path_(dir_.File(PluginFileName(product))) {
    std::error_code ec;
    std::filesystem::copy_file(BuiltPlugin(product), path_, ec);
    if (!settingsLines.empty()) {
      WriteText(dir_.File(SettingsFileName(product)), SettingsText(product, settingsLines));
    }
    plugin_ = std::make_unique<Plugin>(path_);
  }
  ~PluginCopy() { plugin_.reset(); }  // unloaded before the folder goes
  const Plugin& operator*() const { return *plugin_; }
  const Plugin* operator->() const { return plugin_.get(); }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::string path_;
  std::unique_ptr<Plugin> plugin_;
};

struct Listing {
  int openResult = -1;
  int endCode = -1;
  std::vector<Entry> entries;
  std::vector<int> fileTimes;
};

// Lists as a file manager does: PK_SKIP after each header until E_END_ARCHIVE.
inline Listing ListArchive(const Plugin& plugin, const std::string& archive) {
  Listing listing;
  void* session = plugin.Open(archive, PK_OM_LIST, &listing.openResult);
  if (!session) return listing;
  for (int guard = 0; guard < 1000; ++guard) {
    tHeaderDataExW header{};
    listing.endCode = plugin.readHeader(session, &header);
    if (listing.endCode != 0) break;
    listing.entries.push_back({NameOf(header), SizeOf(header)});
    listing.fileTimes.push_back(header.FileTime);
    EXPECT_EQ(plugin.processFile(session, PK_SKIP, nullptr, nullptr), 0) << NameOf(header);
  }
  EXPECT_EQ(plugin.closeArchive(session), 0);
  return listing;
}

struct Processed {
  std::string name;
  std::uint64_t size = 0;
  int code = -1;
};

// Tests (PK_TEST) or extracts (PK_EXTRACT into folder, named as listed) every entry; null
// folder means test. Returns the codes in listing order; *openResult gets OpenResult.
inline std::vector<Processed> ProcessAll(const Plugin& plugin, const std::string& archive,
                                         const std::string* folder, int* openResult) {
  std::vector<Processed> out;
  void* session = plugin.Open(archive, PK_OM_EXTRACT, openResult);
  if (!session) return out;
  for (int guard = 0; guard < 1000; ++guard) {
    tHeaderDataExW header{};
    if (plugin.readHeader(session, &header) != 0) break;
    Processed p{NameOf(header), SizeOf(header), -1};
    if (folder) {
      std::u16string target = HostText(*folder + "/" + p.name);
      p.code = plugin.processFile(session, PK_EXTRACT, nullptr, target.data());
    } else {
      p.code = plugin.processFile(session, PK_TEST, nullptr, nullptr);
    }
    out.push_back(p);
  }
  EXPECT_EQ(plugin.closeArchive(session), 0);
  return out;
}

// --- archives as their containers store them -------------------------------------------------

// One TR-DOS file as a container stores it: the 14 descriptor bytes and its whole sectors.
struct Stored {
  Bytes descriptor;
  Bytes sectors;
};

inline std::vector<Stored> SclFiles(const Bytes& scl) {
  std::vector<Stored> files;
  if (scl.size() < 9) return files;
  std::size_t data = 9 + 14 * std::size_t{scl[8]};
  for (std::size_t i = 0; i < scl[8]; ++i) {
    Stored f;
    f.descriptor.assign(scl.begin() + 9 + 14 * i, scl.begin() + 9 + 14 * (i + 1));
    const std::size_t bytes = 256 * std::size_t{f.descriptor[13]};
    if (data + bytes > scl.size()) break;
    f.sectors.assign(scl.begin() + data, scl.begin() + data + bytes);
    data += bytes;
    files.push_back(f);
  }
  return files;
}

// The live files of an image: the catalogue up to its first never-used entry, without the
// deleted ones; data past the end of a short image read as nothing.
inline std::vector<Stored> TrdFiles(const Bytes& trd) {
  std::vector<Stored> files;
  for (std::size_t i = 0; i < 128 && 16 * i + 16 <= trd.size(); ++i) {
    const std::uint8_t* entry = trd.data() + 16 * i;
    if (entry[0] == 0) break;
    if (entry[0] == 1) continue;
    Stored f;
    f.descriptor.assign(entry, entry + 14);
    const std::size_t offset = 256 * (std::size_t{entry[15]} * 16 + entry[14]);
    const std::size_t bytes = 256 * std::size_t{entry[13]};
    if (offset < trd.size()) {
      f.sectors.assign(trd.begin() + static_cast<std::ptrdiff_t>(offset),
                       trd.begin() + static_cast<std::ptrdiff_t>(std::min(trd.size(), offset + bytes)));
    }
    files.push_back(f);
  }
  return files;
}

inline std::string Hex(const Bytes& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (const std::uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
    text += ' ';
  }
  return text;
}

// --- running wcxhost ---------------------------------------------------------------------

struct HostRun {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs wcxhost (or the given copy of it) with the arguments and collects its output.
inline HostRun RunHost(const std::vector<std::string>& args, const std::string& program = BuiltHost()) {
  TempDir outputs;
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  // The plug-ins are told a settings folder of this run's own, never the user's; also where
  // wcxhost is started through another program. A run that brings a home of its own (env
  // HOME=...) tests the default folder there.
  TempDir settings;
  const bool ownHome = std::any_of(args.begin(), args.end(), [](const std::string& a) { return a.rfind("HOME=", 0) == 0; });
  const auto host = std::find_if(argv.begin(), argv.end(), [](const std::string& a) {
    return std::filesystem::path(a).stem() == "wcxhost";
  });
  if (host != argv.end() && !ownHome && std::find(args.begin(), args.end(), "--config-dir") == args.end()) {
    argv.insert(host + 1, {"--config-dir", settings.path()});
  }
  if (!kWindows && sizeof(void*) == 4) {
    // 32-bit programs run only under the emulator on these machines, children included; a
    // program that starts wcxhost (env HOME=... wcxhost) is one of the machine's own.
    const auto at = std::find_if(argv.begin(), argv.end(), [](const std::string& a) {
      return std::filesystem::path(a).stem() == "wcxhost";
    });
    argv.insert(at != argv.end() ? at : argv.begin(), {"qemu-i386", "-L", "/"});
  }
  HostRun run;
  int startErrno = 0;
  std::uint32_t startError = 0;
  // A start that fails says nothing about wcxhost (a loaded machine, Wine busy starting its
  // services): that alone is tried once more. A run that started is never repeated.
  for (int attempt = 0; attempt < 2 && run.code == -1; ++attempt) {
    run.code = plat::RunProcess(argv, outputs.File("out.txt"), outputs.File("err.txt"));
    startErrno = errno;
    startError = plat::LastError();
  }
  run.out = ReadText(outputs.File("out.txt"));
  run.err = ReadText(outputs.File("err.txt"));
  if (run.code == -1) {
    run.err += "[wcxhost did not start: errno " + std::to_string(startErrno) + ", OS error " +
               std::to_string(startError) + "]";
  }
  return run;
}

inline testing::AssertionResult Contains(const std::string& text, const std::string& part) {
  if (text.find(part) != std::string::npos) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "[" << text << "] does not contain [" << part << "]";
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// wcxhost list lines: the size right-aligned in 12 columns, two spaces, the date and time,
// two spaces, the name (which may hold spaces) to the end of the line.
struct ListedLine {
  Entry entry;
  std::string time;
};
inline std::vector<ListedLine> ParseList(const std::string& out) {
  std::vector<ListedLine> parsed;
  for (const std::string& line : Lines(out)) {
    ListedLine l;
    if (line.size() < 12 + 2 + 19 + 2 || line.substr(12, 2) != "  " || line.substr(33, 2) != "  ") {
      ADD_FAILURE() << "not a listing line: [" << line << "]";
      continue;
    }
    l.entry.size = std::stoull(line.substr(0, 12));
    l.time = line.substr(14, 19);
    l.entry.name = line.substr(35);
    parsed.push_back(l);
  }
  return parsed;
}
inline std::vector<Entry> ListedEntries(const std::string& out) {
  std::vector<Entry> entries;
  for (const ListedLine& l : ParseList(out)) entries.push_back(l.entry);
  return entries;
}

// --- times ---------------------------------------------------------------------------------

// 2010-06-15 12:34:56 UTC: an even second, so that a DOS time keeps it exactly.
constexpr std::int64_t kArchiveTime = 1276605296;

inline void SetModified(const std::string& path, std::int64_t unixSeconds) {
  std::error_code ec;
  std::filesystem::last_write_time(
      path, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(unixSeconds))), ec);
  ASSERT_FALSE(ec) << path << ": " << ec.message();
}

inline std::int64_t ModifiedSeconds(const std::string& path) {
  const auto when = std::chrono::file_clock::to_sys(std::filesystem::last_write_time(path));
  return std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
}

// The local time a host shows for a Unix time.
inline std::string LocalText(std::int64_t unixSeconds) {
  const auto t = static_cast<std::time_t>(unixSeconds);
  char text[32] = {};
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", std::localtime(&t));
  return text;
}

}  // namespace e2e
