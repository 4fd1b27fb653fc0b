#include "trdos/packing_name.h"

#include "settings/options.h"
#include "settings/settings.h"
#include "support/string.h"
#include "trdos/descriptor.h"
#include "trdos/header_block.h"

namespace {

constexpr std::uint8_t kDefaultType = kTypeCode;

bool IsDecimalDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }
// Only upper-case digits: the names are written that way, and "#0a" must stay three characters.
bool IsUpperHexDigit(std::uint8_t c) { return IsDecimalDigit(c) || (c >= 'A' && c <= 'F'); }
std::uint32_t HexValue(std::uint8_t c) {
  return IsDecimalDigit(c) ? c - '0' : c - 'A' + 10u;
}
bool IsPrintable(std::uint8_t c) { return c >= 0x20 && c <= 0x7E; }

// One character of a name at p, never reading at or beyond end. A plain byte that a TR-DOS name
// cannot show as such (high bytes of the ANSI form; for the Quorb form, anything unprintable) is "?".
enum class Plain { kHighBytesUnknown, kUnprintableUnknown };
std::uint8_t DecodeChar(const std::uint8_t* data, std::size_t& p, std::size_t end, Plain plain) {
  if (data[p] == '#' && end - p >= 3 && IsUpperHexDigit(data[p + 1]) &&
      IsUpperHexDigit(data[p + 2])) {
    const auto c = static_cast<std::uint8_t>(HexValue(data[p + 1]) * 16 + HexValue(data[p + 2]));
    p += 3;
    return c;
  }
  const std::uint8_t c = data[p++];
  const bool unknown = plain == Plain::kHighBytesUnknown ? c >= 0x80 : !IsPrintable(c);
  return unknown ? '?' : c;
}

// Decodes data[begin, end) into a space-filled field of `capacity` bytes; extra characters are
// decoded (an escape is one character) and dropped.
void DecodeInto(const std::uint8_t* data, std::size_t begin, std::size_t end, Plain plain,
                std::uint8_t* out, std::uint32_t capacity) {
  for (std::uint32_t i = 0; i < capacity; ++i) out[i] = ' ';
  std::uint32_t count = 0;
  for (std::size_t p = begin; p < end;) {
    const std::uint8_t c = DecodeChar(data, p, end, plain);
    if (count < capacity) out[count] = c;
    ++count;
  }
}

// The length without a trailing duplicate suffix "[digits]", if there is one.
std::size_t WithoutDuplicateSuffix(const std::uint8_t* data, std::size_t begin, std::size_t end) {
  if (end - begin < 3 || data[end - 1] != ']') return end;
  std::size_t p = end - 1;
  while (p > begin && IsDecimalDigit(data[p - 1])) --p;
  if (p == end - 1 || p == begin || data[p - 1] != '[') return end;
  return p - 1;
}

// The position of the last dot in [begin, end), or end.
std::size_t LastDot(const std::uint8_t* data, std::size_t begin, std::size_t end) {
  for (std::size_t p = end; p > begin; --p) {
    if (data[p - 1] == '.') return p - 1;
  }
  return end;
}

// The number prefix that listing writes ("000!   ", "0A!   "), recognised whatever the numbering
// setting is now: the archive may have been listed with other settings.
std::size_t SkipNumberPrefix(const std::uint8_t* data, std::size_t length, const char* separator) {
  std::uint32_t separatorLength = 0;
  while (separatorLength < kSettingsTextMax && separator[separatorLength] != 0) ++separatorLength;
  const auto separatorAt = [&](std::size_t at) {
    if (length - at < separatorLength) return false;
    for (std::uint32_t i = 0; i < separatorLength; ++i) {
      if (data[at + i] != static_cast<std::uint8_t>(separator[i])) return false;
    }
    return true;
  };
  if (length >= 2 && IsUpperHexDigit(data[0]) && IsUpperHexDigit(data[1]) && separatorAt(2)) {
    return 2 + separatorLength;
  }
  if (length >= 3 && IsDecimalDigit(data[0]) && IsDecimalDigit(data[1]) && IsDecimalDigit(data[2]) &&
      separatorAt(3)) {
    return 3 + separatorLength;
  }
  return 0;
}

struct FieldPass {
  bool hexadecimal;
  std::uint32_t wideDigits;    // fields 1 to 4
  std::uint32_t narrowDigits;  // fields 5 and 6
};
constexpr FieldPass kDecimalPass{false, 5, 3};
constexpr FieldPass kHexPass{true, 4, 2};

enum class PassOutcome { kAllFound, kMissing, kBadByte };

// Reads the six fields of region [begin, end) from its end towards its start.
PassOutcome ReadFields(const std::uint8_t* data, std::size_t begin, std::size_t end,
                       const FieldPass& pass, std::uint32_t* values) {
  std::uint32_t wanted = kQuorbFieldCount;  // fields still to find; the next is field `wanted`
  std::size_t limit = end;
  for (std::size_t p = end; p > begin;) {
    --p;
    if (wanted > 0) {
      const bool wide = wanted <= kQuorbWideFields;
      const std::uint32_t digits = wide ? pass.wideDigits : pass.narrowDigits;
      const std::uint32_t maximum = wide ? 0xFFFFu : 0xFFu;
      if (limit - p >= digits) {
        std::uint32_t value = 0;
        bool matched = true;
        for (std::uint32_t i = 0; i < digits && matched; ++i) {
          const std::uint8_t c = data[p + i];
          if (pass.hexadecimal ? IsUpperHexDigit(c) : IsDecimalDigit(c)) {
            value = pass.hexadecimal ? value * 16 + HexValue(c) : value * 10 + (c - '0');
          } else {
            matched = false;
          }
        }
        if (matched && value <= maximum) {
          values[wanted - 1] = value;
          --wanted;
          limit = p;
          continue;
        }
      }
    }
    if (!IsPrintable(data[p])) return PassOutcome::kBadByte;
  }
  return wanted == 0 ? PassOutcome::kAllFound : PassOutcome::kMissing;
}

}  // namespace

QuorbName ParseQuorbName(const char* name, std::size_t nameLength) {
  QuorbName out{};
  const auto* data = reinterpret_cast<const std::uint8_t*>(name);
  const std::size_t end = WithoutDuplicateSuffix(data, 0, nameLength);
  const std::size_t dot = LastDot(data, 0, end);
  if (dot == end) return out;

  std::size_t p = dot + 1;
  std::uint32_t tapeType = 0;
  const std::size_t digitsBegin = p;
  for (; p < end && IsDecimalDigit(data[p]); ++p) {
    tapeType = tapeType * 10 + (data[p] - '0');
    if (tapeType > 255) return out;  // also keeps a long run of digits from overflowing
  }
  if (p == digitsBegin) return out;
  if (p == end || data[p] != ' ') return out;
  while (p < end && data[p] == ' ') ++p;
  if (p == end) return out;

  std::uint32_t values[kQuorbFieldCount] = {};
  PassOutcome outcome = ReadFields(data, p, end, kDecimalPass, values);
  if (outcome == PassOutcome::kMissing) {
    for (std::uint32_t& v : values) v = 0;
    outcome = ReadFields(data, p, end, kHexPass, values);
  }
  if (outcome != PassOutcome::kAllFound) return out;

  out.ok = true;
  out.tapeType = static_cast<std::uint8_t>(tapeType);
  for (std::uint32_t i = 0; i < kQuorbWideFields; ++i) out.fields[i] = static_cast<std::uint16_t>(values[i]);
  for (std::uint32_t i = 0; i < kQuorbFieldCount - kQuorbWideFields; ++i) {
    out.smallFields[i] = static_cast<std::uint8_t>(values[kQuorbWideFields + i]);
  }
  DecodeInto(data, 0, dot, Plain::kUnprintableUnknown, out.name, kTapeNameBytes);
  return out;
}

ParsedHostName ParseHostName(const char* name, const Settings& settings, std::uint8_t* descriptor) {
  ParsedHostName out{false, 0};
  const auto* whole = reinterpret_cast<const std::uint8_t*>(name);
  std::size_t length = 0;
  std::size_t componentStart = 0;
  for (; whole[length] != 0; ++length) {
    if (IsPathSeparator(whole[length])) componentStart = length + 1;
  }
  const std::uint8_t* data = whole + componentStart;
  length -= componentStart;

  const std::size_t begin = SkipNumberPrefix(data, length, settings.FileNameNumberingSeparator);
  const std::size_t end = WithoutDuplicateSuffix(data, begin, length);
  const std::size_t dot = LastDot(data, begin, end);

  descriptor[kDescType] = kDefaultType;
  if (dot != end) {
    std::size_t p = dot + 1;
    if (settings.DetectHobeta && p < end && data[p] == '$') {
      out.hobetaMarker = true;
      ++out.extensionCount;
      ++p;
    }
    if (p < end) {
      descriptor[kDescType] = DecodeChar(data, p, end, Plain::kHighBytesUnknown);
      ++out.extensionCount;
    }
    if (settings.ExtendedExtension && p < end) {
      const std::uint8_t low = DecodeChar(data, p, end, Plain::kHighBytesUnknown);
      ++out.extensionCount;
      if (p < end) {
        const std::uint8_t high = DecodeChar(data, p, end, Plain::kHighBytesUnknown);
        ++out.extensionCount;
        if (low >= 0x21 && low <= 0x7F && high >= 0x21 && high <= 0x7F) {
          descriptor[kDescStart] = low;
          descriptor[kDescStart + 1] = high;
        }
      }
    }
    while (p < end) {
      DecodeChar(data, p, end, Plain::kHighBytesUnknown);
      ++out.extensionCount;
    }
  }
  DecodeInto(data, begin, dot, Plain::kHighBytesUnknown, descriptor + kDescName, kDescNameBytes);
  return out;
}
