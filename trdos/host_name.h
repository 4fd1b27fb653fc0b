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
// The name as ReadHeaderExW gives it to the host: 16-bit units, at most capacity with the
// terminator ("Some error reading archive headers" when it does not fit).
Result BuildWideHostName(const TrdosEntry& entry, const Settings& settings, bool withDuplicateSuffix,
                         char16_t* buffer, std::uint32_t capacity);
Result AssignDuplicateCounts(List& entries, const Settings& settings);
