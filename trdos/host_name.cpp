#include "trdos/host_name.h"

#include "frame/session.h"
#include "settings/options.h"
#include "settings/settings.h"
#include "support/heap_block.h"
#include "support/list.h"
#include "trdos/descriptor.h"
#include "trdos/header_block.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// A host name built straight into the caller's buffer of kHostNameCapacity bytes: listing one
// costs no memory and no growing string, and a name that would not fit fails as one too long.
class NameText {
 public:
  explicit NameText(char* buffer) : buffer_(buffer) {}
  Result AppendChar(char c) {
    if (length_ + 1 >= kHostNameCapacity) return MessageFailure("Filename too long");
    buffer_[length_++] = c;
    return Success();
  }
  Result Append(const char* text) {
    for (; *text != 0; ++text) WCX_TRY(AppendChar(*text));
    return Success();
  }
  void Terminate() { buffer_[length_] = 0; }

 private:
  char* buffer_;
  std::uint32_t length_ = 0;
};

// AppendDecimal for a name: at least minDigits digits (at most 10), zeros in front.
Result AppendDecimal(NameText& text, std::uint32_t value, std::uint32_t minDigits) {
  char digits[10];
  std::uint32_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count < minDigits && count < sizeof digits) digits[count++] = '0';
  while (count != 0) WCX_TRY(text.AppendChar(digits[--count]));
  return Success();
}

template <class Text>
Result AppendEscapedTo(Text& string, std::uint8_t byte, bool escapeSpace);

bool NeedsEscape(std::uint8_t byte, bool escapeSpace) {
  if (byte < 0x20 || byte >= 0x7F) return true;
  switch (byte) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
    case '#':  // every "#" in a host name starts an escape
      return true;
    case ' ':
      return escapeSpace;
    default:
      return false;
  }
}

template <class Text>
Result AppendForced(Text& string, std::uint8_t byte) {
  WCX_TRY(string.AppendChar('#'));
  WCX_TRY(string.AppendChar(kHexDigits[byte >> 4]));
  return string.AppendChar(kHexDigits[byte & 0x0F]);
}

template <class Text>
Result AppendSettingText(Text& string, const char* text) {
  for (std::uint32_t i = 0; i < kSettingsTextMax && text[i] != 0; ++i) {
    WCX_TRY(AppendEscapedTo(string, static_cast<std::uint8_t>(text[i]), false));
  }
  return Success();
}

template <class Text>
Result AppendHex(Text& string, std::uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    WCX_TRY(string.AppendChar(kHexDigits[(value >> shift) & 0x0F]));
  }
  return Success();
}

// Bytes without the trailing spaces (0x20 only).
std::uint32_t TrimmedLength(const std::uint8_t* bytes, std::uint32_t count) {
  while (count > 0 && bytes[count - 1] == ' ') --count;
  return count;
}

std::uint8_t FoldAscii(std::uint8_t c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<std::uint8_t>(c - 'A' + 'a') : c;
}

// Windows would open the printer or the console for these names.
bool IsDeviceName(const std::uint8_t* name, std::uint32_t length) {
  if (length != 3) return false;
  const std::uint8_t a = FoldAscii(name[0]), b = FoldAscii(name[1]), c = FoldAscii(name[2]);
  return (a == 'p' && b == 'r' && c == 'n') || (a == 'c' && b == 'o' && c == 'n');
}

template <class Text>
Result AppendQuorbForm(Text& string, const std::uint8_t* block) {
  const std::uint8_t* name = block + kBlockName;
  const std::uint32_t nameLength = TrimmedLength(name, kTapeNameBytes);
  const bool device = IsDeviceName(name, nameLength);
  for (std::uint32_t i = 0; i < nameLength; ++i) {
    WCX_TRY(device ? AppendForced(string, name[i]) : AppendEscapedTo(string, name[i], false));
  }
  WCX_TRY(string.AppendChar('.'));
  WCX_TRY(AppendDecimal(string, block[kBlockTapeType], 1));
  WCX_TRY(string.Append("   "));
  bool first = true;
  for (const QuorbField& field : kQuorbFields) {
    if (!first) WCX_TRY(string.AppendChar(' '));
    first = false;
    const std::uint32_t value =
        field.width == 2 ? ReadU16(block + field.position) : block[field.position];
    WCX_TRY(AppendHex(string, value, static_cast<int>(field.width * 2)));
  }
  return Success();
}

template <class Text>
Result AppendRegularForm(Text& string, const TrdosEntry& entry, const Settings& settings) {
  const std::uint8_t* d = entry.nameDescriptor;
  const std::uint32_t numbering = ListedNumbering(settings);
  if (numbering != 0 && entry.catalogueIndex <= 255) {
    if (numbering == 1) {
      WCX_TRY(AppendHex(string, entry.catalogueIndex, 2));
    } else {
      WCX_TRY(AppendDecimal(string, entry.catalogueIndex, 3));
    }
    WCX_TRY(AppendSettingText(string, settings.FileNameNumberingSeparator));
  }
  const std::uint32_t nameLength = TrimmedLength(d + kDescName, kDescNameBytes);
  for (std::uint32_t i = 0; i < nameLength; ++i) {
    WCX_TRY(AppendEscapedTo(string, d[kDescName + i], false));
  }
  WCX_TRY(string.AppendChar('.'));
  if (entry.hobeta) WCX_TRY(string.AppendChar('$'));
  const std::uint8_t type = d[kDescType];
  WCX_TRY(AppendEscapedTo(string, type, true));
  if (settings.ExtendedExtension && type != kTypeBasic) {
    const std::uint8_t low = d[kDescStart];
    const std::uint8_t high = d[kDescStart + 1];
    if (low >= 0x21 && low <= 0x7F && high >= 0x21 && high <= 0x7F) {
      WCX_TRY(AppendEscapedTo(string, low, false));
      WCX_TRY(AppendEscapedTo(string, high, false));
    }
  }
  return Success();
}

Result BuildInto(const TrdosEntry& entry, const Settings& settings, bool withDuplicateSuffix,
                 NameText& string) {
  if (entry.joined) WCX_TRY(AppendSettingText(string, settings.AutojoinedFilePrefix));
  if (entry.headerBlock[kBlockPresent] != 0) {
    WCX_TRY(AppendQuorbForm(string, entry.headerBlock));
  } else {
    WCX_TRY(AppendRegularForm(string, entry, settings));
  }
  if (withDuplicateSuffix && entry.duplicateCount != 0) {
    WCX_TRY(string.AppendChar('['));
    WCX_TRY(AppendDecimal(string, entry.duplicateCount + 1, 1));
    WCX_TRY(string.AppendChar(']'));
  }
  return Success();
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
  std::uint32_t firstIndex;
  std::uint32_t seen;  // entries with this name so far; 0 marks an empty slot
};

std::uint32_t FoldedHash(const char* name) {
  std::uint32_t hash = 2166136261u;
  for (; *name != 0; ++name) {
    hash = (hash ^ FoldAscii(static_cast<std::uint8_t>(*name))) * 16777619u;
  }
  return hash;
}

}  // namespace

namespace {

template <class Text>
Result AppendEscapedTo(Text& string, std::uint8_t byte, bool escapeSpace) {
  if (NeedsEscape(byte, escapeSpace)) return AppendForced(string, byte);
  return string.AppendChar(static_cast<char>(byte));
}

}  // namespace

Result AppendEscaped(String8& string, std::uint8_t byte, bool escapeSpace) {
  return AppendEscapedTo(string, byte, escapeSpace);
}

Result BuildHostName(const TrdosEntry& entry, const Settings& settings, bool withDuplicateSuffix,
                     char* buffer) {
  NameText text(buffer);
  WCX_TRY(BuildInto(entry, settings, withDuplicateSuffix, text));
  text.Terminate();
  return Success();
}

Result AssignDuplicateCounts(List& entries, const Settings& settings) {
  // Each name is built once and looked up in a hash table of the names seen so far, so an
  // archive of many equal names costs no more than one of distinct names.
  const std::uint32_t count = entries.Count();
  if (count == 0) return Success();
  std::uint32_t slots = 16;
  while (slots < 2 * count) slots *= 2;
  auto* names = static_cast<char*>(Allocate(std::size_t{count} * kHostNameCapacity));
  auto* table = static_cast<DuplicateSlot*>(Allocate(std::size_t{slots} * sizeof(DuplicateSlot)));
  Result result = names != nullptr && table != nullptr ? Success() : OutOfMemory();
  for (std::uint32_t i = 0; i < count && result.Ok(); ++i) {
    char* name = names + std::size_t{i} * kHostNameCapacity;
    result = BuildHostName(*entries.Get<TrdosEntry>(i), settings, false, name);
    if (result.Failed()) break;
    std::uint32_t slot = FoldedHash(name) & (slots - 1);
    for (;;) {
      DuplicateSlot& entry = table[slot];
      if (entry.seen == 0) {
        entry.firstIndex = i;
        entry.seen = 1;
        entries.Get<TrdosEntry>(i)->duplicateCount = 0;
        break;
      }
      if (SameNameIgnoringAsciiCase(name, names + std::size_t{entry.firstIndex} * kHostNameCapacity)) {
        entries.Get<TrdosEntry>(i)->duplicateCount = entry.seen++;
        break;
      }
      slot = (slot + 1) & (slots - 1);
    }
  }
  Free(table);
  Free(names);
  return result;
}
