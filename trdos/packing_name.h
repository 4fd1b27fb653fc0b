// Host file names read back into TR-DOS names, types and start fields when packing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "trdos/header_block.h"

struct Settings;

// A name in the Quorb-compatible form, e.g. "screen.3   1B00 4000 8000 0000 FF 00".
struct QuorbName {
  bool ok;                    // the whole name is in that form; nothing else is valid otherwise
  std::uint8_t tapeType;
  // fields 1 to 4: data length, first and second parameter, field 4
  std::uint16_t fields[kQuorbWideFields];
  std::uint8_t smallFields[kQuorbFieldCount - kQuorbWideFields];  // fields 5 and 6
  std::uint8_t name[kTapeNameBytes];  // decoded, filled with spaces
};
QuorbName ParseQuorbName(const char* name, std::size_t nameLength);

struct ParsedHostName {
  bool hobetaMarker;            // the extension began with "$" while DetectHobeta is on
  std::uint32_t extensionCount; // characters decoded in the extension, the "$" included
};
// Decodes a NUL-terminated name in the regular host-name form into the name (bytes 0-7), type
// (byte 8) and, with ExtendedExtension, start field (bytes 9-10) of a cleared descriptor.
ParsedHostName ParseHostName(const char* name, const Settings& settings, std::uint8_t* descriptor);
