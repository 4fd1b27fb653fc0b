// Packing and deletion through the exported functions, driven by a short program that the input
// spells, under options the input chooses, starting from an archive the input chooses: none,
// an empty one, or any archive in the compact form of archive_model.cpp (damaged, protected,
// with a wrong sum, with deleted entries, cut short...). Built once with Kavro's code (SCL) and
// once with Pelmo's (TRD).
//
// The harness predicts every step on its own, from the archive's bytes and the sources it made:
// whether the step must fail (an archive that a test of its entries or, for TRD, its catalogue
// shows corrupted or protected; too many files; a file too large; a damaged Hobeta file; no
// room on the disk) and otherwise the new archive byte for byte. A failed step must leave the
// archive byte for byte as it was (or absent), and the sources where they were; a step that
// succeeds must leave exactly the predicted bytes. After every step the archive is walked as
// the reader target walks one (fuzz/walk.h): what the plug-in lists, tests and extracts must be
// what the bytes hold.
//
// Input: the 18-byte options prefix (fuzz_support.h), then a start byte:
//   bits 0-1: 0, no archive; 1, an empty one (SCL: the 13-byte archive; TRD: an empty image of
//             16 + 3 * (next byte) sectors); 2 or 3, a u16 length L and L bytes of an archive's
//             compact form (always expanded: a raw archive would take the rest of the input);
//             with bit 2 instead raw bytes, a u16 length (mod 4096) and that many (SCL: bit 3
//             makes their sum right, bit 4 with it their signature); with bit 2 clear, bit 6:
//             that archive carries an extended attribute a user set (its value the start
//             byte) and, with bit 7, an access ACL that lets one more user read it; a step
//             without an OS failure armed must leave both as they were
//   bit 5 with bits 0-1 clear: the archive's path names a folder
// then steps, each an operation byte (with bit 3 set, two bytes follow: the kind and count of
// an operating-system failure armed for the step's writer call; such a step may fail where it
// would have succeeded, but then must leave the archive as it was) and its arguments (bits
// 0-1 choose):
//   0: pack 1 to 4 files (bit 2: PK_PACK_MOVE_FILES), each a kind byte and its own bytes
//      (see SourceFrom): plain files under names with "#XX" escapes and every extension form,
//      BASIC files with and without the autostart marker, Hobeta files (sound, with a wrong
//      checksum, with a wrong size word), Quorb-compatible names; sizes over the whole range.
//      With bit 4, a byte adds an item that is no file: a folder's own entry ("DIR/", skipped),
//      a folder named as a file, or a name of nothing (either of which fails the step); with
//      bit 5 the sources' folder is named without its separator and each item with one.
//      A name character byte from 0xD8 to 0xDF is one outside ASCII (ForeignFrom)
//   1: delete: a mask byte choosing listed entries (entry i by bit i mod 8), and a byte whose
//      bit 0 adds a name that matches nothing (at a position its bits 2-7 give) and whose
//      bit 1 hands the names over in reverse order
//   2: pack many small files: 1 + a byte (+ 128 with bit 2) of them, so that both the SCL
//      limit of 255 files and the TRD limit of 128 are met
//   3: extract a listed entry (a byte chooses it) under its listed name and pack that file back
//      (bit 2: moving it; bit 5: under a name that begins outside ASCII): the packer must
//      take back what the reader gave; with bit 4, one of
//      wcxhost's image tools instead (a byte chooses it): the check (never changes the archive),
//      repair and a new label (TRD: nothing outside the system sector changes), reading the
//      label, compaction (TRD: the live files, in order, with the same descriptors and data)
//      and a new image of any track and side counts beside the archive; with bit 6 (not 4),
//      wcxhost's whole-file conversion within the format instead (WholeFiles)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>
#include <sys/xattr.h>

#include "common/image_builder.h"
#include "frame/wcx.h"
#include "frame/whole_files.h"
#include "fuzz/archive_model.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/walk.h"
#include "platform/platform.h"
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
constexpr std::size_t kLargestFile = 65280;
constexpr std::size_t kLargestSource = 65297;
constexpr std::uint32_t kNewImageSize = 655360;

std::u16string g_archive;
std::string g_archivePath;
std::string g_sources;
Settings g_settings;
tHeaderDataExW g_header;

// An operating-system failure armed for the step's one writer call (operation bit 3): the nth
// call of a kind fails as the OS would make it fail (fuzz_support.h, Failure). armed: the step
// may fail for it; an interrupted call that is retried is armed, and the step held to the
// outcome without it.
struct ArmedFault {
  bool armed = false;
  bool set = false;
  Failure failure;
};
ArmedFault g_fault;
// The archive's path names a folder (start byte bit 5): every step must fail and leave it be.
bool g_folderArchive = false;
// A pack step names its sources' folder without its closing separator (operation bit 5).
bool g_bareFolder = false;

void ArmFault() {
  // The progress callback for the next writer call, as a host sets it (handle -1).
  SetProcessDataProcW(reinterpret_cast<void*>(static_cast<std::intptr_t>(-1)), ProgressCallback());
  plat::ClearFaults();
  if (g_fault.set) Arm(g_fault.failure);
}

std::uint16_t U16At(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
void PutU16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

// A file to pack and what the packer must make of it.
struct Source {
  std::string hostName;        // the name's bytes in the sources' folder
  std::u16string wideName;     // what the host names it by, when not hostName widened
  bool badName = false;        // the host's name holds a surrogate that stands for no byte
  Bytes contents;
  bool refused = false;        // the packer must refuse the whole step for it
  std::uint8_t descriptor[13] = {};
  Bytes stored;                // the data bytes, autostart marker included
  bool nameUnknown = false;    // name and type bytes not predicted (a name the plug-in listed)
  bool fieldsUnknown = false;  // start and length neither
  bool Fits() const { return !refused && contents.size() <= kLargestSource && stored.size() <= kLargestFile; }
  std::uint32_t Sectors() const { return static_cast<std::uint32_t>((stored.size() + 255) / 256); }
  std::u16string Listed() const { return wideName.empty() ? Wide(hostName) : wideName; }
  void AddAscii(const std::string& text) {
    if (!wideName.empty()) wideName += Wide(text);
    hostName += text;
  }
};

std::string HexByte(std::uint8_t b) {
  char text[4];
  std::snprintf(text, sizeof text, "#%02X", b);
  return text;
}

Bytes Pattern(std::size_t size, std::uint8_t fill) {
  Bytes data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(fill + i * (fill | 1));
  return data;
}

// One character outside ASCII of a host name, as the host passes it (16-bit units) and as the
// folder holds it (bytes). The POSIX folder's names are bytes: one that is no UTF-8 reaches
// the host as the lone surrogate U+DC00 + byte. Any other lone surrogate names no file: the
// packer must refuse it (*bad), and must not take the file whose name has U+FFFD there.
// afterHigh: the unit before is a lone high surrogate, which a low one here would pair with.
void ForeignFrom(Cursor& in, bool afterHigh, std::u16string& wide, std::string& bytes, bool* bad, bool* high) {
  const std::uint8_t kind = in.Byte();
  const std::uint32_t v = in.U16();
  *high = false;
  char32_t c = 0;
  switch (kind % 6) {
    case 0:
      c = 0x80 + v % 0x80;  // one byte from 0x80 up in the ANSI form
      break;
    case 1:
      c = 0x100 + v % (0xD800 - 0x100);
      break;
    case 2:
      c = 0xE000 + v % 0x2000;  // U+FFFD and U+FFFF too
      break;
    case 3:
      c = 0x10000 + ((std::uint32_t{kind} >> 3) << 16 | v) % 0x100000;  // a surrogate pair
      break;
    case 4:
      if (!afterHigh) {
        bytes += static_cast<char>(0x80 | v);
        wide += static_cast<char16_t>(0xDC80 + (v & 0x7F));
        return;
      }
      c = 0xE9;
      break;
    default: {
      // A high surrogate alone, or a low one outside the escapes' U+DC80 to U+DCFF.
      const std::uint32_t u = (v >> 1) % 0x400;
      if ((v & 1) != 0 || afterHigh) {
        wide += static_cast<char16_t>(0xD800 + u);
        *high = true;
      } else {
        wide += static_cast<char16_t>(u < 0x80 ? 0xDC00 + u : 0xDD00 + (u - 0x80) % 0x300);
      }
      *bad = true;
      PutUtf8(0xFFFD, bytes);
      return;
    }
  }
  PutUtf8(c, bytes);
  if (c >= 0x10000) {
    wide += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
    wide += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
  } else {
    wide += static_cast<char16_t>(c);
  }
}

// A name the regular form reads back exactly: letters and digits that never begin like a file
// number (whatever the separator), and "#XX" escapes of any byte. Its first 8 characters are
// the TR-DOS name. Some characters lie outside ASCII: each becomes one "?" in the TR-DOS name
// (the ANSI form has one byte for it, "?" or one from 0x80 up, which the name makes "?").
void NameFrom(Cursor& in, std::uint8_t name[8], Source& s) {
  static const char kFirst[] = "GHIJKLMNOPQRSTUVWXYZghijklmnopqrstuvwxyz";
  static const char kRest[] = "GHIJKLMNOPQRSTUVWXYZghijklmnopqrstuvwxyz0123456789_-";
  std::memset(name, ' ', 8);
  const std::size_t length = in.Byte() % 12u + 1;
  std::string host;
  std::u16string wide;
  bool foreign = false;
  bool high = false;
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t b = in.Byte();
    std::uint8_t c;
    const bool afterHigh = high;
    high = false;
    if ((b & 0xE0) == 0xE0) {
      c = in.Byte();
      host += HexByte(c);
      wide += Wide(HexByte(c));
    } else if ((b & 0xF8) == 0xD8) {
      ForeignFrom(in, afterHigh, wide, host, &s.badName, &high);
      foreign = true;
      c = '?';
    } else {
      c = static_cast<std::uint8_t>(i == 0 ? kFirst[b % (sizeof kFirst - 1)] : kRest[b % (sizeof kRest - 1)]);
      host += static_cast<char>(c);
      wide += static_cast<char16_t>(c);
    }
    if (i < 8) name[i] = c;
  }
  s.hostName = host;
  if (foreign) s.wideName = wide;
}

Bytes ContentsFrom(Cursor& in) {
  const std::uint8_t sizeClass = in.Byte();
  std::size_t size;
  if (sizeClass % 4 == 0) {
    size = in.U16() % (kLargestSource + 3);  // up to two bytes beyond the largest source
  } else {
    size = std::size_t{in.Byte()} * 4 + (sizeClass >> 6);
  }
  const std::uint8_t fill = in.Byte();
  Bytes data = Pattern(size, fill);
  // A fill byte with its top bit set ends the file with a BASIC autostart marker.
  if ((fill & 0x80) != 0 && size >= 4) {
    data[size - 4] = 0x80;
    data[size - 3] = 0xAA;
  }
  return data;
}

// A plain file: name, extension (none, one character, "B", two or three characters).
void PlainSource(Cursor& in, Source& s) {
  std::uint8_t name[8];
  NameFrom(in, name, s);
  std::memcpy(s.descriptor, name, 8);
  static const char kType[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string extension;
  const std::uint8_t form = in.Byte();
  switch (form % 5) {
    case 0:
      break;
    case 1:
      extension = "B";
      break;
    default:
      for (int i = 0; i < (form % 5) - 1; ++i) extension += kType[in.Byte() % (sizeof kType - 1)];
      break;
  }
  if (!extension.empty()) s.AddAscii("." + extension);
  s.contents = ContentsFrom(in);
  const std::size_t size = s.contents.size();
  s.stored = s.contents;
  s.descriptor[8] = extension.empty() ? 'C' : static_cast<std::uint8_t>(extension[0]);
  std::uint32_t start = 0;
  if (g_settings.ExtendedExtension && extension.size() >= 3) start = U16At(reinterpret_cast<const std::uint8_t*>(extension.data() + 1));
  std::uint32_t length = static_cast<std::uint32_t>(size);
  if (extension == "B") {
    start = static_cast<std::uint32_t>(size);
    if (size >= 4 && s.contents[size - 4] == 0x80 && s.contents[size - 3] == 0xAA) start = length = static_cast<std::uint32_t>(size - 4);
  }
  PutU16(s.descriptor + 9, start);
  PutU16(s.descriptor + 11, length);
}

// A Hobeta file "NAME.$T": sound, with a wrong checksum (then an ordinary file), or with a size
// word that does not match (then refused). Without DetectHobeta it is an ordinary file of type "$".
void HobetaSource(Cursor& in, Source& s) {
  std::uint8_t name[8];
  NameFrom(in, name, s);
  const char type = static_cast<char>('A' + in.Byte() % 26);
  s.AddAscii(std::string(".$") + type);
  const std::uint8_t sectors = in.Byte();
  const std::uint8_t damage = in.Byte() % 8;
  std::uint8_t header[17];
  for (int i = 0; i < 13; ++i) header[i] = in.Byte();
  header[13] = 0;
  header[14] = damage == 2 ? static_cast<std::uint8_t>(sectors + 1) : sectors;
  unsigned sum = 0;
  for (int i = 0; i < 15; ++i) sum += header[i];
  PutU16(header + 15, (sum * 257 + 105) & 0xFFFF);
  if (damage == 1) header[15] ^= 1;
  const Bytes body = Pattern(256u * sectors, in.Byte());
  s.contents.assign(header, header + 17);
  s.contents.insert(s.contents.end(), body.begin(), body.end());
  if (g_settings.DetectHobeta && damage != 1) {
    if (damage == 2) {
      s.refused = true;
      return;
    }
    std::memcpy(s.descriptor, header, 13);
    s.stored = body;
    return;
  }
  std::memcpy(s.descriptor, name, 8);
  s.descriptor[8] = g_settings.DetectHobeta ? static_cast<std::uint8_t>(type) : '$';
  s.stored = s.contents;
  PutU16(s.descriptor + 9, 0);
  PutU16(s.descriptor + 11, static_cast<std::uint32_t>(s.contents.size()));
}

// "NAME.T   LLLL PPPP QQQQ 0000 FF 00": tape type 3 (code), 0 (BASIC, which gets the autostart
// marker when its data length is the file's size) or any other.
void QuorbSource(Cursor& in, Source& s) {
  static const char kName[] = "GHIJKLMNOPQRSTUVWXYZghijklmnopqrstuvwxyz0123456789";
  const std::size_t length = in.Byte() % 12u + 1;
  std::string name;
  for (std::size_t i = 0; i < length; ++i) name += kName[in.Byte() % (sizeof kName - 1)];
  const std::uint8_t tapeChoice = in.Byte();
  const std::uint32_t tape = tapeChoice % 4 == 0 ? 3u : tapeChoice % 4 == 1 ? 0u : in.Byte();
  s.contents = ContentsFrom(in);
  const std::uint32_t size = static_cast<std::uint32_t>(s.contents.size());
  std::uint32_t field1 = in.U16();
  if (in.Bit()) field1 = size & 0xFFFF;
  const std::uint32_t field2 = in.U16();
  const std::uint32_t field3 = in.U16();
  char text[64];
  std::snprintf(text, sizeof text, ".%u   %04X %04X %04X 0000 FF 00", tape, field1, field2, field3);
  s.hostName = name + text;
  std::memset(s.descriptor, ' ', 8);
  std::memcpy(s.descriptor, name.data(), std::min<std::size_t>(8, name.size()));
  s.stored = s.contents;
  if (tape == 0) {
    s.descriptor[8] = 'B';
    PutU16(s.descriptor + 9, field1);
    PutU16(s.descriptor + 11, field3);
    if (field1 == size) {
      const std::uint32_t line = field2 < 16384 ? field2 : 0;
      s.stored.insert(s.stored.end(), {0x80, 0xAA, static_cast<std::uint8_t>(line), static_cast<std::uint8_t>(line >> 8)});
    }
  } else {
    s.descriptor[8] = tape == 3 ? 'C' : static_cast<std::uint8_t>(tape);
    PutU16(s.descriptor + 9, field2);
    PutU16(s.descriptor + 11, field1);
  }
}

Source SourceFrom(Cursor& in) {
  Source s;
  switch (in.Byte() % 6) {
    case 0:
      HobetaSource(in, s);
      break;
    case 1:
      QuorbSource(in, s);
      break;
    default:
      PlainSource(in, s);
      break;
  }
  return s;
}

// --- what the writers must do ------------------------------------------------------------------

struct Expectation {
  bool fails = false;
  // Success or failure, neither predicted: a failure leaves the archive as it was, a success
  // leaves one that the walk after the step checks. Packing a file over 65280 bytes as a chain
  // of large-file parts is not modelled yet.
  bool unpredicted = false;
  Bytes image;
  std::vector<std::pair<std::size_t, std::size_t>> unknown;  // byte ranges taken as written
  int code = 0;  // of a failure, when predicted: the interface's code for it
};

// Whether a writer may change the archive: it opens, and a test of every listed entry passes
// (Kavro's checksum included); a TRD image is not damaged either. Joined entries change nothing
// of that: their parts are tested themselves.
bool Modifiable(const Bytes& image) {
  Settings settings = g_settings;
  settings.AutoJoinLargeFiles = false;
  const ArchiveModel model = ModelArchive(kTrd, image, settings);
  if (model.openResult != 0 || model.damaged) return false;
  SessionModel session(kTrd, image, model);
  for (std::size_t i = 0; i < model.entries.size(); ++i) {
    if (session.Process(i, PK_TEST) != 0) return false;
  }
  return true;
}

Bytes EmptyScl() { return {'S', 'I', 'N', 'C', 'L', 'A', 'I', 'R', 0, 0x55, 0x02, 0, 0}; }

Bytes NewTrdImage() {
  Bytes image(kNewImageSize, 0);
  image[0x8E2] = 1;
  image[0x8E3] = 0x16;
  image[0x8E7] = 0x10;
  std::memset(image.data() + 0x8EA, ' ', 9);
  std::memset(image.data() + 0x8F5, ' ', 8);
  return image;
}

void PutSum(Bytes& image) {
  const std::uint32_t sum = ByteSumOf(image.data(), image.size() - 4);
  for (int i = 0; i < 4; ++i) image[image.size() - 4 + i] = static_cast<std::uint8_t>(sum >> (8 * i));
}

std::uint32_t TrdUsed(const Bytes& image) {
  std::uint32_t used = 128;
  while (used > 0 && image[16 * (used - 1)] < 2) --used;
  return used;
}
std::uint32_t TrdEnd(const std::uint8_t* slot) {
  return (slot[14] <= 15 ? slot[15] * 16u + slot[14] : 4097u) + slot[13];
}
// Behind every sector that entries 0 .. used - 1 claim, deleted ones too: a deleted file the
// catalogue still lists may be brought back, so the free space starts behind it.
std::uint32_t TrdClaimed(const Bytes& image, std::uint32_t used) {
  if (used == 0) return 16;
  std::uint32_t end = 0;
  for (std::uint32_t i = 0; i < used; ++i) end = std::max(end, TrdEnd(image.data() + 16 * i));
  return end;
}
// Of a file's sectors, those its disk type gives (0x16 to 0x19; any other type: all of them).
std::uint64_t TrdBound(const Bytes& image, std::uint64_t fileSectors) {
  static const std::uint32_t kTypeSectors[] = {2560, 1280, 1280, 640};
  const std::uint8_t type = image[0x8E3];
  if (type < 0x16 || type > 0x19) return fileSectors;
  return std::min<std::uint64_t>(fileSectors, kTypeSectors[type - 0x16]);
}

// The system sector's counts and free space as both TRD writers recompute them. Deletion
// (forDeletion) also marks every entry before the last live one that is not live as deleted,
// and writes a first free position beyond the last sector as the last sector.
void FinishTrd(Bytes& image, std::uint32_t used, std::uint32_t position, bool forDeletion) {
  std::uint32_t deleted = 0;
  for (std::uint32_t i = 0; i < used; ++i) {
    if (image[16 * i] < 2) {
      if (forDeletion) image[16 * i] = 1;
      ++deleted;
    }
  }
  for (std::uint32_t i = used; i < 128; ++i) image[16 * i] = 0;
  const std::uint64_t sectors = TrdBound(image, (image.size() + 255) / 256);
  image[0x8F4] = static_cast<std::uint8_t>(deleted);
  image[0x8E4] = static_cast<std::uint8_t>(used);
  PutU16(image.data() + 0x8E5, static_cast<std::uint32_t>(sectors > position ? sectors - position : 0));
  const std::uint32_t shown = forDeletion ? std::min<std::uint32_t>(position, 4095) : position;
  image[0x8E1] = static_cast<std::uint8_t>(shown % 16);
  image[0x8E2] = static_cast<std::uint8_t>(shown / 16);
}

Expectation PredictPack(const Bytes* old, const std::vector<Source>& files, bool namesChecked = true) {
  Expectation x;
  if (namesChecked && std::any_of(files.begin(), files.end(), [](const Source& f) { return f.badName; })) {
    // A name that names no file cannot be opened; when nothing else would stop the step, that
    // is the failure to open a file.
    const Expectation otherwise = PredictPack(old, files, false);
    x.fails = true;
    if (!otherwise.fails && !otherwise.unpredicted) x.code = E_EOPEN;
    return x;
  }
  x.fails = old != nullptr && !Modifiable(*old);
  if (x.fails) return x;
  bool large = false;
  for (const Source& f : files) {
    x.fails = x.fails || f.refused;
    large = large || f.contents.size() > kLargestSource || f.stored.size() > kLargestFile;
  }
  if (x.fails) return x;
  if (large && g_settings.AutoJoinLargeFiles) {
    x.unpredicted = true;
    return x;
  }
  for (const Source& f : files) x.fails = x.fails || !f.Fits();
  if (x.fails) return x;
  if (!kTrd) {
    const Bytes empty = EmptyScl();
    const Bytes& base = old != nullptr ? *old : empty;
    const std::uint32_t count = base[8];
    const std::size_t catalogueEnd = 9 + 14 * count;
    std::size_t sectorsEnd = catalogueEnd;
    for (std::uint32_t i = 0; i < count; ++i) sectorsEnd += 256u * base[9 + 14 * i + 13];
    // An archive without files was not tested: its stored sum must follow its header.
    if (count + files.size() > 255 || sectorsEnd + 4 > base.size() ||
        ByteSumOf(base.data(), sectorsEnd) !=
            (U16At(base.data() + sectorsEnd) | (std::uint32_t{U16At(base.data() + sectorsEnd + 2)} << 16))) {
      x.fails = true;
      return x;
    }
    Bytes& out = x.image;
    out.assign(base.begin(), base.begin() + static_cast<std::ptrdiff_t>(catalogueEnd));
    out[8] = static_cast<std::uint8_t>(count + files.size());
    for (const Source& f : files) {
      const std::size_t at = out.size();
      out.insert(out.end(), f.descriptor, f.descriptor + 13);
      out.push_back(static_cast<std::uint8_t>(f.Sectors()));
      if (f.nameUnknown) x.unknown.push_back({at, 9});
      if (f.fieldsUnknown) x.unknown.push_back({at + 9, 4});
    }
    out.insert(out.end(), base.begin() + static_cast<std::ptrdiff_t>(catalogueEnd),
               base.begin() + static_cast<std::ptrdiff_t>(sectorsEnd));
    for (const Source& f : files) {
      out.insert(out.end(), f.stored.begin(), f.stored.end());
      out.resize(out.size() + (256 - f.stored.size() % 256) % 256, 0);
    }
    out.resize(out.size() + 4, 0);
    PutSum(out);
    return x;
  }
  Bytes image = old != nullptr ? *old : NewTrdImage();
  std::uint32_t used = TrdUsed(image);
  std::uint32_t position = 16;
  if (used != 0) {
    // A last live file that ends inside the catalogue: damage or protection.
    if (TrdEnd(image.data() + 16 * (used - 1)) < 9) {
      x.fails = true;
      return x;
    }
    position = TrdClaimed(image, used);
  }
  const std::uint64_t dataEnd = TrdBound(image, image.size() / 256);
  for (const Source& f : files) {
    const std::uint32_t sectors = f.Sectors();
    if (used + 1 > 128 || std::uint64_t{position} + sectors > dataEnd) {
      x.fails = true;
      return x;
    }
    std::uint8_t* slot = image.data() + 16 * used;
    std::memset(slot, 0, 16);
    std::memcpy(slot, f.descriptor, 13);
    slot[13] = static_cast<std::uint8_t>(sectors);
    slot[14] = static_cast<std::uint8_t>(position % 16);
    slot[15] = static_cast<std::uint8_t>(position / 16);
    if (f.nameUnknown) x.unknown.push_back({16u * used, 9});
    if (f.fieldsUnknown) x.unknown.push_back({16u * used + 9, 4});
    std::copy(f.stored.begin(), f.stored.end(), image.begin() + static_cast<std::ptrdiff_t>(256ull * position));
    std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(256ull * position + f.stored.size()),
                256ull * sectors - f.stored.size(), 0);
    position += sectors;
    ++used;
  }
  FinishTrd(image, used, position, false);
  x.image = std::move(image);
  return x;
}

// catalogue: the catalogue indices to delete.
Bytes PredictDelete(const Bytes& old, const std::vector<bool>& doomed) {
  if (!kTrd) {
    const std::uint32_t count = old[8];
    Bytes out(old.begin(), old.begin() + 9);
    Bytes sectors;
    std::size_t offset = 9 + 14 * count;
    std::uint32_t kept = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t* d = old.data() + 9 + 14 * i;
      const std::size_t bytes = 256u * d[13];
      if (!doomed[i]) {
        out.insert(out.end(), d, d + 14);
        sectors.insert(sectors.end(), old.begin() + static_cast<std::ptrdiff_t>(offset),
                       old.begin() + static_cast<std::ptrdiff_t>(offset + bytes));
        ++kept;
      }
      offset += bytes;
    }
    out[8] = static_cast<std::uint8_t>(kept);
    out.insert(out.end(), sectors.begin(), sectors.end());
    out.insert(out.end(), old.end() - 4, old.end());
    // The kept bytes' sum, as the old stored sum less what went (the two agree for an
    // archive that passed its test).
    if (count != 0) PutSum(out);
    return out;
  }
  Bytes image = old;
  for (std::uint32_t i = 0; i < 128; ++i) {
    if (doomed[i]) image[16 * i] = 0;
  }
  const std::uint32_t used = TrdUsed(image);
  FinishTrd(image, used, TrdClaimed(image, used), true);
  return image;
}

// --- the steps ---------------------------------------------------------------------------------

bool ReadArchive(Bytes* out) { return ReadWhole(g_archivePath, out); }

// What a user set on the archive beside its bytes (empty: none), which writers keep.
struct Metadata {
  Bytes attribute;
  Bytes acl;
  bool operator==(const Metadata&) const = default;
};
constexpr char kUserAttribute[] = "user.wcx-fuzz";
constexpr char kAccessAcl[] = "system.posix_acl_access";
Metadata g_metadata;

Bytes ReadAttribute(const char* name) {
  std::uint8_t value[256];
  const ssize_t got = getxattr(g_archivePath.c_str(), name, value, sizeof value);
  return got > 0 ? Bytes(value, value + got) : Bytes{};
}

Metadata ReadMetadata() { return {ReadAttribute(kUserAttribute), ReadAttribute(kAccessAcl)}; }

// The access ACL in the kernel's form: owner rw, the user nobody r, group r, mask r, others none.
void SetMetadata(std::uint8_t value, bool acl) {
  const std::uint8_t attribute[] = {'w', 'c', 'x', value};
  (void)setxattr(g_archivePath.c_str(), kUserAttribute, attribute, sizeof attribute, 0);
  if (!acl) return;
  Bytes form = {2, 0, 0, 0};
  const struct {
    std::uint16_t tag, permissions;
    std::uint32_t id;
  } entries[] = {{0x01, 6, 0xFFFFFFFF}, {0x02, 4, 65534}, {0x04, 4, 0xFFFFFFFF}, {0x10, 4, 0xFFFFFFFF}, {0x20, 0, 0xFFFFFFFF}};
  for (const auto& e : entries) {
    for (int i = 0; i < 2; ++i) form.push_back(static_cast<std::uint8_t>(e.tag >> (8 * i)));
    for (int i = 0; i < 2; ++i) form.push_back(static_cast<std::uint8_t>(e.permissions >> (8 * i)));
    for (int i = 0; i < 4; ++i) form.push_back(static_cast<std::uint8_t>(e.id >> (8 * i)));
  }
  (void)setxattr(g_archivePath.c_str(), kAccessAcl, form.data(), form.size(), 0);
}

// After a step: what the user set is still there, unless an OS failure may have taken it (a
// file system that keeps no attributes) or the archive is gone.
void CheckMetadata(const std::string& step) {
  const Metadata now = ReadMetadata();
  if (!g_fault.armed && !(g_fault.set && g_fault.failure.bare) && Exists(g_archivePath)) {
    FUZZ_CHECK(now == g_metadata, step + ": the archive's extended attribute or ACL changed");
  }
  g_metadata = now;
}

std::string Printable(const std::string& name) {
  std::string out;
  for (char c : name) out += (c >= 0x20 && c < 0x7F) ? c : '?';
  return out;
}

// After a step: the archive is what was predicted (or unchanged, or absent).
// The predicted archive, with the bytes the prediction leaves to the plug-in taken from after.
Bytes Predicted(Expectation& x, const Bytes& after) {
  Bytes expected = std::move(x.image);
  for (const auto& [at, count] : x.unknown) {
    if (at + count <= after.size() && at + count <= expected.size()) {
      std::copy_n(after.begin() + static_cast<std::ptrdiff_t>(at), count, expected.begin() + static_cast<std::ptrdiff_t>(at));
    }
  }
  if (!kTrd && !x.unknown.empty() && expected.size() >= 13) PutSum(expected);
  if (kTrd && !x.unknown.empty()) {
    // A name taken as written may begin with a byte below 2: the deleted count sees it.
    std::uint32_t deleted = 0;
    for (std::uint32_t i = 0; i < expected[0x8E4]; ++i) deleted += expected[16 * i] < 2 ? 1 : 0;
    expected[0x8F4] = static_cast<std::uint8_t>(deleted);
  }
  return expected;
}

// After a step: the archive is what was predicted (or unchanged, or absent).
void CheckOutcome(const std::string& step, int code, bool existed, const Bytes& before, Expectation x) {
  // The blocks of archives read are kept from step to step: a fresh one of 640 KiB is mapped
  // and faulted in anew, which had been more than a third of a TRD writer target's time.
  static Bytes after;
  const bool exists = ReadArchive(&after);
  if (x.unpredicted) {
    // With a failure of the system armed, what failed may have come after the replacement (the
    // folder's sync, deleting moved sources): then a new archive may stand, but a sound one.
    if (code != 0 && g_fault.armed && exists && (!existed || after != before)) {
      FUZZ_CHECK(Modifiable(after), step + ": a failed step left an archive that is not sound");
    } else if (code != 0) {
      FUZZ_CHECK(exists == existed, step + ": a failed step " + (existed ? "removed" : "created") + " the archive");
      FUZZ_CHECK(!exists || after == before, step + ": a failed step changed the archive");
    } else if (code == 0) {
      FUZZ_CHECK(exists, step + ": no archive after success");
    }
    return;
  }
  const Bytes expected = x.fails || !exists ? Bytes{} : Predicted(x, after);
  if (std::getenv("FUZZ_TRACE") != nullptr) {
    std::fprintf(stderr, "fuzz: %s gave %d, predicted %s; fault %d (%s); %zu bytes before, %zu after\n",
                 step.c_str(), code, x.fails ? "failure" : "success", g_fault.armed,
                 g_fault.failure.Describe().c_str(), before.size(), after.size());
  }
  // A failure of the system may turn a success into a failure, never into a third archive:
  // the old one or the new one. The new one with a failure where what failed came after the
  // replacement (the folder's sync, or deleting moved sources).
  const bool replacedThenFailed = g_fault.armed && !x.fails && exists && after == expected;
  if (g_fault.armed && code != 0 && !replacedThenFailed) x.fails = true;
  if (x.fails) {
    FUZZ_CHECK(code != 0, step + ": succeeded where it must fail");
    if (x.code != 0 && !g_fault.armed) {
      FUZZ_CHECK(code == x.code, step + ": failed with " + std::to_string(code) + ", not " + std::to_string(x.code));
    }
    FUZZ_CHECK(exists == existed, step + ": a failed step " + (existed ? "removed" : "created") + " the archive");
    FUZZ_CHECK(!exists || after == before, step + ": a failed step changed the archive");
    return;
  }
  FUZZ_CHECK(code == 0 || replacedThenFailed, step + ": failed with " + std::to_string(code) + " where it must succeed");
  FUZZ_CHECK(exists, step + ": no archive after success");
  if (after != expected) {
    std::size_t first = 0;
    while (first < after.size() && first < expected.size() && after[first] == expected[first]) ++first;
    auto hex = [&](const Bytes& b) {
      std::string out;
      for (std::size_t i = first; i < first + 16 && i < b.size(); ++i) out += HexByte(b[i]).substr(1) + " ";
      return out;
    };
    Broken("archive as predicted", step + ": " + std::to_string(after.size()) + " bytes, expected " +
                                       std::to_string(expected.size()) + "; first difference at " +
                                       std::to_string(first) + ": " + hex(after) + "instead of " + hex(expected));
  }
}

void WriteSources(const std::vector<Source>& files) {
  // A name that names no file stands beside the file the plug-in must not take for it.
  for (const Source& f : files) WriteWhole(g_sources + "/" + f.hostName, f.contents.data(), f.contents.size());
}

// written: the sources are on disk already (a file extracted with its creation time).
// odd: an item that is no file (PackFew), put first in the list; oddFails: it fails the step.
void RunPack(std::vector<Source> files, bool move, const std::string& step, bool written = false,
             const std::string& odd = {}, bool oddFails = false) {
  // One name once in a step: the host's list names each file once.
  std::vector<Source> unique;
  std::set<std::string> seen;  // a step of 384 files compared each with all before it
  for (Source& f : files) {
    if (seen.insert(f.hostName).second) unique.push_back(std::move(f));
  }
  if (!written) WriteSources(unique);
  std::u16string addList;
  if (!odd.empty()) {
    addList += Wide(odd);
    addList += u'\0';
  }
  for (const Source& f : unique) {
    addList += f.Listed();
    addList += u'\0';
  }
  addList += u'\0';
  static Bytes before;
  const bool existed = ReadArchive(&before);
  Expectation x = PredictPack(existed ? &before : nullptr, unique);
  if (oddFails) {
    x.fails = true;
    x.unpredicted = false;
    x.code = 0;
  }
  if (g_folderArchive) {
    // A folder is no archive to open: what fails first is the archive, if the sources are fine.
    const Expectation fresh = PredictPack(nullptr, unique);
    x = Expectation{};
    x.fails = true;
    if (!oddFails && !fresh.fails && !fresh.unpredicted) x.code = E_EOPEN;
  }
  std::u16string archive = g_archive;
  // The folder as hosts name it, with its separator; with bit 5 of a pack's operation without
  // it, and the items with one in front: the one path either way.
  std::u16string sources = Wide(g_sources + (g_bareFolder ? "" : "/"));
  if (g_bareFolder) {
    std::u16string slashed;
    for (std::size_t i = 0; i < addList.size(); ++i) {
      if (i == 0 || addList[i - 1] == u'\0') {
        if (addList[i] != u'\0') slashed += u'/';
      }
      slashed += addList[i];
    }
    addList = slashed;
  }
  ArmFault();
  const int code = PackFilesW(archive.data(), nullptr, sources.data(), addList.data(), move ? PK_PACK_MOVE_FILES : 0);
  plat::ClearFaults();
  CheckOutcome(step, code, existed, before, std::move(x));
  for (const Source& f : unique) {
    const std::string path = g_sources + "/" + f.hostName;
    // Sources go only with a success (a failed deletion of them may leave some).
    if (!move || (code != 0 && !g_fault.armed)) {
      FUZZ_CHECK(Exists(path), step + ": source " + Printable(f.hostName) + " gone after packing");
    }
    if (code == 0 && move && !g_fault.armed) FUZZ_CHECK(!Exists(path), step + ": source " + Printable(f.hostName) + " not moved");
    Remove(path);
  }
}

void PackFew(std::uint8_t operation, Cursor& in, const std::string& step) {
  const std::size_t count = in.Byte() % 4u + 1;
  std::vector<Source> files;
  for (std::size_t i = 0; i < count; ++i) files.push_back(SourceFrom(in));
  std::string odd;
  bool oddFails = false;
  if ((operation & 0x10) != 0) {
    std::error_code ec;
    std::filesystem::create_directories(g_sources + "/DIR", ec);
    switch (in.Byte() % 3) {
      case 0:
        odd = "DIR/";
        break;
      case 1:
        odd = "DIR";
        oddFails = true;
        break;
      default:
        odd = "NOT~HERE.C";  // a character no source name has
        oddFails = true;
        break;
    }
  }
  RunPack(std::move(files), (operation & 4) != 0, step, false, odd, oddFails);
}

void PackMany(std::uint8_t operation, Cursor& in, const std::string& step) {
  const std::size_t count = std::size_t{in.Byte()} + 1 + ((operation & 4) != 0 ? 128 : 0);
  const std::uint8_t fill = in.Byte();
  std::vector<Source> files;
  for (std::size_t i = 0; i < count; ++i) {
    Source s;
    const std::string name = "M" + std::to_string(1000 + i).substr(1);
    s.hostName = name;
    s.contents = Pattern((i * 37 + fill) % 300, static_cast<std::uint8_t>(fill + i));
    s.stored = s.contents;
    std::memset(s.descriptor, ' ', 8);
    std::memcpy(s.descriptor, name.data(), 4);
    s.descriptor[8] = 'C';
    PutU16(s.descriptor + 11, static_cast<std::uint32_t>(s.contents.size()));
    files.push_back(std::move(s));
  }
  RunPack(std::move(files), false, step);
}

struct Listing {
  bool opened = false;
  std::vector<std::string> names;
};

Listing ListArchive() {
  Listing listing;
  std::u16string path = g_archive;
  tOpenArchiveDataW open{};
  open.ArcName = path.data();
  open.OpenMode = PK_OM_LIST;
  void* handle = OpenArchiveW(&open);
  if (handle == nullptr) return listing;
  listing.opened = true;
  while (ReadHeaderExW(handle, &g_header) == 0) {
    std::string name;
    for (std::size_t c = 0; c < 1024 && g_header.FileName[c] != 0; ++c) name.push_back(static_cast<char>(g_header.FileName[c]));
    listing.names.push_back(name);
    (void)ProcessFileW(handle, PK_SKIP, nullptr, nullptr);
  }
  CloseArchive(handle);
  return listing;
}

void Delete(Cursor& in, const std::string& step) {
  const std::uint8_t mask = in.Byte();
  const std::uint8_t stray = in.Byte();
  static Bytes before;
  const bool existed = ReadArchive(&before);
  const Listing listing = ListArchive();
  std::vector<std::string> list;
  for (std::size_t i = 0; i < listing.names.size(); ++i) {
    if ((mask >> (i % 8)) & 1) list.push_back(listing.names[i]);
  }
  if (stray & 2) std::reverse(list.begin(), list.end());
  const bool unmatched = (stray & 1) != 0 &&
                         std::find(listing.names.begin(), listing.names.end(), "NOSUCH.Z") == listing.names.end();
  if (stray & 1) {
    const std::size_t at = std::min<std::size_t>(stray >> 2, list.size());
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), "NOSUCH.Z");
  }
  std::u16string deleteList;
  for (const std::string& name : list) {
    deleteList += Wide(name);
    deleteList += u'\0';
  }
  deleteList += u'\0';
  std::u16string archive = g_archive;
  ArmFault();
  const int code = DeleteFilesW(archive.data(), deleteList.data());
  plat::ClearFaults();
  if (!existed) {
    if (!g_fault.armed) FUZZ_CHECK(code == E_EOPEN, step + ": deleting from no archive gave " + std::to_string(code));
    FUZZ_CHECK(!Exists(g_archivePath), step + ": deleting from no archive made one");
    return;
  }
  Expectation x;
  x.fails = !listing.opened || !Modifiable(before) || unmatched;
  if (!x.fails) {
    // Every name is looked for wherever it stands; a joined entry takes its parts with it.
    const ArchiveModel model = ModelArchive(kTrd, before, g_settings);
    FUZZ_CHECK(model.entries.size() == listing.names.size(), step + ": listing and model disagree");
    std::vector<bool> doomed(kTrd ? 128 : 255, false);
    for (std::size_t i = 0; i < listing.names.size(); ++i) {
      if (std::find(list.begin(), list.end(), listing.names[i]) == list.end()) continue;
      const ModelEntry& e = model.entries[i];
      for (std::uint32_t p = 0; p < e.parts; ++p) doomed[e.index + p] = true;
    }
    x.image = PredictDelete(before, doomed);
  }
  if (g_folderArchive) {
    FUZZ_CHECK(!listing.opened, step + ": a folder listed as an archive");
    x.code = E_EOPEN;
  }
  if (unmatched && listing.opened && Modifiable(before) && !g_fault.armed) {
    FUZZ_CHECK(code == E_NO_FILES, step + ": a name of no file gave " + std::to_string(code));
  }
  CheckOutcome(step, code, existed, before, std::move(x));
}

// Whether a name's extension (after its last dot) begins with "$": a type byte that is itself a
// dot leaves the listed name of a Hobeta entry without it, and the file goes back as a plain one.
bool HobetaMarked(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot != std::string::npos && dot + 1 < name.size() && name[dot + 1] == '$';
}

// Extracts a listed entry under its listed name into the sources, and packs it back.
void PackBack(std::uint8_t operation, Cursor& in, const std::string& step) {
  const std::uint8_t choice = in.Byte();
  static Bytes image;
  if (!ReadArchive(&image)) return;
  const ArchiveModel model = ModelArchive(kTrd, image, g_settings);
  // A Quorb-compatible name carries the header block's fields, which a BASIC program's
  // autostart changes on the way back: left to the names target.
  if (model.openResult != 0 || model.entries.empty() || g_settings.QuorbCompatible) return;
  const Listing listing = ListArchive();
  FUZZ_CHECK(listing.names.size() == model.entries.size(), step + ": listing and model disagree");
  const std::size_t k = choice % listing.names.size();
  const ModelEntry& e = model.entries[k];
  const std::string name = listing.names[k];
  std::u16string path = g_archive;
  tOpenArchiveDataW open{};
  open.ArcName = path.data();
  open.OpenMode = PK_OM_EXTRACT;
  void* handle = OpenArchiveW(&open);
  FUZZ_CHECK(handle != nullptr, step + ": no second open");
  // With bit 5 the file is extracted under a name that begins outside ASCII; one that names
  // no file (a lone surrogate) must be refused, and the file of the same bytes left alone.
  std::string diskName = name;
  std::u16string wideName;
  bool badName = false;
  if ((operation & 0x20) != 0) {
    std::string bytes;
    bool high = false;
    ForeignFrom(in, false, wideName, bytes, &badName, &high);
    wideName += Wide(name);  // a listed name is ASCII: nothing in it pairs with a lone surrogate
    diskName = bytes + name;
  }
  const std::string diskPath = g_sources + "/" + diskName;
  static const std::uint8_t kDecoy[] = {'k', 'e', 'e', 'p'};
  if (badName) WriteWhole(diskPath, kDecoy, sizeof kDecoy);
  std::u16string target = Wide(g_sources + "/") + (wideName.empty() ? Wide(name) : wideName);
  int code = -1;
  for (std::size_t i = 0; ReadHeaderExW(handle, &g_header) == 0; ++i) {
    code = ProcessFileW(handle, i == k ? PK_EXTRACT : PK_SKIP, nullptr, i == k ? target.data() : nullptr);
    if (i == k) break;
  }
  CloseArchive(handle);
  if (std::getenv("FUZZ_TRACE") != nullptr) {
    std::fprintf(stderr, "fuzz: %s: entry %zu of %zu extracted under", step.c_str(), k, listing.names.size());
    for (char16_t u : target) std::fprintf(stderr, " %04X", static_cast<unsigned>(u));
    std::fprintf(stderr, ": %d (bad %d, op %02X)\n", code, badName, operation);
  }
  if (badName) {
    // Refused as a file that cannot be made; an entry whose extraction fails anyway may be
    // refused for that first.
    SessionModel session(kTrd, image, model);
    for (std::size_t i = 0; i < k; ++i) (void)session.Process(i, PK_SKIP);
    const int otherwise = session.Process(k, PK_EXTRACT);
    Bytes decoy;
    FUZZ_CHECK(code == E_ECREATE || (otherwise != 0 && code == otherwise),
               step + ": extraction under a name of no file gave " + std::to_string(code));
    FUZZ_CHECK(ReadWhole(diskPath, &decoy) && decoy == Bytes(kDecoy, kDecoy + sizeof kDecoy),
               step + ": extraction under a name of no file wrote " + Printable(diskName));
    Remove(diskPath);
    return;
  }
  if (code != 0) return;  // the reader target checks that this was right
  Source s;
  s.hostName = diskName;
  s.wideName = wideName;
  FUZZ_CHECK(ReadWhole(diskPath, &s.contents), step + ": extracted file missing");
  s.nameUnknown = true;
  const std::uint8_t* d = image.data() + (kTrd ? 16u * e.index : 9u + 14u * e.index);
  if (!e.fromCatalogue) {
    // No stamp: start and length come from the name and size.
    s.fieldsUnknown = true;
    s.stored = s.contents;
  } else if (e.hobeta && g_settings.DetectHobeta && HobetaMarked(name)) {
    std::memcpy(s.descriptor, d, 13);
    s.nameUnknown = false;
    s.stored.assign(s.contents.begin() + 17, s.contents.end());
  } else {
    // The creation-time stamp brings the start and length fields back.
    std::memcpy(s.descriptor + 9, d + 9, 4);
    s.stored = s.contents;
  }
  RunPack({s}, (operation & 4) != 0, step, true);
}

std::size_t g_findings = 0;
void WCX_CALL CountFinding(void*, const char* code, const char* text) {
  FUZZ_CHECK(code != nullptr && code[0] != 0 && text != nullptr, "a finding without code or text");
  ++g_findings;
}

// The live files of a TRD image, in catalogue order: descriptor bytes 0-13 and their sectors
// (empty when they lie outside the image).
std::vector<Bytes> LiveFiles(const Bytes& image) {
  std::vector<Bytes> files;
  if (image.size() < kTrdSmallest) return files;
  for (std::uint32_t i = 0; i < TrdUsed(image); ++i) {
    const std::uint8_t* d = image.data() + 16 * i;
    if (d[0] < 2) continue;
    Bytes file(d, d + 14);
    const std::uint64_t at = 256ull * (d[15] * 16ull + d[14]);
    if (d[14] <= 15 && at + 256ull * d[13] <= image.size()) file.insert(file.end(), image.begin() + at, image.begin() + at + 256ull * d[13]);
    files.push_back(file);
  }
  return files;
}

// One of wcxhost's image tools on the archive. None is predicted byte for byte; each keeps what
// it must keep, and a failure keeps everything.
void ImageTool(Cursor& in, const std::string& step) {
  const std::uint8_t choice = in.Byte();
  const int tool = choice % 6;
  static Bytes before;
  bool existed = ReadArchive(&before);
  // A repair with bit 7: the disk type byte made one that no disk has first, which a repair of
  // an image of a disk's full size makes that disk's again.
  const bool typeLost = kTrd && tool == 1 && (choice & 0x80) != 0 && existed && before.size() >= kTrdSmallest;
  if (typeLost) {
    before[0x8E3] = static_cast<std::uint8_t>(0x1A + in.Byte() % 0xE6);
    WriteWhole(g_archivePath, before.data(), before.size());
  }
  std::u16string archive = g_archive;
  // A label of up to 10 characters (8 fit), some outside ASCII.
  std::u16string label;
  const std::size_t labelLength = in.Byte() % 11u;
  for (std::size_t i = 0; i < labelLength; ++i) {
    const std::uint8_t b = in.Byte();
    label.push_back(b >= 0xF0 ? static_cast<char16_t>(0x400 + b) : static_cast<char16_t>(0x20 + b % 0x5F));
  }
  char16_t shown[16] = {};
  ArmFault();
  int code = 0;
  switch (tool) {
    case 0:
      g_findings = 0;
      code = PrivateCheckArchiveW(archive.data(), CountFinding, nullptr);
      break;
    case 1:
      code = PrivateRepairImageW(archive.data());
      break;
    case 2:
      code = PrivateCompactImageW(archive.data());
      break;
    case 3:
      code = PrivateImageLabelW(archive.data(), label.data(), shown, (choice & 0x80) != 0 ? 8 : 16);
      break;
    case 4:
      // With bit 7 into a buffer of 8 units, too small for a label of 8 characters.
      code = PrivateImageLabelW(archive.data(), nullptr, shown, (choice & 0x80) != 0 ? 8 : 16);
      break;
    default: {
      const std::string created = ScratchFile(kTrd ? "created.trd" : "created.scl");
      std::u16string path = Wide(created);
      static const int kTracks[] = {40, 80, 0, 41};
      const int tracks = kTracks[(choice >> 3) % 4];
      const int sides = (choice >> 5) % 3;
      // With bit 2 of the label's length byte, over a file that is there already: it stays.
      static const std::uint8_t kOld[] = {'o', 'l', 'd'};
      if ((labelLength & 4) != 0) WriteWhole(created, kOld, sizeof kOld);
      const bool exists = Exists(created);
      const bool labelled = (choice & 0x80) != 0;
      code = PrivateCreateImageW(path.data(), tracks, sides, labelled ? label.data() : nullptr);
      plat::ClearFaults();
      const bool valid = (tracks == 40 || tracks == 80) && (sides == 1 || sides == 2) && (!labelled || label.size() <= 8);
      if (!kTrd || !valid || exists) FUZZ_CHECK(code != 0, step + ": an image created where none can be");
      if (exists) {
        Bytes old;
        FUZZ_CHECK(ReadWhole(created, &old) && old == Bytes(kOld, kOld + sizeof kOld), step + ": a new image written over a file");
        if (kTrd && valid && !g_fault.armed) FUZZ_CHECK(code == E_ECREATE, step + ": a new image over a file gave " + std::to_string(code));
      }
      if (code == 0) {
        Bytes image;
        FUZZ_CHECK(ReadWhole(created, &image), step + ": no image created");
        FUZZ_CHECK(image.size() == 256u * 16 * tracks * sides, step + ": created " + std::to_string(image.size()) + " bytes");
        const ArchiveModel model = ModelArchive(kTrd, image, g_settings);
        FUZZ_CHECK(model.openResult == 0 && model.entries.empty(), step + ": a new image that is not empty");
        (void)WalkArchive(kTrd, path, image, g_settings, 0);
      } else if (!exists) {
        FUZZ_CHECK(!Exists(created), step + ": a failed creation left a file");
      }
      Remove(created);
      return;
    }
  }
  plat::ClearFaults();
  if (std::getenv("FUZZ_TRACE") != nullptr) std::fprintf(stderr, "fuzz: %s: image tool %d gave %d\n", step.c_str(), tool, code);
  if (g_folderArchive) FUZZ_CHECK(code != 0, step + ": the image tool " + std::to_string(tool) + " took a folder for an archive");
  Bytes after;
  const bool exists = ReadArchive(&after);
  FUZZ_CHECK(exists == existed, step + ": an image tool " + (existed ? "removed" : "made") + " the archive");
  if (!existed) {
    FUZZ_CHECK(code != 0, step + ": an image tool succeeded without an archive");
    return;
  }
  const bool reads = tool == 0 || tool == 4;
  // A failure of the system after the replacement (the folder's sync) leaves the new image,
  // which must then be what a success leaves.
  const bool replacedThenFailed = code != 0 && g_fault.armed && kTrd && !reads && exists && after != before;
  if ((code != 0 && !replacedThenFailed) || reads || !kTrd) {
    FUZZ_CHECK(after == before, step + ": the image tool " + std::to_string(tool) + " changed the archive" +
                                    (code != 0 ? " and failed with " + std::to_string(code) : "") +
                                    (g_fault.set ? " under " + g_fault.failure.Describe() : ""));
  }
  if (!kTrd) {
    FUZZ_CHECK(tool == 0 || code != 0, step + ": an SCL archive has no such tool");
    return;
  }
  if (tool == 4 && !g_fault.armed && (code == 0 || code == E_SMALL_BUF) && before.size() >= kTrdSmallest) {
    // The label of an image that opens, read as it stands, up to its first NUL, widened from
    // Latin-1; refused with E_SMALL_BUF into a buffer that cannot hold every label (9 units).
    std::u16string stored;
    for (std::size_t i = 0; i < 8 && before[0x8F5 + i] != 0; ++i) stored += static_cast<char16_t>(before[0x8F5 + i]);
    const std::size_t capacity = (choice & 0x80) != 0 ? 8 : 16;
    FUZZ_CHECK((code == E_SMALL_BUF) == (capacity < 9 || stored.size() + 1 > capacity),
               step + ": reading a label of " + std::to_string(stored.size()) + " characters gave " + std::to_string(code));
    if (code == 0 && !stored.empty()) FUZZ_CHECK(std::u16string(shown) == stored, step + ": the label read is not the image's");
  }
  if (code != 0 && !replacedThenFailed) return;
  FUZZ_CHECK(after.size() == before.size(), step + ": the image's size changed");
  if (tool == 1) {
    // The disk type byte as a repair sets it: kept when a disk has it, otherwise that of a
    // disk of the image's size (80 tracks on two sides, 40 on one).
    const std::uint8_t type = before[0x8E3];
    std::uint8_t wanted = type;
    if (type < 0x16 || type > 0x19) wanted = after.size() == 655360 ? 0x16 : after.size() == 163840 ? 0x19 : type;
    FUZZ_CHECK(after[0x8E3] == wanted, step + ": repair left disk type " + std::to_string(after[0x8E3]) + " for " +
                                           std::to_string(after.size()) + " bytes");
  }
  if (tool == 1 || tool == 3) {
    for (std::size_t i = 0; i < after.size(); ++i) {
      if (i >= 0x800 && i < 0x900) continue;
      FUZZ_CHECK(after[i] == before[i], step + ": a byte outside the system sector changed at " + std::to_string(i));
    }
  }
  if (tool == 3) {
    // An ASCII label stands as written (how the rest is padded is the plug-in's choice).
    if (std::all_of(label.begin(), label.end(), [](char16_t c) { return c < 0x80; })) {
      for (std::size_t i = 0; i < label.size(); ++i) {
        FUZZ_CHECK(after[0x8F5 + i] == static_cast<std::uint8_t>(label[i]), step + ": label byte " + std::to_string(i));
      }
    }
  }
  if (tool == 2) {
    const std::vector<Bytes> was = LiveFiles(before);
    const std::vector<Bytes> is = LiveFiles(after);
    FUZZ_CHECK(was.size() == is.size(), step + ": compaction left " + std::to_string(is.size()) + " of " + std::to_string(was.size()) + " files");
    for (std::size_t i = 0; i < was.size(); ++i) {
      FUZZ_CHECK(std::equal(was[i].begin(), was[i].begin() + 14, is[i].begin()) &&
                     (was[i].size() == 14 || (was[i].size() == is[i].size() &&
                                              std::equal(was[i].begin() + 14, was[i].end(), is[i].begin() + 14))),
                 step + ": compaction changed file " + std::to_string(i));
    }
  }
}

// The files handed out whole, each as its 14 descriptor bytes, then its sectors.
int WCX_CALL TakeWhole(void* context, WcxWholeFile* handed, int count) {
  auto* files = static_cast<std::vector<Bytes>*>(context);
  for (int i = 0; i < count; ++i) {
    const WcxWholeFile& file = handed[i];
    Bytes whole(file.descriptor, file.descriptor + 14);
    whole.insert(whole.end(), file.sectors, file.sectors + 256u * file.descriptor[13]);
    files->push_back(std::move(whole));
  }
  return 0;
}

// wcxhost's conversion within the one format: the archive's files handed out whole (a sound
// archive must hand them out, and reading changes nothing), then packed into a new archive beside
// it, also over a file that is there (refused without kWholeReplace, the file kept; replaced
// with it), which must hand out the same files again. A TRD image takes them while they fit a
// new 80-track two-sided disk; a failure leaves no file, or the old one as it was.
void WholeFiles(Cursor& in, const std::string& step) {
  const std::uint8_t how = in.Byte();
  static Bytes before;
  const bool existed = ReadArchive(&before);
  static std::vector<Bytes> files;
  files.clear();
  std::u16string archive = g_archive;
  ArmFault();
  int code = ReadWholeFilesW(archive.data(), TakeWhole, &files);
  plat::ClearFaults();
  static Bytes after;
  FUZZ_CHECK(ReadArchive(&after) == existed && (!existed || after == before), step + ": reading whole files changed the archive");
  if (!existed || g_folderArchive) FUZZ_CHECK(code != 0, step + ": whole files read from no archive");
  if (existed && !g_folderArchive && !g_fault.armed && Modifiable(before)) {
    FUZZ_CHECK(code == 0, step + ": a sound archive handed out no whole files: " + std::to_string(code));
  }
  if (code != 0) return;
  const std::string copy = ScratchFile(kTrd ? "whole.trd" : "whole.scl");
  static const std::uint8_t kOld[] = {'o', 'l', 'd'};
  const bool over = (how & 1) != 0;
  const bool replace = (how & 2) != 0;
  // With bit 2 (and 0 and 1) the path is a folder's: refused with E_EOPEN, the folder left be.
  if (over && replace && (how & 4) != 0) {
    std::error_code ec;
    std::filesystem::create_directory(copy, ec);
    std::vector<WcxWholeFile> none;
    std::u16string folder = Wide(copy);
    code = PackWholeFilesW(folder.data(), none.data(), 0, kWholeReplace);
    FUZZ_CHECK(code == E_EOPEN, step + ": packing whole files over a folder gave " + std::to_string(code));
    FUZZ_CHECK(std::filesystem::is_directory(copy, ec) && std::filesystem::is_empty(copy, ec), step + ": the folder changed");
    Remove(copy);
    return;
  }
  if (over) WriteWhole(copy, kOld, sizeof kOld);
  std::vector<WcxWholeFile> records(files.size());
  std::uint64_t sectors = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::memcpy(records[i].descriptor, files[i].data(), 14);
    records[i].sectors = files[i].data() + 14;
    sectors += files[i][13];
  }
  std::u16string path = Wide(copy);
  code = PackWholeFilesW(path.data(), records.data(), static_cast<int>(records.size()), replace ? kWholeReplace : 0);
  if (std::getenv("FUZZ_TRACE") != nullptr) {
    std::fprintf(stderr, "fuzz: %s: %zu whole files of %llu sectors packed (over %d, replace %d): %d\n", step.c_str(),
                 files.size(), static_cast<unsigned long long>(sectors), over, replace, code);
  }
  static Bytes made;
  const bool present = ReadWhole(copy, &made);
  const bool fits = !kTrd || sectors <= kNewImageSize / 256 - 16;
  if (over && !replace) {
    FUZZ_CHECK(code == E_ECREATE, step + ": packing whole files over a file gave " + std::to_string(code));
  } else {
    FUZZ_CHECK((code == 0) == fits, step + ": packing " + std::to_string(files.size()) + " whole files of " +
                                        std::to_string(sectors) + " sectors gave " + std::to_string(code));
  }
  if (code != 0) {
    FUZZ_CHECK(present == over && (!over || made == Bytes(kOld, kOld + sizeof kOld)), step + ": a failed packing of whole files left a file");
    Remove(copy);
    return;
  }
  std::vector<Bytes> again;
  FUZZ_CHECK(ReadWholeFilesW(path.data(), TakeWhole, &again) == 0 && again == files,
             step + ": the whole files packed read back otherwise");
  (void)WalkArchive(kTrd, path, made, g_settings, 0);
  Remove(copy);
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
  if (size < kSettingsBytes + 1) return 0;
  g_settings = DecodeSettings(data);
  SetSettings(g_settings, false);
  Cursor in(data + kSettingsBytes, size - kSettingsBytes);
  Remove(g_archivePath);
  const std::uint8_t start = in.Byte();
  g_folderArchive = (start & 3) == 0 && (start & 0x20) != 0;
  if (g_folderArchive) {
    std::error_code ec;
    std::filesystem::create_directory(g_archivePath, ec);
    if (ec) Broken("scratch", g_archivePath);
  } else if ((start & 3) == 1) {
    const Bytes image = kTrd ? testing_support::TrdBuilder().Build(16u + 3u * in.Byte()) : EmptyScl();
    WriteWhole(g_archivePath, image.data(), image.size());
  } else if ((start & 3) >= 2 && (start & 4) != 0) {
    // Raw bytes (bit 2), such as no compact form makes: an SCL archive under 13 bytes or without
    // its signature; with bit 3 an SCL sum made right over them.
    Bytes raw = in.Take(in.U16() % 4096u);
    if (!kTrd && (start & 8) != 0 && raw.size() >= 4) {
      if (raw.size() >= 8 && (start & 16) != 0) std::memcpy(raw.data(), "SINCLAIR", 8);
      PutSum(raw);
    }
    WriteWhole(g_archivePath, raw.data(), raw.size());
  } else if ((start & 3) >= 2) {
    const std::size_t length = in.U16();
    Bytes form = in.Take(length);
    if (form.empty()) form.push_back(1);
    form[0] |= 1;  // the compact form
    Cursor archive(form.data(), form.size());
    const Bytes image = ExpandArchive(kTrd, archive);
    WriteWhole(g_archivePath, image.data(), image.size());
    if ((start & 0x40) != 0) SetMetadata(start, (start & 0x80) != 0);
  }
  g_metadata = ReadMetadata();
  for (std::size_t n = 0; n < kMostSteps && in.Left() != 0; ++n) {
    const std::uint8_t operation = in.Byte();
    g_fault.set = (operation & 8) != 0;
    if (g_fault.set) g_fault.failure = ReadFailure(in);
    // A file packed back finds its stamp in an attribute; where the file system keeps none it is
    // packed as a plain file, which the prediction does not model: owners and modes only then.
    if (g_fault.set && g_fault.failure.bare && (operation & 0x13) == 3) {
      g_fault.failure.bareCalls = (g_fault.failure.bareCalls & ~plat::kBareAttributes) | plat::kBareMode;
    }
    g_fault.armed = g_fault.set && !g_fault.failure.Harmless();
    static const char* const kNames[] = {"pack", "delete", "pack many", "pack back"};
    const std::string step = "step " + std::to_string(n) + " (" + kNames[operation & 3] + ")";
    switch (operation & 3) {
      case 0:
        g_bareFolder = (operation & 0x20) != 0;
        PackFew(operation, in, step);
        g_bareFolder = false;
        break;
      case 1:
        Delete(in, step);
        break;
      case 2:
        PackMany(operation, in, step);
        break;
      default:
        if ((operation & 0x10) != 0) {
          ImageTool(in, step);
        } else if ((operation & 0x40) != 0) {
          WholeFiles(in, step);
        } else {
          PackBack(operation, in, step);
        }
        break;
    }
    CheckMetadata(step);
    static Bytes image;
    if (!g_folderArchive && ReadArchive(&image)) {
      const bool last = n + 1 == kMostSteps || in.Left() == 0;
      (void)WalkArchive(kTrd, g_archive, image, g_settings, last ? 0 : kTestEverything);
    }
  }
  if (g_folderArchive) {
    std::error_code ec;
    FUZZ_CHECK(std::filesystem::is_directory(g_archivePath, ec) && std::filesystem::is_empty(g_archivePath, ec),
               "the folder named as the archive was changed");
  }
  Remove(g_archivePath);
  return 0;
}
