// An archive walked through the plug-in's exported functions as a host walks it, every answer
// compared with what archive_model.h works out from the archive's bytes: the open result, the
// listed entries and sizes, each operation's result and each extracted file's bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/archive_model.h"
#include "fuzz/fuzz_support.h"
#include "platform/platform.h"
#include "settings/settings.h"

namespace fuzzing {

// archive: the path of the file that holds image (an SCL archive, or a TRD image when trd).
// One session lists, one tests every entry, and one acts on entry after entry as the script
// says, two bits an entry from the lowest (0 extract, 1 test, 2 skip, 3 extract), so that
// skips, tests and extractions mix in one session; an extraction by code 3 goes over a file
// that is there already. Returns the listed names.
std::vector<std::string> WalkArchive(bool trd, const std::u16string& archive, const Bytes& image,
                                     const Settings& settings, std::uint32_t script);

// The same two sessions, listing and extracting every entry, with the nth OS call of a kind
// failing: any operation may fail then, but what is listed is what the archive holds, what is
// extracted is the archive's bytes, and a failed extraction leaves no file.
void FaultedWalk(bool trd, const std::u16string& archive, const Bytes& image, const Settings& settings,
                 const Failure& failure);

// A host's wide progress callback that checks what it is told and always goes on.
void* ProgressCallback();

// The script of a session that tests every entry: with it, the walk lists and tests only.
constexpr std::uint32_t kTestEverything = 0x55555555;

}  // namespace fuzzing
