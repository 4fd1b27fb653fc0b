// The read side as a host drives it, on any bytes: the input (after its settings prefix) is
// opened as an archive through the plug-in's exported functions, listed, tested and extracted
// entry by entry. Built once with Kavro's code (SCL) and once with Pelmo's (TRD).
//
// Besides "no crash, no read outside the file", each pass must agree with the others: the same
// entries under the same names, printable host names, extracted files of the listed size, and
// nothing left behind by a failed extraction.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frame/wcx.h"
#include "fuzz/fuzz_support.h"
#include "settings/settings.h"
#include "trdos/host_name.h"

namespace {

using namespace fuzzing;

// More entries than any catalogue can give (255 SCL files, or 128 TRD slots, plus joined files).
constexpr std::size_t kMostEntries = 600;

struct Listed {
  std::string name;
  std::uint64_t size;
};

struct Opened {
  void* handle;
  int result;
};

Opened Open(const std::u16string& path, int mode) {
  std::u16string name = path;
  tOpenArchiveDataW data{};
  data.ArcName = name.data();
  data.OpenMode = mode;
  data.OpenResult = -1;
  void* handle = OpenArchiveW(&data);
  FUZZ_CHECK((handle == nullptr) == (data.OpenResult != 0),
             "open result " + std::to_string(data.OpenResult));
  return {handle, data.OpenResult};
}

tHeaderDataExW g_header;

// 0 with the entry's name and size, or E_END_ARCHIVE.
int NextHeader(void* handle, Listed* entry) {
  std::memset(&g_header, 0xA5, sizeof g_header);
  const int code = ReadHeaderExW(handle, &g_header);
  if (code != 0) return code;
  std::string name;
  std::size_t i = 0;
  for (; i < 1024 && g_header.FileName[i] != 0; ++i) {
    const char16_t c = g_header.FileName[i];
    FUZZ_CHECK(c >= 0x20 && c <= 0x7E, "host name character " + std::to_string(c));
    name.push_back(static_cast<char>(c));
  }
  FUZZ_CHECK(i < kHostNameCapacity, "host name of " + std::to_string(i) + " characters");
  FUZZ_CHECK(!name.empty(), "empty host name");
  entry->name = name;
  entry->size = g_header.UnpSize | (std::uint64_t{g_header.UnpSizeHigh} << 32);
  FUZZ_CHECK(g_header.PackSize == g_header.UnpSize && g_header.PackSizeHigh == g_header.UnpSizeHigh,
             name);
  return 0;
}

void CheckEnd(void* handle) {
  Listed ignored;
  FUZZ_CHECK(NextHeader(handle, &ignored) == E_END_ARCHIVE, "header after the end");
  FUZZ_CHECK(ProcessFileW(handle, PK_SKIP, nullptr, nullptr) == E_END_ARCHIVE, "process after the end");
  FUZZ_CHECK(CloseArchive(handle) == 0, "close");
}

void Walk(const std::u16string& archive) {
  // Listing.
  std::vector<Listed> listed;
  const Opened list = Open(archive, PK_OM_LIST);
  if (list.handle != nullptr) {
    Listed entry;
    int code;
    while ((code = NextHeader(list.handle, &entry)) == 0) {
      FUZZ_CHECK(listed.size() < kMostEntries, "endless listing");
      listed.push_back(entry);
      FUZZ_CHECK(ProcessFileW(list.handle, PK_SKIP, nullptr, nullptr) == 0, "skip while listing");
    }
    FUZZ_CHECK(code == E_END_ARCHIVE, "listing ended with " + std::to_string(code));
    CheckEnd(list.handle);
  }

  // Testing: the same entries, each tested (Kavro sums the checksum along the way).
  const Opened test = Open(archive, PK_OM_EXTRACT);
  FUZZ_CHECK(test.result == list.result, "open for testing gave " + std::to_string(test.result));
  if (test.handle == nullptr) return;
  std::size_t n = 0;
  Listed entry;
  while (NextHeader(test.handle, &entry) == 0) {
    FUZZ_CHECK(n < listed.size() && entry.name == listed[n].name && entry.size == listed[n].size,
               "tested entry " + std::to_string(n) + " " + entry.name);
    const int code = ProcessFileW(test.handle, PK_TEST, nullptr, nullptr);
    FUZZ_CHECK(code == 0 || code == E_BAD_DATA, "test of " + entry.name + ": " + std::to_string(code));
    ++n;
  }
  FUZZ_CHECK(n == listed.size(), "tested " + std::to_string(n) + " of " + std::to_string(listed.size()));
  CheckEnd(test.handle);

  // Extraction into the scratch folder: a complete file of the listed size, or nothing.
  const Opened extract = Open(archive, PK_OM_EXTRACT);
  FUZZ_CHECK(extract.handle != nullptr, "second open for extraction");
  const std::string target = ScratchFile("extracted");
  std::u16string wideTarget = Wide(target);
  n = 0;
  while (NextHeader(extract.handle, &entry) == 0) {
    FUZZ_CHECK(n < listed.size() && entry.name == listed[n].name, "extracted entry " + entry.name);
    const int code = ProcessFileW(extract.handle, PK_EXTRACT, nullptr, wideTarget.data());
    const std::int64_t written = FileSize(target);
    if (code == 0) {
      FUZZ_CHECK(written >= 0 && static_cast<std::uint64_t>(written) == entry.size,
                 entry.name + ": " + std::to_string(written) + " bytes of " + std::to_string(entry.size));
    } else {
      FUZZ_CHECK(code == E_BAD_DATA, "extraction of " + entry.name + ": " + std::to_string(code));
      FUZZ_CHECK(written < 0, "failed extraction of " + entry.name + " left a file");
    }
    Remove(target);
    ++n;
  }
  FUZZ_CHECK(n == listed.size(), "extracted " + std::to_string(n) + " of " + std::to_string(listed.size()));
  CheckEnd(extract.handle);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SilenceBoxes();
  (void)ScratchDir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kSettingsBytes) return 0;
  SetSettings(DecodeSettings(data), false);
  const std::string archive = ScratchFile(WCX_FUZZ_ARCHIVE_NAME);
  WriteWhole(archive, data + kSettingsBytes, size - kSettingsBytes);
  Walk(Wide(archive));
  Remove(archive);
  return 0;
}
