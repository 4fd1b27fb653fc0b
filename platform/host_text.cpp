// UTF-8 and UTF-16 as standard strings, for hosts; the plug-ins convert through the ANSI code page.
#include <cstdlib>
#include <string>

#include "platform/host_support.h"
#include "platform/internal.h"

namespace plat {

std::u16string Utf8ToUtf16(const std::string& text) {
  char16_t* converted = internal::Utf8ToUtf16Alloc(text.data(), text.size());
  if (converted == nullptr) return std::u16string();
  std::u16string result(converted);
  std::free(converted);
  return result;
}

std::string Utf16ToUtf8(const std::u16string& text, bool* exact) {
  char* converted = internal::Utf16ToUtf8Alloc(text.data(), text.size(), exact);
  if (converted == nullptr) {
    if (exact != nullptr) *exact = false;
    return std::string();
  }
  std::string result(converted);
  std::free(converted);
  return result;
}

}  // namespace plat
