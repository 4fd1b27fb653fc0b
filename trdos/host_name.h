// Host file names of listed entries.
#pragma once

#include <cstdint>

#include "frame/result.h"
#include "support/string.h"

struct Settings;
struct TrdosEntry;
class List;

// Includes the closing NUL, so a name has at most 259 characters.
constexpr std::uint32_t kHostNameCapacity = 260;

Result AppendEscaped(String8& string, std::uint8_t byte, bool escapeSpace);
Result BuildHostName(const TrdosEntry& entry, const Settings& settings, bool withDuplicateSuffix,
                     char* buffer /* kHostNameCapacity bytes */);
// Call this before building names with the duplicate suffix, which reads these counts.
Result AssignDuplicateCounts(List& entries, const Settings& settings);
