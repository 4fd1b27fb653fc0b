// Packing names and Hobeta recognition on arbitrary names and bytes, and the round trip from
// listing to packing: the host name an entry is listed under parses back, as the packers parse
// it, to the entry's TR-DOS name, type and start (where the name carries the start at all).
//
// Input: the 18-byte settings prefix, a mode byte, then
//   mode 0: a host name for ParseHostName (up to its first NUL)
//   mode 1: a host name for ParseQuorbName (every byte)
//   mode 2: a file for RecogniseHobeta
//   mode 3: 1 to 16 descriptors (14 bytes each, the sector count taken mod 4) of an SCL archive
//           that is listed through Kavro's exported functions and whose names are parsed back
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frame/wcx.h"
#include "fuzz/fuzz_support.h"
#include "settings/settings.h"
#include "trdos/descriptor.h"
#include "trdos/hobeta.h"
#include "trdos/host_name.h"
#include "trdos/packing_name.h"

namespace {

using namespace fuzzing;

constexpr std::size_t kLongestName = kHostNameCapacity - 1;

std::string Hex(const std::uint8_t* bytes, std::size_t count) {
  std::string out;
  char two[4];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(two, sizeof two, "%02X ", bytes[i]);
    out += two;
  }
  return out;
}

// A heap copy of exactly the name and its NUL, so that a parser that reads on is caught.
struct ExactName {
  explicit ExactName(const std::string& text) : length(text.size()) {
    bytes = static_cast<char*>(std::malloc(length + 1));
    std::memcpy(bytes, text.data(), length);
    bytes[length] = 0;
  }
  ~ExactName() { std::free(bytes); }
  ExactName(const ExactName&) = delete;
  ExactName& operator=(const ExactName&) = delete;
  char* bytes;
  std::size_t length;
};

void FuzzHostName(const Settings& settings, Cursor& in) {
  std::string name;
  while (in.Left() != 0 && name.size() < kLongestName) {
    const std::uint8_t b = in.Byte();
    if (b == 0) break;
    name.push_back(static_cast<char>(b));
  }
  ExactName exact(name);
  std::uint8_t descriptor[kDescriptorSize] = {};
  const ParsedHostName parsed = ParseHostName(exact.bytes, settings, descriptor);
  // Only name, type and start are the parser's; the caller fills the rest.
  FUZZ_CHECK(descriptor[11] == 0 && descriptor[12] == 0 && descriptor[13] == 0, name);
  if (!settings.ExtendedExtension) FUZZ_CHECK(descriptor[9] == 0 && descriptor[10] == 0, name);
  if (!settings.DetectHobeta) FUZZ_CHECK(!parsed.hobetaMarker, name);
  FUZZ_CHECK(parsed.extensionCount <= name.size(), name);
}

void FuzzQuorbName(Cursor& in) {
  const Bytes rest = in.Take(kLongestName);
  ExactName exact(std::string(rest.begin(), rest.end()));
  const QuorbName parsed = ParseQuorbName(exact.bytes, exact.length);
  (void)parsed;
}

void FuzzHobeta(Cursor& in) {
  const Bytes rest = in.Take(in.Left());
  // An exact heap block (the input's own buffer may be longer in the replay driver).
  auto* file = static_cast<std::uint8_t*>(std::malloc(rest.size() + 1));
  if (!rest.empty()) std::memcpy(file, rest.data(), rest.size());
  HobetaFile out;
  const Result result = RecogniseHobeta(file, rest.size(), &out);
  if (result.Failed()) {
    FUZZ_CHECK(rest.size() % 256 == kHobetaHeaderSize, "refused a file of " + std::to_string(rest.size()));
    FUZZ_CHECK(!out.isHobeta, "refused yet recognised");
  } else if (out.isHobeta) {
    FUZZ_CHECK(out.body == file + kHobetaHeaderSize && out.bodySize == rest.size() - kHobetaHeaderSize,
               "body of " + std::to_string(out.bodySize));
    FUZZ_CHECK(std::memcmp(out.descriptor, file, 13) == 0, "descriptor bytes");
  }
  std::free(file);
}

bool IsHexDigit(std::uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }
bool IsEscaped(std::uint8_t c) {
  return c < 0x20 || c >= 0x7F || std::strchr("\"*/:<>?\\|#", c) != nullptr;
}

// Whether the name begins with what ParseHostName takes for a number and separator.
bool BeginsWithNumber(const std::string& name, const std::string& separator) {
  auto followedBySeparator = [&](std::size_t digits) {
    return name.compare(digits, separator.size(), separator) == 0 && name.size() >= digits + separator.size();
  };
  if (name.size() >= 2 && IsHexDigit(name[0]) && IsHexDigit(name[1]) && followedBySeparator(2)) return true;
  return name.size() >= 3 && IsDigit(name[0]) && IsDigit(name[1]) && IsDigit(name[2]) && followedBySeparator(3);
}

struct Expected {
  std::uint8_t name[8];
  std::uint8_t type;
  std::uint16_t start;
};

// The round trip of one listed entry, as the packers read its name: ParseQuorbName first, then
// ParseHostName. Names the regular form cannot carry back unchanged are left out: they are the
// form's documented limits, not faults (see each case).
void CheckRoundTrip(const Settings& settings, const std::uint8_t* d, std::uint32_t index,
                    const std::string& host) {
  const std::uint8_t type = d[8];
  const std::uint16_t start = static_cast<std::uint16_t>(d[9] | (d[10] << 8));
  const std::string what = "entry " + std::to_string(index) + " [" + Hex(d, 11) + "] listed as \"" + host + "\"";
  ExactName exact(host);
  const QuorbName quorb = ParseQuorbName(exact.bytes, exact.length);

  if (settings.QuorbCompatible) {
    // Tape types 0 and 3 stand for "B" and "C", so type bytes 0 and 3 come back as those.
    if (type == 0 || type == 3) return;
    FUZZ_CHECK(quorb.ok, what);
    std::uint8_t backType = quorb.tapeType;
    std::uint16_t backStart = quorb.fields[1];
    if (quorb.tapeType == 3) backType = 'C';
    if (quorb.tapeType == 0) {
      backType = 'B';
      backStart = quorb.fields[0];
    }
    FUZZ_CHECK(std::memcmp(quorb.name, d, 8) == 0 && quorb.name[8] == ' ' && quorb.name[9] == ' ',
               what + " gave name [" + Hex(quorb.name, 10) + "]");
    FUZZ_CHECK(backType == type && backStart == start,
               what + " gave type " + std::to_string(backType) + " start " + std::to_string(backStart));
    return;
  }

  FUZZ_CHECK(!quorb.ok, what + " read as a Quorb-compatible name");
  const bool hobeta = settings.ExtractHobeta;
  const bool startShown = settings.ExtendedExtension && type != 'B' && d[9] >= 0x21 && d[9] <= 0x7F &&
                          d[10] >= 0x21 && d[10] <= 0x7F;
  // The extension ends at the last dot and may not end like a duplicate suffix.
  if (type == '.' || type == '[') return;
  if (startShown && (d[9] == '.' || d[10] == '.' || d[9] == '[' || d[10] == '[')) return;
  // Without DetectHobeta a "$" is the type; with it a type "$" reads as the Hobeta marker.
  if (hobeta && !settings.DetectHobeta) return;
  if (!hobeta && settings.DetectHobeta && type == '$') return;
  // The separator is compared as stored, so it must be stored as it is shown, and the number
  // must not run into it; an unnumbered name must not begin like a number.
  std::string separator;
  for (int i = 0; i < 8 && settings.FileNameNumberingSeparator[i] != 0; ++i) {
    separator.push_back(settings.FileNameNumberingSeparator[i]);
  }
  const bool numbered = settings.FileNameNumbering != 0;
  if (numbered) {
    if (separator.empty() || IsHexDigit(separator[0])) return;
    for (char c : separator) {
      if (IsEscaped(static_cast<std::uint8_t>(c))) return;
    }
  } else if (BeginsWithNumber(host, separator)) {
    return;
  }

  std::uint8_t back[kDescriptorSize] = {};
  const ParsedHostName parsed = ParseHostName(exact.bytes, settings, back);
  const std::uint16_t backStart = static_cast<std::uint16_t>(back[9] | (back[10] << 8));
  FUZZ_CHECK(std::memcmp(back, d, 8) == 0, what + " gave name [" + Hex(back, 8) + "]");
  FUZZ_CHECK(back[8] == type, what + " gave type " + std::to_string(back[8]));
  FUZZ_CHECK(backStart == (startShown ? start : 0), what + " gave start " + std::to_string(backStart));
  FUZZ_CHECK(parsed.hobetaMarker == hobeta, what + " gave the Hobeta marker " + std::to_string(parsed.hobetaMarker));
}

tHeaderDataExW g_header;

void FuzzRoundTrip(Settings settings, Cursor& in) {
  // Joined files are a view of several entries; they are never packed back as one.
  settings.AutoJoinLargeFiles = false;
  SetSettings(settings, false);
  const std::uint32_t count = in.Byte() % 16u + 1;
  Bytes scl = {'S', 'I', 'N', 'C', 'L', 'A', 'I', 'R', static_cast<std::uint8_t>(count)};
  std::uint32_t sectors = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    Bytes d = in.Take(kDescriptorSize);
    d.resize(kDescriptorSize, ' ');
    d[13] %= 4;
    sectors += d[13];
    scl.insert(scl.end(), d.begin(), d.end());
  }
  scl.resize(scl.size() + 256 * sectors, 0);
  std::uint32_t sum = 0;
  for (std::uint8_t b : scl) sum += b;
  for (int i = 0; i < 4; ++i) scl.push_back(static_cast<std::uint8_t>(sum >> (8 * i)));

  const std::string path = ScratchFile("names.scl");
  WriteWhole(path, scl.data(), scl.size());
  std::u16string wide = Wide(path);
  tOpenArchiveDataW open{};
  open.ArcName = wide.data();
  open.OpenMode = PK_OM_LIST;
  void* handle = OpenArchiveW(&open);
  FUZZ_CHECK(handle != nullptr, "a well-formed archive did not open: " + std::to_string(open.OpenResult));
  std::uint32_t index = 0;
  int code;
  while ((code = ReadHeaderExW(handle, &g_header)) == 0) {
    FUZZ_CHECK(index < count, "more entries than descriptors");
    std::string host;
    for (std::size_t i = 0; i < 1024 && g_header.FileName[i] != 0; ++i) {
      host.push_back(static_cast<char>(g_header.FileName[i]));
    }
    CheckRoundTrip(settings, scl.data() + 9 + kDescriptorSize * index, index, host);
    FUZZ_CHECK(ProcessFileW(handle, PK_SKIP, nullptr, nullptr) == 0, "skip");
    ++index;
  }
  FUZZ_CHECK(code == E_END_ARCHIVE && index == count, "listing ended with " + std::to_string(code));
  FUZZ_CHECK(CloseArchive(handle) == 0, "close");
  Remove(path);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SilenceBoxes();
  (void)ScratchDir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kSettingsBytes + 1) return 0;
  const Settings settings = DecodeSettings(data);
  Cursor in(data + kSettingsBytes, size - kSettingsBytes);
  switch (in.Byte() % 4) {
    case 0:
      FuzzHostName(settings, in);
      break;
    case 1:
      FuzzQuorbName(in);
      break;
    case 2:
      FuzzHobeta(in);
      break;
    default:
      FuzzRoundTrip(settings, in);
      break;
  }
  return 0;
}
