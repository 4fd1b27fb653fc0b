// Placeholder until the name parsers land: every name is a plain "C" file named as it stands.
#include "trdos/packing_name.h"

#include <cstring>

#include "settings/settings.h"

QuorbName ParseQuorbName(const char*, std::size_t) {
  QuorbName out;
  std::memset(&out, 0, sizeof out);
  return out;
}

ParsedHostName ParseHostName(const char* name, const Settings&, std::uint8_t* descriptor) {
  std::memset(descriptor, ' ', 8);
  for (std::size_t i = 0; i < 8 && name[i] != '\0'; ++i) descriptor[i] = static_cast<std::uint8_t>(name[i]);
  descriptor[8] = 'C';
  return ParsedHostName{false, 0};
}
