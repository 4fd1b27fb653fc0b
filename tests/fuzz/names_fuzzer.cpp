// Packing names and Hobeta recognition on arbitrary names and bytes, and the round trip from
// listing to packing: the host name an entry is listed under parses back, as the packers parse
// it, to the entry's TR-DOS name, type and start (where the name carries the start at all).
//
// Input: the 18-byte settings prefix, a mode byte, then
//   mode 0: a host name for ParseHostName (up to its first NUL), compared with the decoding
//           rules written out here (ModelParse)
//   mode 1: a host name for ParseQuorbName (every byte)
//   mode 2: a file for RecogniseHobeta
//   mode 3: names (built with Kavro's code): a count byte and that many 14-byte descriptors of
//           an SCL archive (0 to 255, every byte as given), listed through the exported
//           functions; pelmo_names (Pelmo's code): a count byte (1 to 128) and that many
//           16-byte catalogue entries of a TRD image, deleted and never-used ones included
//   mode byte 0xF0 to 0xFF: the platform layer's text conversions that host names, settings
//           paths, dialogs and boxes go through, on any bytes or 16-bit units (invalid UTF-8,
//           lone surrogates, the escapes of bytes that are no UTF-8) and any buffer capacity,
//           held to the conversion rules written out here (FuzzText)
// In mode 3 every listed name is decoded by ParseHostName exactly as ModelParse decodes
// it, and parses back to its entry's name, type and start except where the regular form
// cannot carry them (each such case named in CheckRoundTrip, and still held to ModelParse).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frame/wcx.h"
#include "fuzz/archive_model.h"
#include "platform/platform.h"
#include "fuzz/fuzz_support.h"
#include "settings/settings.h"
#include "trdos/descriptor.h"
#include "trdos/hobeta.h"
#include "trdos/host_name.h"
#include "trdos/packing_name.h"

namespace {

using namespace fuzzing;

#if defined(WCX_FUZZ_PELMO)
constexpr bool kTrd = true;
#else
constexpr bool kTrd = false;
#endif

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

bool IsHexDigit(std::uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }
bool IsEscaped(std::uint8_t c) {
  return c < 0x20 || c >= 0x7F || std::strchr("\"*/:<>?\\|#", c) != nullptr;
}

// What ParseHostName must give, written from the decoding rules: number prefix, duplicate
// suffix, last dot, Hobeta "$", type, the two start characters, "#XX" escapes.
struct ModelName {
  std::uint8_t descriptor[11];
  bool hobeta;
  std::uint32_t extensionCount;
};

ModelName ModelParse(const std::string& full, const Settings& s) {
  ModelName out{};
  std::memset(out.descriptor, ' ', 8);
  out.descriptor[8] = 'C';
  std::string name = full;
  // On POSIX a backslash is an ordinary character of a file name; only "/" ends a folder.
  const std::size_t slash = name.rfind('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  std::string separator;
  for (int i = 0; i < 8 && s.FileNameNumberingSeparator[i] != 0; ++i) separator.push_back(s.FileNameNumberingSeparator[i]);
  auto separatorAt = [&](std::size_t at) { return name.size() >= at + separator.size() && name.compare(at, separator.size(), separator) == 0; };
  if (name.size() >= 2 && IsHexDigit(name[0]) && IsHexDigit(name[1]) && separatorAt(2)) {
    name = name.substr(2 + separator.size());
  } else if (name.size() >= 3 && IsDigit(name[0]) && IsDigit(name[1]) && IsDigit(name[2]) && separatorAt(3)) {
    name = name.substr(3 + separator.size());
  }
  if (!name.empty() && name.back() == ']') {
    std::size_t open = name.size() - 1;
    while (open > 0 && IsDigit(static_cast<std::uint8_t>(name[open - 1]))) --open;
    if (open > 0 && open < name.size() - 1 && name[open - 1] == '[') name.resize(open - 1);
  }
  // Decodes the characters of [from, to).
  auto decode = [](const std::string& text, std::size_t from, std::size_t to) {
    std::vector<std::uint8_t> chars;
    std::size_t p = from;
    while (p < to) {
      const auto c = static_cast<std::uint8_t>(text[p]);
      if (c == '#' && p + 2 < to && IsHexDigit(static_cast<std::uint8_t>(text[p + 1])) &&
          IsHexDigit(static_cast<std::uint8_t>(text[p + 2]))) {
        chars.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(p + 1, 2), nullptr, 16)));
        p += 3;
      } else {
        chars.push_back(c >= 0x80 ? '?' : c);
        ++p;
      }
    }
    return chars;
  };
  const std::size_t dot = name.rfind('.');
  const std::size_t nameEnd = dot == std::string::npos ? name.size() : dot;
  if (dot != std::string::npos) {
    // The marker is a "$" as written: "#24" is that character escaped, a type like any other.
    std::size_t from = dot + 1;
    if (s.DetectHobeta && from < name.size() && name[from] == '$') {
      out.hobeta = true;
      ++from;
    }
    std::vector<std::uint8_t> ext = decode(name, from, name.size());
    if (out.hobeta) ext.insert(ext.begin(), '$');
    const std::size_t at = out.hobeta ? 1 : 0;
    if (at < ext.size()) out.descriptor[8] = ext[at];
    if (s.ExtendedExtension && at + 2 < ext.size() && ext[at + 1] >= 0x21 && ext[at + 1] <= 0x7F && ext[at + 2] >= 0x21 &&
        ext[at + 2] <= 0x7F) {
      out.descriptor[9] = ext[at + 1];
      out.descriptor[10] = ext[at + 2];
    }
    out.extensionCount = static_cast<std::uint32_t>(ext.size());
  }
  const std::vector<std::uint8_t> chars = decode(name, 0, nameEnd);
  for (std::size_t i = 0; i < chars.size() && i < 8; ++i) out.descriptor[i] = chars[i];
  return out;
}

// ParseHostName against ModelParse, on any name.
void CheckParse(const std::string& name, const Settings& settings, const std::string& what) {
  ExactName exact(name);
  std::uint8_t descriptor[kDescriptorSize] = {};
  const ParsedHostName parsed = ParseHostName(exact.bytes, settings, descriptor);
  const ModelName model = ModelParse(name, settings);
  FUZZ_CHECK(std::memcmp(descriptor, model.descriptor, 11) == 0,
             what + " parsed as [" + Hex(descriptor, 11) + "], expected [" + Hex(model.descriptor, 11) + "]");
  FUZZ_CHECK(parsed.hobetaMarker == model.hobeta && parsed.extensionCount == model.extensionCount,
             what + " parsed with marker " + std::to_string(parsed.hobetaMarker) + " and " +
                 std::to_string(parsed.extensionCount) + " extension characters");
}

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
  CheckParse(name, settings, "\"" + name + "\"");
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
    FUZZ_CHECK(quorb.ok, what);
    std::uint8_t backType = quorb.tapeType;
    std::uint16_t backStart = quorb.fields[1];
    if (quorb.tapeType == 3) backType = 'C';
    if (quorb.tapeType == 0) {
      backType = 'B';
      backStart = quorb.fields[0];
    }
    // Tape types 0 and 3 stand for "B" and "C", so type bytes 0 and 3 come back as those; a
    // type byte 0 is no BASIC program, and its data length (the length field) comes back as
    // the start.
    std::uint8_t expectedType = type;
    std::uint16_t expectedStart = start;
    if (type == 0) {
      expectedType = 'B';
      expectedStart = static_cast<std::uint16_t>(d[11] | (d[12] << 8));
    } else if (type == 3) {
      expectedType = 'C';
    }
    FUZZ_CHECK(std::memcmp(quorb.name, d, 8) == 0 && quorb.name[8] == ' ' && quorb.name[9] == ' ',
               what + " gave name [" + Hex(quorb.name, 10) + "]");
    FUZZ_CHECK(backType == expectedType && backStart == expectedStart,
               what + " gave type " + std::to_string(backType) + " start " + std::to_string(backStart));
    return;
  }
  // Whatever the name, the regular parser decodes it by the rules.
  CheckParse(host, settings, what);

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

void FuzzRoundTrip(Settings settings, Cursor& in, bool trd) {
  // Joined files are a view of several entries; they are never packed back as one.
  settings.AutoJoinLargeFiles = false;
  SetSettings(settings, false);
  // The catalogue alone: listing reads no file's data (the length of a BASIC program is looked
  // for only inside the file), so every sector count is as good as any other here.
  Bytes image;
  if (trd) {
    const std::uint32_t count = in.Byte() % 128u + 1;
    image = in.Take(16u * count);
    image.resize(2304, 0);
    image[0x8E7] = 0x10;
  } else {
    const std::uint32_t count = in.Byte();
    image = {'S', 'I', 'N', 'C', 'L', 'A', 'I', 'R', static_cast<std::uint8_t>(count)};
    Bytes descriptors = in.Take(kDescriptorSize * count);
    descriptors.resize(kDescriptorSize * count, ' ');
    image.insert(image.end(), descriptors.begin(), descriptors.end());
    image.resize(image.size() + 4, 0);
  }
  const ArchiveModel model = ModelArchive(trd, image, settings);
  const std::string path = ScratchFile(trd ? "names.trd" : "names.scl");
  WriteWhole(path, image.data(), image.size());
  std::u16string wide = Wide(path);
  tOpenArchiveDataW open{};
  open.ArcName = wide.data();
  open.OpenMode = PK_OM_LIST;
  void* handle = OpenArchiveW(&open);
  FUZZ_CHECK(handle != nullptr, "a well-formed catalogue did not open: " + std::to_string(open.OpenResult));
  std::uint32_t index = 0;
  int code;
  while ((code = ReadHeaderExW(handle, &g_header)) == 0) {
    FUZZ_CHECK(index < model.entries.size(), "more entries than the catalogue gives");
    std::string host;
    for (std::size_t i = 0; i < 1024 && g_header.FileName[i] != 0; ++i) {
      host.push_back(static_cast<char>(g_header.FileName[i]));
    }
    const std::uint32_t slot = model.entries[index].index;
    CheckRoundTrip(settings, image.data() + (trd ? 16 * slot : 9 + kDescriptorSize * slot), index, host);
    FUZZ_CHECK(ProcessFileW(handle, PK_SKIP, nullptr, nullptr) == 0, "skip");
    ++index;
  }
  FUZZ_CHECK(code == E_END_ARCHIVE && index == model.entries.size(), "listing ended with " + std::to_string(code));
  FUZZ_CHECK(CloseArchive(handle) == 0, "close");
  Remove(path);
}

}  // namespace

// --- text conversions -------------------------------------------------------------------------
// The rules, as the host's paths and the dialogs' texts need them on POSIX: a folder's names are
// bytes, UTF-8 where they are well formed; a byte of no well-formed sequence travels as the lone
// surrogate U+DC00 + byte and comes back as that byte; any other lone surrogate stands for no
// byte and becomes U+FFFD. The ANSI code page is Latin-1: a character above U+00FF is "?".

// The lengths of the well-formed sequences (Unicode's table of them): 0 where none begins.
std::size_t SequenceAt(const std::string& b, std::size_t i) {
  auto at = [&](std::size_t k) { return k < b.size() ? static_cast<std::uint8_t>(b[k]) : 0; };
  auto in = [](std::uint8_t v, std::uint8_t low, std::uint8_t high) { return v >= low && v <= high; };
  const std::uint8_t c = at(i);
  if (c < 0x80) return 1;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  std::size_t n = 0;
  if (in(c, 0xC2, 0xDF)) {
    n = 2;
  } else if (in(c, 0xE0, 0xEF)) {
    n = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (in(c, 0xF0, 0xF4)) {
    n = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (!in(at(i + 1), low, high)) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (!in(at(i + k), 0x80, 0xBF)) return 0;
  }
  return n;
}

std::u16string ModelUtf16(const std::string& b) {
  std::u16string out;
  for (std::size_t i = 0; i < b.size();) {
    const std::size_t n = SequenceAt(b, i);
    const auto c0 = static_cast<std::uint8_t>(b[i]);
    if (n == 0) {
      out += static_cast<char16_t>(0xDC00 + c0);
      ++i;
      continue;
    }
    static const std::uint8_t kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t c = c0 & kLeadBits[n];
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<std::uint8_t>(b[i + k]) & 0x3F);
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += n;
  }
  return out;
}

bool High(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool Low(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

std::string ModelUtf8(const std::u16string& w) {
  std::string out;
  for (std::size_t i = 0; i < w.size(); ++i) {
    const char16_t u = w[i];
    if (High(u) && i + 1 < w.size() && Low(w[i + 1])) {
      PutUtf8(0x10000 + ((char32_t{u} - 0xD800) << 10) + (w[i + 1] - 0xDC00), out);
      ++i;
    } else if (u >= 0xDC80 && u <= 0xDCFF) {
      out += static_cast<char>(u - 0xDC00);
    } else {
      PutUtf8(High(u) || Low(u) ? 0xFFFD : char32_t{u}, out);
    }
  }
  return out;
}

std::string ModelAnsi(const std::u16string& w) {
  std::string out;
  for (std::size_t i = 0; i < w.size(); ++i) {
    if (High(w[i]) && i + 1 < w.size() && Low(w[i + 1])) ++i;  // one character, one "?"
    out += w[i] <= 0xFF ? static_cast<char>(w[i]) : '?';
  }
  return out;
}

std::string Latin1ToUtf8(const std::string& b) {
  std::string out;
  for (char c : b) PutUtf8(static_cast<std::uint8_t>(c), out);
  return out;
}

// A conversion into a buffer of exactly capacity units: the result with its terminator when
// it fits (the count returned), nothing (0) otherwise.
template <class C>
void CheckConverted(const char* what, int written, const std::vector<C>& buffer, const std::basic_string<C>& expected) {
  const std::size_t capacity = buffer.size();
  if (expected.size() + 1 > capacity) {
    FUZZ_CHECK(written == 0, std::string(what) + ": " + std::to_string(written) + " units into a buffer too small");
    return;
  }
  FUZZ_CHECK(written == static_cast<int>(expected.size() + 1),
             std::string(what) + ": " + std::to_string(written) + " units, expected " + std::to_string(expected.size() + 1));
  FUZZ_CHECK(std::basic_string<C>(buffer.data()) == expected, std::string(what) + ": converted text differs");
}

struct Box {
  std::string text;
  std::string caption;
  std::int32_t flags = -1;
};
Box g_box;
int g_answer = 0;
int RecordBox(const char* text, const char* caption, std::int32_t flags) {
  g_box = {text, caption, flags};
  return g_answer;
}

void CheckBox(const char* what, const std::string& text, const std::string& caption, std::int32_t flags) {
  FUZZ_CHECK(g_box.flags == flags, std::string(what) + ": box flags " + std::to_string(g_box.flags));
  FUZZ_CHECK(g_box.text == text && g_box.caption == caption, std::string(what) + ": box texts differ");
  g_box = {};
}

void FuzzText(Cursor& in) {
  const std::uint8_t kind = in.Byte();
  const std::size_t capacity = in.Byte();
  const Bytes rest = in.Take(in.Left());
  std::string bytes;
  for (std::uint8_t b : rest) {
    if (b == 0) break;
    bytes += static_cast<char>(b);
  }
  std::u16string units;
  for (std::size_t i = 0; i + 1 < rest.size(); i += 2) {
    const auto u = static_cast<char16_t>(rest[i] | (rest[i + 1] << 8));
    if (u == 0) break;
    units += u;
  }
  std::vector<char> narrow(capacity);
  std::vector<char16_t> wide(capacity);
  switch (kind % 3) {
    case 0: {
      // Bytes as a folder's name or the ANSI text of a dialog.
      const std::u16string asWide = ModelUtf16(bytes);
      CheckConverted("Utf8ToWide", plat::Utf8ToWide(bytes.c_str(), wide.data(), static_cast<int>(capacity)), wide, asWide);
      CheckConverted("Utf8ToAnsi", plat::Utf8ToAnsi(bytes.c_str(), narrow.data(), static_cast<int>(capacity)), narrow, ModelAnsi(asWide));
      CheckConverted("AnsiToUtf8", plat::AnsiToUtf8(bytes.c_str(), narrow.data(), static_cast<int>(capacity)), narrow, Latin1ToUtf8(bytes));
      std::u16string latin1(bytes.begin(), bytes.end());
      for (char16_t& u : latin1) u = static_cast<std::uint8_t>(u);
      CheckConverted("AnsiToWide", plat::AnsiToWide(bytes.c_str(), wide.data(), static_cast<int>(capacity)), wide, latin1);
      // Every byte string comes back from its 16-bit form as it was.
      std::vector<char> back(bytes.size() * 3 + 1);
      CheckConverted("WideToUtf8 of Utf8ToWide", plat::WideToUtf8(asWide.c_str(), back.data(), static_cast<int>(back.size())), back, bytes);
      break;
    }
    case 1: {
      // 16-bit units as a host's path or a wide box's text.
      CheckConverted("WideToUtf8", plat::WideToUtf8(units.c_str(), narrow.data(), static_cast<int>(capacity)), narrow, ModelUtf8(units));
      CheckConverted("WideToAnsi", plat::WideToAnsi(units.c_str(), narrow.data(), static_cast<int>(capacity)), narrow, ModelAnsi(units));
      break;
    }
    default: {
      // Boxes through the host's callback (UTF-8 texts): an error box of 8-bit or 16-bit
      // texts, an information box, and a question answered as the input says.
      const std::size_t half = bytes.size() / 2;
      const std::string text = bytes.substr(0, half);
      const std::string title = bytes.substr(half);
      const std::u16string wideText = units.substr(0, units.size() / 2);
      const std::u16string wideTitle = units.substr(units.size() / 2);
      plat::SetHostMessageBox(RecordBox);
      plat::ShowErrorBoxNarrow(plat::FindHostWindow(), text.c_str(), title.c_str());
      CheckBox("ShowErrorBoxNarrow", Latin1ToUtf8(text), Latin1ToUtf8(title), plat::kMbIconError);
      plat::ShowErrorBoxWide(plat::FindHostWindow(), wideText.c_str(), wideTitle.c_str());
      CheckBox("ShowErrorBoxWide", ModelUtf8(wideText), ModelUtf8(wideTitle), plat::kMbIconError);
      plat::ShowInfoBoxUtf8(text.c_str(), title.c_str());
      CheckBox("ShowInfoBoxUtf8", text, title, plat::kMbIconInformation);
      static const int kAnswers[] = {6, 7, 0, 1, 2};  // IDYES, IDNO, none, IDOK, IDCANCEL
      g_answer = kAnswers[capacity % 5];
      const plat::Answer answer = plat::AskYesNo(plat::FindHostWindow(), text.c_str(), title.c_str());
      CheckBox("AskYesNo", Latin1ToUtf8(text), Latin1ToUtf8(title), 0x24);
      const plat::Answer expected = g_answer == 6 ? plat::Answer::kYes : g_answer == 7 ? plat::Answer::kNo : plat::Answer::kNoQuestion;
      FUZZ_CHECK(answer == expected, "AskYesNo: the host's answer " + std::to_string(g_answer) + " taken for another");
      SilenceBoxes();
      break;
    }
  }
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SilenceBoxes();
  (void)ScratchDir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kSettingsBytes + 1) return 0;
  const Settings settings = DecodeSettings(data);
  Cursor in(data + kSettingsBytes, size - kSettingsBytes);
  const std::uint8_t mode = in.Byte();
  if (mode >= 0xF0) {
    FuzzText(in);
    return 0;
  }
  switch (mode % 4) {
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
      FuzzRoundTrip(settings, in, kTrd);
      break;
  }
  return 0;
}
