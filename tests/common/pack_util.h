// Packing through the exported PackFilesW of the plug-in's code linked into a test, as a host
// calls it: the archive's full path, the source folder with its separator, names relative to it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/box_watch.h"
#include "common/image_builder.h"
#include "frame/exports.h"
#include "platform/platform.h"

namespace testing_support {

#if defined(_WIN32)
constexpr char16_t kHostSeparator = u'\\';
#else
constexpr char16_t kHostSeparator = u'/';
#endif

// Bytes that change from position to position and from seed to seed, so that a copy from the
// wrong place or of the wrong file shows.
inline Bytes Pattern(std::size_t size, std::uint8_t seed = 1) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}

// A BASIC loader and a code block: the archive (SclBuilder) or image (TrdBuilder) that the
// writers' tests start from.
template <class Builder>
Builder LoaderAndCode() {
  Builder b;
  b.Add({.name = "boot", .type = 'B', .start = 100, .length = 100, .data = Pattern(100, 3)});
  b.Add({.name = "GAME", .type = 'C', .start = 32768, .length = 6912, .data = Pattern(6912, 5)});
  return b;
}

struct PackOutcome {
  int code = -1;
  std::vector<std::string> boxes;  // the texts, in the order shown
};

inline std::u16string ItemList(const std::vector<std::string>& items) {
  std::u16string list;
  for (const std::string& item : items) {
    std::u16string wide = plat::Utf8ToUtf16(item);
    for (char16_t& c : wide) {
      if (c == u'/') c = kHostSeparator;
    }
    list += wide;
    list += u'\0';
  }
  list += u'\0';
  return list;
}

inline PackOutcome Pack(const std::string& archive, const std::string& folder,
                        const std::vector<std::string>& items, int flags = 0) {
  std::u16string packed = HostPath(archive);
  std::u16string source = HostPath(folder);
  source += kHostSeparator;
  std::u16string list = ItemList(items);
  PackOutcome outcome;
  BoxWatch watch;
  outcome.code = PackFilesW(packed.data(), nullptr, source.data(), list.data(), flags);
  for (const plat::CapturedBox& box : watch.Take()) outcome.boxes.push_back(box.text);
  return outcome;
}

// The names in a folder, sorted: what a failed pack must leave exactly as it found.
inline std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Gives a file the creation time a host reads back (on Linux the creation-time attribute).
inline bool SetCreationTime(const std::string& path, std::uint64_t fileTime) {
  const std::u16string wide = HostPath(path);
  plat::Handle handle = plat::kNoHandle;
  if (!plat::FileOpen(wide.c_str(), true, plat::kOpenExisting, false, &handle, nullptr)) return false;
  const bool set = plat::FileSetTimes(handle, &fileTime, nullptr);
  std::uint64_t back = 0;
  const bool read = plat::FileGetTimes(handle, &back, nullptr);
  plat::FileClose(handle);
  return set && read && back == fileTime;
}

inline std::uint64_t CreationTime(const std::string& path) {
  const std::u16string wide = HostPath(path);
  plat::Handle handle = plat::kNoHandle;
  if (!plat::FileOpen(wide.c_str(), false, plat::kOpenExisting, false, &handle, nullptr)) return 0;
  std::uint64_t created = 0;
  if (!plat::FileGetTimes(handle, &created, nullptr)) created = 0;
  plat::FileClose(handle);
  return created;
}

#if !defined(_WIN32)
// On POSIX a backslash is an ordinary character of a file name: a source whose name holds one,
// begins or ends with one is a file, packed under its own name and moved as a file.
struct BackslashSource {
  const char* item;    // the name in the folder and in the list
  const char* stored;  // the TR-DOS name it is packed under
  std::size_t length;
  std::uint8_t seed;   // of its Pattern
};
inline const BackslashSource kBackslashSources[] = {
    {"c\\", "c\\      ", 10, 1}, {"a\\b.C", "a\\b     ", 20, 2}, {"\\x.C", "\\x      ", 30, 3}};

// Packs them, with "x.C" beside them (what "\\x.C" must not be taken for), into a new archive of
// that name, and returns its bytes.
inline Bytes PackBackslashSources(const std::string& archiveName) {
  TempDir dir;
  std::vector<std::string> items;
  for (const BackslashSource& s : kBackslashSources) {
    WriteFile(dir.File(s.item), Pattern(s.length, s.seed));
    items.push_back(s.item);
  }
  WriteFile(dir.File("x.C"), Pattern(40, 4));
  const PackOutcome out = Pack(dir.File(archiveName), dir.path(), items, PK_PACK_MOVE_FILES);
  EXPECT_EQ(out.code, 0);
  EXPECT_TRUE(out.boxes.empty());
  EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{archiveName, "x.C"}));
  return ReadFile(dir.File(archiveName));
}
#endif

}  // namespace testing_support
