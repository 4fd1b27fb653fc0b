// UTF-8 and UTF-16 for paths, and the profile-structure form, on every OS.
#include <cstdlib>
#include <cstring>

#include "platform/internal.h"

namespace plat::internal {
namespace {

// Converts counted UTF-16 and UTF-8 text into each other, and writes and reads a block of bytes as
// hex digits closed by a checksum byte. Each text conversion allocates for the worst case, then
// decodes one code point at a time and encodes it in the other form. Malformed text becomes U+FFFD
// instead of an error, so a null result means only that malloc failed. The caller owns the
// terminated result and releases it with free.
constexpr char32_t kReplacement = 0xFFFD;

// A byte that is no part of UTF-8 travels as the lone low surrogate U+DC00 + byte (bytes 0x80
// to 0xFF; every byte below is ASCII), which no valid UTF-16 text holds alone.
constexpr char32_t kEscapeBase = 0xDC00;
constexpr char32_t kFirstEscape = 0xDC80;
constexpr char32_t kLastEscape = 0xDCFF;
// What NextUtf16 returns for an escaped byte: above every code point.
constexpr char32_t kEscapedByte = 0x80000000u;

// Reads one code point at text[*i] and advances *i. An escaped byte comes back as
// kEscapedByte | byte; any other unpaired surrogate as U+FFFD, with *exact turned false.
char32_t NextUtf16(const char16_t* text, std::size_t length, std::size_t* i, bool* exact) {
  char32_t unit = text[(*i)++];
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    if (*i < length && text[*i] >= 0xDC00 && text[*i] <= 0xDFFF) {
      char32_t low = text[(*i)++];
      return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    *exact = false;
    return kReplacement;
  }
  if (unit >= kFirstEscape && unit <= kLastEscape) return kEscapedByte | (unit - kEscapeBase);
  if (unit >= 0xDC00 && unit <= 0xDFFF) {
    *exact = false;
    return kReplacement;
  }
  return unit;
}

std::size_t PutUtf8(char32_t c, char* out) {
  if ((c & kEscapedByte) != 0) {
    out[0] = static_cast<char>(c & 0xFF);
    return 1;
  }
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

// Reads one code point of UTF-8 at text[*i] and advances *i; a byte that does not begin a
// well-formed sequence is consumed alone and comes back escaped (kEscapeBase + byte).
char32_t NextUtf8(const char* text, std::size_t length, std::size_t* i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(*i);
  if (lead < 0x80) {
    ++*i;
    return lead;
  }
  std::size_t extra;
  char32_t c;
  char32_t minimum;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
    c = lead & 0x1F;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    c = lead & 0x0F;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    c = lead & 0x07;
    minimum = 0x10000;
  } else {
    ++*i;
    return kEscapeBase + lead;
  }
  if (*i + extra >= length) {
    ++*i;
    return kEscapeBase + lead;
  }
  for (std::size_t k = 1; k <= extra; ++k) {
    unsigned char next = byte(*i + k);
    if ((next & 0xC0) != 0x80) {
      ++*i;
      return kEscapeBase + lead;
    }
    c = (c << 6) | (next & 0x3F);
  }
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++*i;
    return kEscapeBase + lead;
  }
  *i += extra + 1;
  return c;
}

// Takes both letter cases, though the encoder writes capitals; -1 marks a character that is no hex
// digit.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::size_t Utf16Length(const char16_t* text) {
  std::size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

char* Utf16ToUtf8Alloc(const char16_t* text, std::size_t length, bool* exact) {
  // At most three bytes per unit: a surrogate pair is two units for four bytes.
  char* out = static_cast<char*>(std::malloc(length * 3 + 1));
  if (out == nullptr) return nullptr;
  bool allExact = true;
  std::size_t used = 0;
  for (std::size_t i = 0; i < length;) used += PutUtf8(NextUtf16(text, length, &i, &allExact), out + used);
  out[used] = 0;
  if (exact != nullptr) *exact = allExact;
  return out;
}

char16_t* Utf8ToUtf16Alloc(const char* text, std::size_t length) {
  // UTF-16 never needs more units than UTF-8 has bytes: four bytes make two units, and a malformed
  // byte makes one.
  char16_t* out = static_cast<char16_t*>(std::malloc((length + 1) * sizeof(char16_t)));
  if (out == nullptr) return nullptr;
  std::size_t used = 0;
  for (std::size_t i = 0; i < length;) {
    char32_t c = NextUtf8(text, length, &i);
    if (c >= 0x10000) {
      // The reverse of the pair arithmetic above: U+1F600 leaves 0xF600, which splits into D83D
      // and DE00.
      out[used++] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out[used++] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out[used++] = static_cast<char16_t>(c);
    }
  }
  out[used] = 0;
  return out;
}

// Writes 2 * size + 3 characters, counting the checksum digits and the terminator, so out must
// hold that many. Bytes FF 02 sum to 0x101 and give "FF0201".
void EncodeProfileStruct(const void* data, std::uint32_t size, char* out) {
  static const char kDigits[] = "0123456789ABCDEF";
  const auto* bytes = static_cast<const unsigned char*>(data);
  unsigned sum = 0;
  for (std::uint32_t i = 0; i < size; ++i) {
    *out++ = kDigits[bytes[i] >> 4];
    *out++ = kDigits[bytes[i] & 15];
    sum += bytes[i];
  }
  *out++ = kDigits[(sum >> 4) & 15];
  *out++ = kDigits[sum & 15];
  *out = 0;
}

bool DecodeProfileStruct(const char* text, std::size_t length, void* data, std::uint32_t size) {
  // The size is widened before 1 is added, so the largest 32-bit value does not wrap to zero. A
  // size of 0 accepts just "00".
  if (length != 2 * (static_cast<std::size_t>(size) + 1)) return false;
  // Every digit is checked first, because the arithmetic below would mix a -1 from HexValue into
  // the bytes.
  for (std::size_t i = 0; i < length; ++i) {
    if (HexValue(text[i]) < 0) return false;
  }
  unsigned sum = 0;
  for (std::uint32_t i = 0; i < size; ++i) {
    sum += static_cast<unsigned>(HexValue(text[2 * i]) * 16 + HexValue(text[2 * i + 1]));
  }
  unsigned check = static_cast<unsigned>(HexValue(text[2 * size]) * 16 + HexValue(text[2 * size + 1]));
  if ((sum & 0xFF) != check) return false;
  // Output starts only after the checksum matches, so a refused text leaves the caller's data
  // untouched.
  auto* bytes = static_cast<unsigned char*>(data);
  for (std::uint32_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<unsigned char>(HexValue(text[2 * i]) * 16 + HexValue(text[2 * i + 1]));
  }
  return true;
}

}  // namespace plat::internal
