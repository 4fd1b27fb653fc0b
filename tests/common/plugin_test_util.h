// Helpers for tests that drive the plug-in's exported functions in-process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/box_watch.h"
#include "common/image_builder.h"
#include "frame/exports.h"  // the plug-in's code is linked statically into the test
#include "platform/host_support.h"
#include "settings/settings.h"

namespace testing_support {

// Replaces the process-wide settings for one test and restores the defaults afterwards.
class ScopedSettings {
 public:
  explicit ScopedSettings(const Settings& settings) { SetSettings(settings, false); }
  ~ScopedSettings() { SetSettings(Settings(), false); }
};

struct OpenedArchive {
  void* handle = nullptr;
  int openResult = -1;
};
OpenedArchive Open(const std::string& path, int mode);

struct ListedEntry {
  std::string name;
  std::uint64_t size = 0;
  int fileTime = 0;
};
// Opens in list mode and walks the whole archive; openResult and the entries.
struct Listing {
  int openResult = -1;
  int endCode = -1;  // what the last ReadHeaderExW returned
  std::vector<ListedEntry> entries;
};
Listing ListArchive(const std::string& path);

// The host names the listing gives, in order.
inline std::vector<std::string> ListedNames(const std::string& path) {
  std::vector<std::string> names;
  for (const ListedEntry& e : ListArchive(path).entries) names.push_back(e.name);
  return names;
}

// DeleteFilesW with the names as a host passes them (ASCII names only).
inline int DeleteNames(const std::string& archive, const std::vector<std::string>& names) {
  std::u16string path = HostPath(archive);
  std::u16string list;
  for (const std::string& n : names) {
    list.append(n.begin(), n.end());
    list.push_back(0);
  }
  list.push_back(0);
  return DeleteFilesW(path.data(), list.data());
}

std::string Narrow(const WcxChar* text);

}  // namespace testing_support
