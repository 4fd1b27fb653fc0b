// Shared pieces of the settings tests: comparing records, a scratch plug-in folder, and the
// settings file as text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "frame/product.h"
#include "tests/common/image_builder.h"
#include "platform/host_support.h"
#include "settings/settings.h"

// Field by field: the padding of two copies may differ.
inline bool operator==(const Settings& a, const Settings& b) {
  return a.QuorbCompatible == b.QuorbCompatible && a.FileNameNumbering == b.FileNameNumbering &&
         std::memcmp(a.FileNameNumberingSeparator, b.FileNameNumberingSeparator, 9) == 0 &&
         a.SmartLenDetect == b.SmartLenDetect && a.ExtendedExtension == b.ExtendedExtension &&
         a.DetectHobeta == b.DetectHobeta && a.ExtractHobeta == b.ExtractHobeta &&
         a.ShowDeletedFiles == b.ShowDeletedFiles && a.AutoJoinLargeFiles == b.AutoJoinLargeFiles &&
         std::memcmp(a.AutojoinedFilePrefix, b.AutojoinedFilePrefix, 9) == 0;
}

namespace settings_test {

inline std::string Hex(const char* bytes, std::size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// The profile-structure form of 9 bytes: their hex digits and the checksum byte.
inline std::string StructText(const char (&bytes)[9]) {
  char sum = 0;
  for (char b : bytes) {
    sum = static_cast<char>(sum + b);
  }
  return Hex(bytes, 9) + Hex(&sum, 1);
}

inline void Fill(char (&field)[9], std::initializer_list<int> bytes) {
  std::memset(field, 0, 9);
  std::size_t i = 0;
  for (int b : bytes) {
    field[i++] = static_cast<char>(b);
  }
}

inline void PrintSettings(const Settings& s, std::ostream* os) {
  *os << "{Quorb=" << s.QuorbCompatible << " Numbering=" << s.FileNameNumbering
      << " Separator=" << Hex(s.FileNameNumberingSeparator, 9) << " Smart=" << s.SmartLenDetect
      << " Ext3=" << s.ExtendedExtension << " DetectHob=" << s.DetectHobeta
      << " ExtractHob=" << s.ExtractHobeta << " Deleted=" << s.ShowDeletedFiles
      << " Join=" << s.AutoJoinLargeFiles << " Prefix=" << Hex(s.AutojoinedFilePrefix, 9) << "}";
}

// A settings record unlike the defaults in every field.
inline Settings Unusual() {
  Settings s;
  s.QuorbCompatible = true;
  s.FileNameNumbering = 1;
  Fill(s.FileNameNumberingSeparator, {'-', '>'});
  s.SmartLenDetect = false;
  s.ExtendedExtension = true;
  s.DetectHobeta = false;
  s.ExtractHobeta = true;
  s.ShowDeletedFiles = true;
  s.AutoJoinLargeFiles = false;
  Fill(s.AutojoinedFilePrefix, {'J', '_'});
  return s;
}

inline std::u16string CurrentPath() { return SettingsFilePath(); }

// One "key=value" line of the settings file, spaces around both parts dropped.
using KeyValue = std::pair<std::string, std::string>;

struct IniText {
  std::vector<std::string> sections;           // in file order
  std::vector<KeyValue> keys;                  // of the product's section, in file order
};

inline std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) {
    return "";
  }
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

inline IniText ParseIni(const testing_support::Bytes& bytes) {
  IniText ini;
  const std::string text(bytes.begin(), bytes.end());
  std::string section;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto end = text.find('\n', pos);
    if (end == std::string::npos) {
      end = text.size();
    }
    const std::string line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty()) {
      continue;
    }
    if (line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      ini.sections.push_back(section);
      continue;
    }
    const auto eq = line.find('=');
    if (section == kProduct.word && eq != std::string::npos) {
      ini.keys.emplace_back(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)));
    }
  }
  return ini;
}

inline testing_support::Bytes TextBytes(const std::string& text) {
  return testing_support::Bytes(text.begin(), text.end());
}

// A scratch folder standing for the plug-in's folder. Each test starts from the built-in
// defaults with no settings file path, and leaves the process-wide state that way.
// Records the boxes shown while it lives. Windows: a hook on this thread; elsewhere the
// host's message-box callback.
class BoxCapture {
 public:
  BoxCapture() {
    plat::SetHostMessageBox(plat::CaptureCallback);
    plat::BeginBoxCapture();
  }
  ~BoxCapture() {
    plat::EndBoxCapture();
    plat::SetHostMessageBox(nullptr);
  }
  BoxCapture(const BoxCapture&) = delete;
  BoxCapture& operator=(const BoxCapture&) = delete;
};

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetSettingsForTests(); }
  void TearDown() override { ResetSettingsForTests(); }

  std::string PluginFile() const { return dir_.File("Kavro.wcx"); }
  std::string SettingsFile() const { return dir_.File(plat::Utf16ToUtf8(kProduct.settingsFileName)); }

  // Start-up as if the plug-in were loaded from the scratch folder.
  void StartUpHere() {
    const std::u16string module = testing_support::HostPath(PluginFile());
    StartUpFromPath(module.c_str(), static_cast<std::uint32_t>(module.size()));
    ASSERT_EQ(CurrentPath(), testing_support::HostPath(SettingsFile()));
  }

  // Writes the product's section with the given lines ("Key=Value").
  void WriteSection(const std::vector<std::string>& lines) const {
    std::string text = std::string("[") + kProduct.word + "]\r\n";
    for (const auto& line : lines) {
      text += line + "\r\n";
    }
    testing_support::WriteFile(SettingsFile(), TextBytes(text));
  }

  testing_support::TempDir dir_;
};

}  // namespace settings_test

inline void PrintTo(const Settings& s, std::ostream* os) { settings_test::PrintSettings(s, os); }
