#include "trdos/host_name.h"

#include <bit>
#include <cstring>

#include "frame/session.h"
#include "settings/options.h"
#include "settings/settings.h"
#include "support/heap_block.h"
#include "support/list.h"
#include "trdos/descriptor.h"
#include "trdos/header_block.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// A host name built straight into the caller's buffer, in its own character type: listing one
// costs no memory, no growing string and no second pass to widen it. Appends past the capacity
// are counted, not written, and the one check at the end fails the name as too long. Every
// helper below is inlined into the one builder of each character type, so the length stays in
// a register rather than going to memory with every character.
template <typename Char>
class NameText {
 public:
  NameText(Char* buffer, std::uint32_t capacity) : buffer_(buffer), capacity_(capacity) {}
  [[gnu::always_inline]] void AppendChar(char c) {
    if (length_ + 1 < capacity_) buffer_[length_] = static_cast<Char>(static_cast<unsigned char>(c));
    ++length_;
  }
  [[gnu::always_inline]] void Append(const char* text) {
    for (; *text != 0; ++text) AppendChar(*text);
  }
  std::uint32_t Length() const { return length_; }
  // Terminates the name when it fits both the host name's bound and the buffer.
  bool Terminate() {
    if (length_ + 1 > capacity_) return false;
    buffer_[length_] = 0;
    return true;
  }

 private:
  Char* buffer_;
  std::uint32_t capacity_;
  std::uint32_t length_ = 0;
};

// At least minDigits digits (at most 10), zeros in front.
template <typename Char>
[[gnu::always_inline]] inline void AppendDecimal(NameText<Char>& text, std::uint32_t value,
                                                 std::uint32_t minDigits) {
  char digits[10];
  std::uint32_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count < minDigits && count < sizeof digits) digits[count++] = '0';
  while (count != 0) text.AppendChar(digits[--count]);
}

constexpr bool EscapedAlways(std::uint8_t byte) {
  if (byte < 0x20 || byte >= 0x7F) return true;
  switch (byte) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
    case '#':  // every "#" in a host name starts an escape
      return true;
    default:
      return false;
  }
}

// One look-up per byte: every name of a listing passes through here.
struct EscapeTable {
  bool always[256];
  constexpr EscapeTable() : always() {
    for (int b = 0; b < 256; ++b) always[b] = EscapedAlways(static_cast<std::uint8_t>(b));
  }
};
constexpr EscapeTable kEscapes;

inline bool NeedsEscape(std::uint8_t byte, bool escapeSpace) {
  return kEscapes.always[byte] || (escapeSpace && byte == ' ');
}

// The byte as "#" and two hexadecimal digits; returns the count of characters.
std::uint32_t ForcedForm(std::uint8_t byte, char* out) {
  out[0] = '#';
  out[1] = kHexDigits[byte >> 4];
  out[2] = kHexDigits[byte & 0x0F];
  return 3;
}

template <typename Char>
[[gnu::always_inline]] inline void AppendForced(NameText<Char>& string, std::uint8_t byte) {
  char form[3];
  ForcedForm(byte, form);
  for (const char c : form) string.AppendChar(c);
}

template <typename Char>
[[gnu::always_inline]] inline void AppendEscapedTo(NameText<Char>& string, std::uint8_t byte,
                                                   bool escapeSpace) {
  if (NeedsEscape(byte, escapeSpace)) {
    AppendForced(string, byte);
  } else {
    string.AppendChar(static_cast<char>(byte));
  }
}

template <typename Char>
[[gnu::always_inline]] inline void AppendSettingText(NameText<Char>& string, const char* text) {
  for (std::uint32_t i = 0; i < kSettingsTextMax && text[i] != 0; ++i) {
    AppendEscapedTo(string, static_cast<std::uint8_t>(text[i]), false);
  }
}

template <typename Char>
[[gnu::always_inline]] inline void AppendHex(NameText<Char>& string, std::uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    string.AppendChar(kHexDigits[(value >> shift) & 0x0F]);
  }
}

// Bytes without the trailing spaces (0x20 only).
[[gnu::always_inline]] inline std::uint32_t TrimmedLength(const std::uint8_t* bytes, std::uint32_t count) {
  if constexpr (std::endian::native == std::endian::little) {
    // A descriptor's name, padded with up to eight spaces, is one word: its last byte that is
    // not a space is the highest one that the spaces do not cancel.
    if (count == kDescNameBytes) {
      std::uint64_t word;
      std::memcpy(&word, bytes, sizeof word);
      word ^= 0x2020202020202020u;
      return word == 0 ? 0 : kDescNameBytes - static_cast<std::uint32_t>(std::countl_zero(word)) / 8;
    }
  }
  while (count > 0 && bytes[count - 1] == ' ') --count;
  return count;
}

std::uint8_t FoldAscii(std::uint8_t c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<std::uint8_t>(c - 'A' + 'a') : c;
}

// Windows would open the printer or the console for these names.
bool IsDeviceName(const std::uint8_t* name, std::uint32_t length) {
  // The caller passes the length without trailing spaces, so a padded "CON" is still caught.
  if (length != 3) return false;
  const std::uint8_t a = FoldAscii(name[0]), b = FoldAscii(name[1]), c = FoldAscii(name[2]);
  return (a == 'p' && b == 'r' && c == 'n') || (a == 'c' && b == 'o' && c == 'n');
}

template <typename Char>
[[gnu::always_inline]] inline void AppendQuorbForm(NameText<Char>& string, const std::uint8_t* block) {
  const std::uint8_t* name = block + kBlockName;
  const std::uint32_t nameLength = TrimmedLength(name, kTapeNameBytes);
  const bool device = IsDeviceName(name, nameLength);
  for (std::uint32_t i = 0; i < nameLength; ++i) {
    if (device) {
      AppendForced(string, name[i]);
    } else {
      AppendEscapedTo(string, name[i], false);
    }
  }
  string.AppendChar('.');
  AppendDecimal(string, block[kBlockTapeType], 1);
  string.Append("   ");
  bool first = true;
  for (const QuorbField& field : kQuorbFields) {
    if (!first) string.AppendChar(' ');
    first = false;
    const std::uint32_t value =
        field.width == 2 ? ReadU16(block + field.position) : block[field.position];
    AppendHex(string, value, static_cast<int>(field.width * 2));
  }
}

template <typename Char>
[[gnu::always_inline]] inline void AppendRegularForm(NameText<Char>& string, const TrdosEntry& entry,
                                                     const Settings& settings) {
  const std::uint8_t* d = entry.nameDescriptor;
  const std::uint32_t numbering = ListedNumbering(settings);
  if (numbering != 0 && entry.catalogueIndex <= 255) {
    const std::uint32_t n = entry.catalogueIndex;
    if (numbering == 1) {
      AppendHex(string, n, 2);
    } else {
      string.AppendChar(static_cast<char>('0' + n / 100));
      string.AppendChar(static_cast<char>('0' + n / 10 % 10));
      string.AppendChar(static_cast<char>('0' + n % 10));
    }
    AppendSettingText(string, settings.FileNameNumberingSeparator);
  }
  const std::uint32_t nameLength = TrimmedLength(d + kDescName, kDescNameBytes);
  for (std::uint32_t i = 0; i < nameLength; ++i) AppendEscapedTo(string, d[kDescName + i], false);
  string.AppendChar('.');
  if (entry.hobeta) string.AppendChar('$');
  const std::uint8_t type = d[kDescType];
  AppendEscapedTo(string, type, true);
  if (settings.ExtendedExtension && type != kTypeBasic) {
    const std::uint8_t low = d[kDescStart];
    const std::uint8_t high = d[kDescStart + 1];
    if (low >= 0x21 && low <= 0x7F && high >= 0x21 && high <= 0x7F) {
      AppendEscapedTo(string, low, false);
      AppendEscapedTo(string, high, false);
    }
  }
}

template <typename Char>
void BuildInto(const TrdosEntry& entry, const Settings& settings, bool withDuplicateSuffix,
               NameText<Char>& string) {
  if (entry.joined) AppendSettingText(string, settings.AutojoinedFilePrefix);
  if (entry.headerBlock[kBlockPresent] != 0) {
    AppendQuorbForm(string, entry.headerBlock);
  } else {
    AppendRegularForm(string, entry, settings);
  }
  if (withDuplicateSuffix && entry.duplicateCount != 0) {
    string.AppendChar('[');
    AppendDecimal(string, entry.duplicateCount + 1, 1);
    string.AppendChar(']');
  }
}

bool SameNameIgnoringAsciiCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const std::uint8_t x = FoldAscii(static_cast<std::uint8_t>(*a));
    const std::uint8_t y = FoldAscii(static_cast<std::uint8_t>(*b));
    if (x != y) return false;
    if (x == 0) return true;
  }
}

struct DuplicateSlot {
  std::uint32_t hash;
  std::uint32_t firstIndex;
  std::uint32_t seen;  // entries with this name so far; 0 marks an empty slot
};

// FNV-1a over folded bytes. It must fold exactly as SameNameIgnoringAsciiCase does, or equal names
// could land in different probe chains and be missed.
std::uint32_t FoldedHash(const char* name) {
  std::uint32_t hash = 2166136261u;
  for (; *name != 0; ++name) {
    hash = (hash ^ FoldAscii(static_cast<std::uint8_t>(*name))) * 16777619u;
  }
  return hash;
}

// Whether every name begins with a number of its own: the names of a catalogue listed with
// numbers, and without joined or Quorb-form entries, which carry none. Numbers of one width
// that differ make names that differ, with or without letter case, so none can be a
// duplicate and no name needs building.
bool NumberedApart(const List& entries, const Settings& settings) {
  if (ListedNumbering(settings) == 0) return false;
  std::uint32_t next = 0;
  for (std::uint32_t i = 0; i < entries.Count(); ++i) {
    const TrdosEntry& entry = *entries.Get<TrdosEntry>(i);
    if (entry.joined || entry.headerBlock[kBlockPresent] != 0) return false;
    // Rising numbers are distinct ones.
    if (entry.catalogueIndex < next || entry.catalogueIndex > 255) return false;
    next = entry.catalogueIndex + 1;
  }
  return true;
}

// Catalogues hold at most a few hundred entries: their table lives on the stack.
constexpr std::uint32_t kStackSlots = 1024;

}  // namespace

Result AppendEscaped(String8& string, std::uint8_t byte, bool escapeSpace) {
  if (!NeedsEscape(byte, escapeSpace)) return string.AppendChar(static_cast<char>(byte));
  char form[3];
  ForcedForm(byte, form);
  for (const char c : form) WCX_TRY(string.AppendChar(c));
  return Success();
}

Result BuildHostName(const TrdosEntry& entry, const Settings& settings, bool withDuplicateSuffix,
                     char* buffer) {
  NameText<char> text(buffer, kHostNameCapacity);
  BuildInto(entry, settings, withDuplicateSuffix, text);
  if (!text.Terminate()) return MessageFailure("Filename too long");
  return Success();
}

Result BuildWideHostName(const TrdosEntry& entry, const Settings& settings, bool withDuplicateSuffix,
                         char16_t* buffer, std::uint32_t capacity) {
  // Every byte of a host name is printable ASCII (the escape rule), the same character in
  // every code page: each unit is its byte, written straight into the host's record.
  NameText<char16_t> text(buffer, capacity < kHostNameCapacity ? capacity : kHostNameCapacity);
  BuildInto(entry, settings, withDuplicateSuffix, text);
  const std::uint32_t length = text.Length();
  if (length + 1 > kHostNameCapacity) return MessageFailure("Filename too long");
  if (!text.Terminate()) return MessageFailure("Some error reading archive headers");
  return Success();
}

Result AssignDuplicateCounts(List& entries, const Settings& settings) {
  // Each name is built once and looked up in a hash table of the names seen so far, so an
  // archive of many equal names costs no more than one of distinct names. The table keeps only
  // hashes: the earlier name is built again to confirm a match, which spares a buffer of every
  // name.
  const std::uint32_t count = entries.Count();
  if (count == 0) return Success();
  if (NumberedApart(entries, settings)) {
    for (std::uint32_t i = 0; i < count; ++i) entries.Get<TrdosEntry>(i)->duplicateCount = 0;
    return Success();
  }
  std::uint32_t slots = 16;
  while (slots < 2 * count) slots *= 2;
  DuplicateSlot stackTable[kStackSlots];
  DuplicateSlot* table = stackTable;
  if (slots > kStackSlots) {
    table = static_cast<DuplicateSlot*>(Allocate(std::size_t{slots} * sizeof(DuplicateSlot)));
    if (table == nullptr) return OutOfMemory();
  }
  std::memset(table, 0, std::size_t{slots} * sizeof(DuplicateSlot));
  char name[kHostNameCapacity];
  char earlier[kHostNameCapacity];
  Result result = Success();
  for (std::uint32_t i = 0; i < count && result.Ok(); ++i) {
    TrdosEntry& current = *entries.Get<TrdosEntry>(i);
    result = BuildHostName(current, settings, false, name);
    if (result.Failed()) break;
    const std::uint32_t hash = FoldedHash(name);
    std::uint32_t slot = hash & (slots - 1);
    for (;;) {
      DuplicateSlot& entry = table[slot];
      if (entry.seen == 0) {
        entry.hash = hash;
        entry.firstIndex = i;
        entry.seen = 1;
        current.duplicateCount = 0;
        break;
      }
      if (entry.hash == hash) {
        result = BuildHostName(*entries.Get<TrdosEntry>(entry.firstIndex), settings, false, earlier);
        if (result.Failed()) break;
        if (SameNameIgnoringAsciiCase(name, earlier)) {
          current.duplicateCount = entry.seen++;
          break;
        }
      }
      slot = (slot + 1) & (slots - 1);
    }
  }
  if (table != stackTable) Free(table);
  return result;
}
