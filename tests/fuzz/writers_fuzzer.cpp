// Packing and deletion through the exported functions, driven by a short program that the input
// spells: create the archive, pack a few generated files under generated names, delete some by
// their listed names, pack again. The harness keeps its own model of the archive's files; after
// every step the archive must open and list exactly the model's files, the files the step
// added (and a rotating quarter of the others) must extract to exactly the model's bytes and
// the rest test clean, and a step that fails must leave the archive byte for byte as it was
// (and the sources there). After the last step every file is both tested and extracted.
// Built once with Kavro's code (SCL) and once with Pelmo's (TRD).
//
// Input: byte 0, bit 0: SmartLenDetect; bits 1-7, the archive there before the first step:
//   SCL: bit 1 set, an empty archive; clear, none (the first pack creates it)
//   TRD: 0, none (the first pack creates a full 655360-byte image, and the program stops after
//        kMostStepsFullImage steps: every copy of such an image costs a hundred small ones);
//        N > 0, an empty image of 16 + 3 * (N - 1) sectors, which a few files can fill
// then steps, each an operation byte and its arguments:
//   even: pack 1 to 4 files: per file a name (length byte, then letters and digits), a size
//         byte and a content byte; the operation's bit 1 asks for PK_PACK_MOVE_FILES
//   odd:  delete: a mask byte choosing listed entries (entry i by bit i mod 8), and a byte
//         whose bit 0 adds a name that matches nothing at a position chosen by its other bits
// Names are kept to letters and digits with numbering off, so that the model knows the host
// names without building them the plug-in's way; the name forms themselves are fuzzed by the
// names target.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/image_builder.h"
#include "frame/wcx.h"
#include "fuzz/fuzz_support.h"
#include "settings/settings.h"

namespace {

using namespace fuzzing;

#if defined(WCX_FUZZ_PELMO)
constexpr bool kTrd = true;
constexpr const char* kArchiveName = "archive.trd";
#else
constexpr bool kTrd = false;
constexpr const char* kArchiveName = "archive.scl";
#endif

constexpr std::size_t kMostSteps = 8;
constexpr std::size_t kMostStepsFullImage = 2;
constexpr std::uint32_t kFullImageSize = 655360;
constexpr std::uint32_t kTrdFirstFree = 16;
constexpr std::uint32_t kLargestFile = 65280;

struct ModelFile {
  std::string name;  // the TR-DOS name without its trailing spaces
  char type;
  bool oneCharExtension;  // a "B" file gets its start (and autostart marker) only then
  Bytes data;        // as packed
  std::string HostName() const { return name + "." + type; }
  std::uint32_t Sectors() const { return static_cast<std::uint32_t>((data.size() + 255) / 256); }
};

// A catalogue slot: a live file, or (TRD) a deleted file that still holds its slot and sectors.
struct Slot {
  ModelFile file;
  bool live;
  std::size_t addedAt;  // the step that packed it
};

struct Model {
  bool exists = false;
  std::vector<Slot> slots;
  bool smartLength = true;
  std::uint32_t imageSize = kFullImageSize;  // TRD: what the first pack makes, or the given image

  std::vector<const Slot*> LiveSlots() const {
    std::vector<const Slot*> out;
    for (const Slot& s : slots) {
      if (s.live) out.push_back(&s);
    }
    return out;
  }

  std::vector<const ModelFile*> Live() const {
    std::vector<const ModelFile*> out;
    for (const Slot& s : slots) {
      if (s.live) out.push_back(&s.file);
    }
    return out;
  }
};

// The names the host sees, duplicates counted without regard to ASCII letter case.
std::vector<std::string> ListedNames(const Model& model) {
  std::vector<std::string> names;
  std::vector<std::string> folded;
  for (const ModelFile* f : model.Live()) {
    std::string base = f->HostName();
    std::string lower = base;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const auto seen = std::count(folded.begin(), folded.end(), lower);
    folded.push_back(lower);
    names.push_back(seen == 0 ? base : base + "[" + std::to_string(seen + 1) + "]");
  }
  return names;
}

// What extraction gives: the packed bytes, or the whole sectors where the length is not known
// (smart length off, or a BASIC program not packed as "NAME.B" with an autostart marker at its
// end: only that one gets the start field that lets the reader find the program's end).
Bytes Extracted(const Model& model, const ModelFile& f) {
  const Bytes& d = f.data;
  bool whole = !model.smartLength;
  if (f.type == 'B') {
    const bool marker = d.size() >= 4 && d[d.size() - 4] == 0x80 && d[d.size() - 3] == 0xAA;
    if (!marker || !f.oneCharExtension) whole = true;
  }
  Bytes out = d;
  if (whole) out.resize(std::size_t{f.Sectors()} * 256, 0);
  return out;
}

std::u16string g_archive;
std::string g_archivePath;
std::string g_sources;
tHeaderDataExW g_header;

enum class Check { kStep, kLast };
enum class Pass { kTestAll, kExtractAll, kSample };

// Opens and lists the archive and compares the listing with the model, then tests or extracts
// its files. After the last step one pass tests every file and another extracts every file.
// After any other step one pass extracts the files the step added and a rotating quarter of
// the others, and tests the rest. The first file of an SCL archive is always tested there: the
// first test of a session starts the checksum over that file and those behind it, so a file
// extracted before it would be missing from the sum.
void CheckArchive(const Model& model, std::size_t stepNumber, const std::string& step, Check check) {
  if (!model.exists) {
    FUZZ_CHECK(!Exists(g_archivePath), step + ": an archive exists");
    return;
  }
  if (kTrd) {
    FUZZ_CHECK(FileSize(g_archivePath) == model.imageSize,
               step + ": image of " + std::to_string(FileSize(g_archivePath)));
  }
  const std::vector<std::string> names = ListedNames(model);
  const std::vector<const Slot*> live = model.LiveSlots();
  auto sampled = [&](std::size_t i) {
    return (kTrd || i != 0) && (live[i]->addedAt == stepNumber || (i + stepNumber) % 4 == 0);
  };
  std::vector<Pass> passes = {Pass::kSample};
  if (check == Check::kLast) passes = {Pass::kTestAll, Pass::kExtractAll};
  for (const Pass pass : passes) {
    std::u16string path = g_archive;
    tOpenArchiveDataW open{};
    open.ArcName = path.data();
    open.OpenMode = PK_OM_EXTRACT;
    void* handle = OpenArchiveW(&open);
    FUZZ_CHECK(handle != nullptr, step + ": the archive does not open: " + std::to_string(open.OpenResult));
    std::size_t i = 0;
    const std::string target = ScratchFile("extracted");
    std::u16string wideTarget = Wide(target);
    while (ReadHeaderExW(handle, &g_header) == 0) {
      std::string name;
      for (std::size_t c = 0; c < 1024 && g_header.FileName[c] != 0; ++c) name.push_back(static_cast<char>(g_header.FileName[c]));
      FUZZ_CHECK(i < names.size() && name == names[i],
                 step + ": entry " + std::to_string(i) + " listed as " + name + ", expected " +
                     (i < names.size() ? names[i] : std::string("none")));
      const Bytes expected = Extracted(model, live[i]->file);
      FUZZ_CHECK(g_header.UnpSize == expected.size(), step + ": " + name + " listed with " + std::to_string(g_header.UnpSize) + " bytes");
      if (pass == Pass::kExtractAll || (pass == Pass::kSample && sampled(i))) {
        FUZZ_CHECK(ProcessFileW(handle, PK_EXTRACT, nullptr, wideTarget.data()) == 0, step + ": extraction of " + name);
        Bytes got;
        FUZZ_CHECK(ReadWhole(target, &got) && got == expected, step + ": extracted " + name + " differs");
        Remove(target);
      } else {
        FUZZ_CHECK(ProcessFileW(handle, PK_TEST, nullptr, nullptr) == 0, step + ": test of " + name);
      }
      ++i;
    }
    FUZZ_CHECK(i == names.size(), step + ": " + std::to_string(i) + " entries listed, expected " + std::to_string(names.size()));
    FUZZ_CHECK(CloseArchive(handle) == 0, step + ": close");
  }
}

std::string NameFrom(Cursor& in) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const std::size_t length = in.Byte() % 12u + 1;
  std::string name;
  for (std::size_t i = 0; i < length; ++i) name.push_back(kLetters[in.Byte() % (sizeof kLetters - 1)]);
  return name;
}

Bytes ContentFrom(Cursor& in) {
  const std::uint8_t sizeByte = in.Byte();
  const std::uint8_t fill = in.Byte();
  std::size_t size;
  if (sizeByte == 0xFF) {
    size = kLargestFile + 1;
  } else if (sizeByte == 0xFE) {
    size = kLargestFile;
  } else {
    size = std::size_t{sizeByte} * 11u;
  }
  Bytes data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(fill + i * (fill | 1));
  // A content byte with its top bit set ends a BASIC-sized file with an autostart marker.
  if ((fill & 0x80) != 0 && size >= 4) {
    data[size - 4] = 0x80;
    data[size - 3] = 0xAA;
  }
  return data;
}

// The host name "NAME.EXT" (or "NAME") as the packer reads it back: 8 name bytes, type byte.
ModelFile Packed(const std::string& hostName, const Bytes& data) {
  ModelFile f;
  const std::size_t dot = hostName.rfind('.');
  const std::string name = dot == std::string::npos ? hostName : hostName.substr(0, dot);
  f.name = name.substr(0, 8);
  f.type = dot == std::string::npos || dot + 1 == hostName.size() ? 'C' : hostName[dot + 1];
  f.oneCharExtension = dot != std::string::npos && dot + 2 == hostName.size();
  f.data = data;
  return f;
}

void Pack(Model& model, std::uint8_t operation, Cursor& in, std::size_t stepNumber, const std::string& step) {
  const std::size_t count = in.Byte() % 4u + 1;
  const bool move = (operation & 2) != 0;
  std::vector<std::string> hostNames;
  std::vector<ModelFile> files;
  std::u16string addList;
  for (std::size_t i = 0; i < count; ++i) {
    std::string hostName = NameFrom(in);
    const std::uint8_t extension = in.Byte();
    if (extension % 3 != 0) {
      hostName += '.';
      hostName += static_cast<char>("BCDX"[extension % 4]);
      if (extension % 3 == 2) hostName += "TX";
    }
    const Bytes data = ContentFrom(in);
    if (std::find(hostNames.begin(), hostNames.end(), hostName) != hostNames.end()) continue;
    WriteWhole(g_sources + "/" + hostName, data.data(), data.size());
    hostNames.push_back(hostName);
    files.push_back(Packed(hostName, data));
    addList += Wide(hostName);
    addList += u'\0';
  }
  addList += u'\0';

  // Whether the plug-in must take the files: sizes, the catalogue and (TRD) the disk's space.
  bool fits = true;
  std::size_t slotsUsed = model.slots.size();
  std::uint32_t nextSector = kTrdFirstFree;
  for (const Slot& s : model.slots) nextSector += s.file.Sectors();
  for (const ModelFile& f : files) {
    if (f.data.size() > kLargestFile) fits = false;
    ++slotsUsed;
    nextSector += f.Sectors();
  }
  if (slotsUsed > (kTrd ? 128u : 255u)) fits = false;
  if (kTrd && std::uint64_t{nextSector} * 256 > model.imageSize) fits = false;

  // Only a step that must fail is compared with the bytes before it (an image can be 640 KiB).
  const Bytes before = [&] {
    Bytes b;
    if (model.exists && !fits) (void)ReadWhole(g_archivePath, &b);
    return b;
  }();
  std::u16string archive = g_archive;
  std::u16string sources = Wide(g_sources + "/");
  const int code = PackFilesW(archive.data(), nullptr, sources.data(), addList.data(), move ? PK_PACK_MOVE_FILES : 0);
  if (fits) {
    FUZZ_CHECK(code == 0, step + ": packing failed with " + std::to_string(code));
    model.exists = true;
    for (ModelFile& f : files) model.slots.push_back({f, true, stepNumber});
  } else {
    FUZZ_CHECK(code != 0, step + ": packing succeeded beyond the limits");
    if (model.exists) {
      Bytes after;
      FUZZ_CHECK(ReadWhole(g_archivePath, &after) && after == before, step + ": a failed pack changed the archive");
    }
  }
  for (const std::string& hostName : hostNames) {
    const std::string path = g_sources + "/" + hostName;
    FUZZ_CHECK(Exists(path) == !(move && code == 0), step + ": source " + hostName + " after packing");
    Remove(path);
  }
}

void Delete(Model& model, Cursor& in, const std::string& step) {
  const std::uint8_t mask = in.Byte();
  const std::uint8_t stray = in.Byte();
  const std::vector<std::string> names = ListedNames(model);
  std::vector<std::string> list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if ((mask >> (i % 8)) & 1) list.push_back(names[i]);
  }
  // Hosts hand names over in their panel's order, not necessarily the listing's.
  if (stray & 2) std::reverse(list.begin(), list.end());
  if (stray & 1) {
    const std::size_t at = std::min<std::size_t>(stray >> 1, list.size());
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), "NOSUCH.Z");
  }
  std::u16string deleteList;
  for (const std::string& name : list) {
    deleteList += Wide(name);
    deleteList += u'\0';
  }
  deleteList += u'\0';

  // Every name is looked for wherever it stands; one that matches nothing deletes nothing.
  std::vector<bool> doomed(names.size(), false);
  for (std::size_t i = 0; i < names.size(); ++i) {
    doomed[i] = std::find(list.begin(), list.end(), names[i]) != list.end();
  }
  const bool unmatched = (stray & 1) != 0 && std::find(names.begin(), names.end(), "NOSUCH.Z") == names.end();
  std::u16string archive = g_archive;
  const int code = DeleteFilesW(archive.data(), deleteList.data());
  if (!model.exists) {
    FUZZ_CHECK(code == E_EOPEN, step + ": deleting from no archive gave " + std::to_string(code));
    return;
  }
  if (unmatched) {
    FUZZ_CHECK(code == E_NO_FILES, step + ": a name of no file gave " + std::to_string(code));
    return;
  }
  FUZZ_CHECK(code == 0, step + ": deletion failed with " + std::to_string(code));
  std::size_t listed = 0;
  std::vector<Slot> kept;
  for (Slot& s : model.slots) {
    if (s.live && doomed[listed++]) s.live = false;
    // An SCL archive is rewritten without the files; a TRD image keeps a deleted file's slot
    // while a live file follows it.
    if (s.live || kTrd) kept.push_back(s);
  }
  while (!kept.empty() && !kept.back().live) kept.pop_back();
  model.slots = kept;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SilenceBoxes();
  g_archivePath = ScratchFile(kArchiveName);
  g_archive = Wide(g_archivePath);
  g_sources = ScratchFile("sources");
  std::error_code ec;
  std::filesystem::create_directories(g_sources, ec);
  if (ec) Broken("scratch", g_sources);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  Cursor in(data, size);
  Model model;
  Settings settings;
  settings.FileNameNumbering = 0;
  settings.AutoJoinLargeFiles = false;
  const std::uint8_t first = in.Byte();
  settings.SmartLenDetect = (first & 1) != 0;
  model.smartLength = settings.SmartLenDetect;
  SetSettings(settings, false);
  Remove(g_archivePath);

  std::size_t mostSteps = kMostSteps;
  const std::uint8_t start = first >> 1;
  if (kTrd && start != 0) {
    model.imageSize = (16u + 3u * (start - 1u)) * 256u;
    const Bytes image = testing_support::TrdBuilder().Build(model.imageSize / 256);
    WriteWhole(g_archivePath, image.data(), image.size());
    model.exists = true;
  } else if (kTrd) {
    mostSteps = kMostStepsFullImage;
  } else if ((start & 1) != 0) {
    const Bytes archive = testing_support::SclBuilder().Build();
    WriteWhole(g_archivePath, archive.data(), archive.size());
    model.exists = true;
  }

  std::size_t n = 0;
  for (; n < mostSteps && in.Left() != 0; ++n) {
    const std::uint8_t operation = in.Byte();
    const std::string step = "step " + std::to_string(n) + ((operation & 1) ? " (delete)" : " (pack)");
    if ((operation & 1) == 0) {
      Pack(model, operation, in, n, step);
    } else {
      Delete(model, in, step);
    }
    const bool last = n + 1 == mostSteps || in.Left() == 0;
    CheckArchive(model, n, step, last ? Check::kLast : Check::kStep);
  }
  if (n == 0) CheckArchive(model, 0, "before any step", Check::kLast);
  Remove(g_archivePath);
  return 0;
}
