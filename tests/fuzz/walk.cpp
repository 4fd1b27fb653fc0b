#include "fuzz/walk.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/wcx.h"
#include "platform/platform.h"
#include "trdos/host_name.h"

namespace fuzzing {

namespace {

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
// FUZZ_TRACE set: every operation and its expected result on standard error.
const bool g_trace = std::getenv("FUZZ_TRACE") != nullptr;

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

// The entry's listing against the model: its size, and the same name in every pass.
void CheckListed(const Listed& entry, std::size_t n, const std::vector<Listed>& listed, const ArchiveModel& model,
                 const char* pass) {
  const std::string what = std::string(pass) + " entry " + std::to_string(n) + " " + entry.name;
  FUZZ_CHECK(n < model.entries.size(), what + ": more entries than the catalogue gives");
  FUZZ_CHECK(entry.size == model.entries[n].Listed(),
             what + ": listed with " + std::to_string(entry.size) + " bytes, expected " +
                 std::to_string(model.entries[n].Listed()));
  if (!listed.empty()) FUZZ_CHECK(n < listed.size() && entry.name == listed[n].name, what + ": renamed");
}

// Extraction of entry n returned code: a file of exactly the image's bytes there (after the
// Hobeta header), or no file at all.
// over: the file was there before (the host asked the user and goes on), holding kOld; a
// failed extraction leaves it as it was.
constexpr std::uint8_t kOld[] = {'o', 'l', 'd'};
void CheckExtracted(int code, int expected, const std::string& target, const Bytes& image, const ModelEntry& e,
                    const std::string& what, bool over) {
  FUZZ_CHECK(code == expected, what + ": extraction gave " + std::to_string(code) + ", expected " + std::to_string(expected));
  if (code != 0) {
    if (over) {
      Bytes left;
      FUZZ_CHECK(ReadWhole(target, &left) && left == Bytes(kOld, kOld + sizeof kOld),
                 what + ": a failed extraction changed the file it was to replace");
      Remove(target);
      return;
    }
    FUZZ_CHECK(!Exists(target), what + ": a failed extraction left a file");
    return;
  }
  static Bytes got;  // its block kept from file to file
  FUZZ_CHECK(ReadWhole(target, &got), what + ": no file extracted");
  FUZZ_CHECK(IsExtracted(got, image, e), what + ": extracted bytes differ from the archive's");
  Remove(target);
}

// The host's progress callbacks, set on the sessions: what they are told is in the documented
// ranges, and the host always goes on (the results are the model's as without them).
int CheckReported(int size) {
  FUZZ_CHECK(size > 0 || (size <= -1 && size >= -100) || (size <= -1000 && size >= -1100),
             "progress reported " + std::to_string(size));
  return 1;
}
int WCX_CALL ProgressWide(WcxChar*, int size) { return CheckReported(size); }  // the name may be null
int WCX_CALL ProgressNarrow(char*, int size) { return CheckReported(size); }

}  // namespace

void* ProgressCallback() { return reinterpret_cast<void*>(ProgressWide); }

std::vector<std::string> WalkArchive(bool kTrd, const std::u16string& archive, const Bytes& image,
                                     const Settings& settings, std::uint32_t script) {
  const ArchiveModel model = ModelArchive(kTrd, image, settings);
  // Listing.
  std::vector<Listed> listed;
  const Opened list = Open(archive, PK_OM_LIST);
  FUZZ_CHECK(list.result == model.openResult,
             "opened with " + std::to_string(list.result) + ", expected " + std::to_string(model.openResult));
  if (list.handle == nullptr) return {};
  {
    Listed entry;
    int code;
    while ((code = NextHeader(list.handle, &entry)) == 0) {
      FUZZ_CHECK(listed.size() < kMostEntries, "endless listing");
      CheckListed(entry, listed.size(), {}, model, "listed");
      listed.push_back(entry);
      FUZZ_CHECK(ProcessFileW(list.handle, PK_SKIP, nullptr, nullptr) == 0, "skip while listing");
    }
    FUZZ_CHECK(code == E_END_ARCHIVE, "listing ended with " + std::to_string(code));
    FUZZ_CHECK(listed.size() == model.entries.size(),
               std::to_string(listed.size()) + " entries listed, expected " + std::to_string(model.entries.size()));
    CheckEnd(list.handle);
  }

  // Two sessions for extraction: the first tests every entry (the verdict a host shows for
  // the whole archive), the second does what the script says, entry by entry: with script 0,
  // extracts every entry.
  const std::string target = ScratchFile("extracted");
  std::u16string wideTarget = Wide(target);
  // A script that tests everything would only repeat the first session.
  for (int pass = 0; pass < (script == kTestEverything ? 1 : 2); ++pass) {
    const Opened session = Open(archive, PK_OM_EXTRACT);
    FUZZ_CHECK(session.result == 0, "open for extraction gave " + std::to_string(session.result));
    if (pass == 0) {
      SetProcessDataProc(session.handle, reinterpret_cast<void*>(ProgressNarrow));
    } else {
      SetProcessDataProcW(session.handle, reinterpret_cast<void*>(ProgressWide));
    }
    SessionModel expect(kTrd, image, model);
    std::size_t n = 0;
    Listed entry;
    while (NextHeader(session.handle, &entry) == 0) {
      CheckListed(entry, n, listed, model, pass == 0 ? "tested" : "processed");
      static const int kOps[4] = {PK_EXTRACT, PK_TEST, PK_SKIP, PK_EXTRACT};
      const int op = pass == 0 ? PK_TEST : kOps[(script >> (2 * (n % 16))) & 3];
      const int expected = expect.Process(n, op);
      const std::string what = std::string(pass == 0 ? "test" : "session") + " of entry " + std::to_string(n) + " " + entry.name;
      if (pass == 1 && n == 0 && op != PK_SKIP) {
        // A host that hands a folder apart from the name is refused, and the session stays
        // where it was (the checksum included).
        std::u16string folder = Wide(ScratchDir());
        const std::size_t boxes = BoxesShown();
        FUZZ_CHECK(ProcessFileW(session.handle, op, folder.data(), wideTarget.data()) == E_NOT_SUPPORTED, what + ": DestPath taken");
        FUZZ_CHECK(BoxesShown() == boxes + 1 && !Exists(target), what + ": DestPath refused without a box, or with a file");
      }
      // The script's extract code 3 extracts over a file that is there already.
      const bool over = pass == 1 && op == PK_EXTRACT && ((script >> (2 * (n % 16))) & 3) == 3;
      if (over) WriteWhole(target, kOld, sizeof kOld);
      const int code = ProcessFileW(session.handle, op, nullptr, op == PK_EXTRACT ? wideTarget.data() : nullptr);
      if (g_trace) {
        std::fprintf(stderr, "fuzz: %s: op %d gave %d, expected %d (offset %llu, length %llu)\n", what.c_str(), op,
                     code, expected, static_cast<unsigned long long>(model.entries[n].dataOffset),
                     static_cast<unsigned long long>(model.entries[n].length));
      }
      if (op == PK_EXTRACT) {
        CheckExtracted(code, expected, target, image, model.entries[n], what, over);
      } else {
        FUZZ_CHECK(code == expected, what + " gave " + std::to_string(code) + ", expected " + std::to_string(expected));
      }
      ++n;
    }
    FUZZ_CHECK(n == listed.size(), "processed " + std::to_string(n) + " of " + std::to_string(listed.size()));
    CheckEnd(session.handle);
  }
  std::vector<std::string> names;
  for (const Listed& entry : listed) names.push_back(entry.name);
  return names;
}

void FaultedWalk(bool kTrd, const std::u16string& archive, const Bytes& image, const Settings& settings,
                 const Failure& failure) {
  const ArchiveModel model = ModelArchive(kTrd, image, settings);
  const std::string target = ScratchFile("extracted");
  std::u16string wideTarget = Wide(target);
  Arm(failure);
  for (int mode : {PK_OM_LIST, PK_OM_EXTRACT}) {
    const Opened session = Open(archive, mode);
    // A failure of the system may refuse any archive (and a read that fails may hide why), but
    // never open one that does not open.
    FUZZ_CHECK(session.result == model.openResult || session.result != 0,
               "opened with " + std::to_string(session.result) + " under a fault, expected " + std::to_string(model.openResult));
    if (session.handle == nullptr) continue;
    Listed entry;
    std::size_t n = 0;
    int code;
    while ((code = NextHeader(session.handle, &entry)) == 0) {
      FUZZ_CHECK(n < model.entries.size() && entry.size == model.entries[n].Listed(),
                 "entry " + std::to_string(n) + " " + entry.name + " listed under a fault with " + std::to_string(entry.size) + " bytes");
      const ModelEntry& e = model.entries[n];
      if (mode == PK_OM_EXTRACT) {
        const int got = ProcessFileW(session.handle, PK_EXTRACT, nullptr, wideTarget.data());
        const std::string what = "extraction of entry " + std::to_string(n) + " " + entry.name + " under a fault";
        if (got != 0) {
          FUZZ_CHECK(!Exists(target), what + ": a failed extraction left a file");
        } else {
          // What is written is what the archive holds, or nothing is written.
          static Bytes written;
          FUZZ_CHECK(ReadWhole(target, &written), what + ": no file extracted");
          FUZZ_CHECK(e.dataOffset + e.length <= model.dataLimit && IsExtracted(written, image, e),
                     what + ": extracted bytes differ from the archive's");
          Remove(target);
        }
      } else {
        FUZZ_CHECK(ProcessFileW(session.handle, PK_SKIP, nullptr, nullptr) == 0, "skip while listing under a fault");
      }
      ++n;
    }
    FUZZ_CHECK(code == E_END_ARCHIVE ? n == model.entries.size() : code != 0,
               "listing under a fault ended with " + std::to_string(code) + " after " + std::to_string(n));
    (void)CloseArchive(session.handle);
  }
  plat::ClearFaults();
  Remove(target);
}

}  // namespace fuzzing

