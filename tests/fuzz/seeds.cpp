// Writes the starting corpus of every fuzz target: small archives, names and files built here,
// and the real sample files when their folder is present (never copied into the repository).
//   fuzz_seeds OUTPUT_FOLDER [SAMPLES_FOLDER]
// makes OUTPUT_FOLDER/<target>/ for each target.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/image_builder.h"
#include "fuzz/archive_model.h"
#include "fuzz/fuzz_support.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Hobeta;
using testing_support::SclBuilder;
using testing_support::TrdBuilder;
using testing_support::TrdosFile;
using fuzzing::Bytes;

// The root that Put writes under; main sets it before the first builder runs, since Put reads it
// on each call.
std::string g_out;
int g_written = 0;

void PutOne(const std::string& target, const std::string& name, const Bytes& bytes);

// The names seeds serve both names targets, but for their round trips (SCL or TRD).
void Put(const std::string& target, const std::string& name, const Bytes& bytes) {
  PutOne(target, name, bytes);
  if (target == "names" && name.rfind("round-trip-", 0) != 0) PutOne("pelmo_names", name, bytes);
}

void PutOne(const std::string& target, const std::string& name, const Bytes& bytes) {
  const fs::path folder = fs::path(g_out) / target;
  fs::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ++g_written;
}

Bytes Join(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// The text's own characters without a closing NUL: the name under test runs to the end of the
// input, which is where the fuzz target stops reading.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The option sets every archive is tried with; the first is the defaults.
std::vector<Settings> OptionSets() {
  // The order matters to the callers: index 0 is used as the defaults, Samples takes indices 0 and
  // 1, and each index becomes part of a seed's file name. Add new sets at the end.
  std::vector<Settings> sets;
  sets.push_back(Settings{});
  Settings quorb;
  quorb.QuorbCompatible = true;
  quorb.ShowDeletedFiles = true;
  sets.push_back(quorb);
  Settings hobeta;
  hobeta.ExtractHobeta = true;
  hobeta.ExtendedExtension = true;
  hobeta.FileNameNumbering = 1;
  sets.push_back(hobeta);
  Settings bare;
  bare.FileNameNumbering = 0;
  bare.SmartLenDetect = false;
  bare.DetectHobeta = false;
  bare.ShowDeletedFiles = true;
  // The literal is one character and seven written NULs, and the compiler adds an eighth NUL, so
  // the nine bytes copied are exactly its size.
  std::memcpy(bare.FileNameNumberingSeparator, "_\0\0\0\0\0\0\0", 9);
  std::memcpy(bare.AutojoinedFilePrefix, "+\0\0\0\0\0\0\0", 9);
  sets.push_back(bare);
  return sets;
}

// The values wrap at 256, and because the step 7 is odd the pattern repeats only after 256 bytes.
// Filled(5, 9) gives 9, 16, 23, 30, 37. Another seed gives other contents, so files of one set can
// be told apart.
Bytes Filled(std::size_t size, std::uint8_t seed) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 7);
  return out;
}

// A BASIC program of `program` bytes followed by the 0x80 0xAA marker and an autostart line.
TrdosFile Basic(const std::string& name, std::uint16_t program, std::uint16_t line) {
  TrdosFile f{.name = name, .type = 'B', .start = program, .length = program};
  f.data = Filled(program, 3);
  f.data.push_back(0x80);
  f.data.push_back(0xAA);
  f.data.push_back(static_cast<std::uint8_t>(line));
  f.data.push_back(static_cast<std::uint8_t>(line >> 8));
  return f;
}

// The files of the built archives: every type of name and length handling, and a chain of
// large-file parts.
std::vector<std::vector<TrdosFile>> FileSets() {
  std::vector<std::vector<TrdosFile>> sets;
  // An archive without files. Archives builds it like the others; Names has to skip it.
  sets.push_back({});
  sets.push_back({Basic("boot", 300, 10), TrdosFile{.name = "GAME", .start = 0x6000, .length = 700, .data = Filled(700, 1)}});
  // Awkward names and types: characters that host names escape, an empty name, a raw name with
  // control bytes and NULs, names differing only in case, and "con", a device name on Windows.
  // Start 0x6261 has the bytes 0x61 and 0x62, both in the range where the extended extension shows
  // them; 0x2121 sits on that range's lower edge. "game" states 6900 bytes but carries 6912, which
  // is the same 27 sectors.
  sets.push_back({
      TrdosFile{.name = "A/B*C", .type = 0x20, .start = 0x6261, .length = 5, .data = Filled(5, 9)},
      TrdosFile{.name = "#1", .type = 0x00, .length = 0},
      TrdosFile{.name = "GAME", .start = 16384, .length = 6912, .data = Filled(6912, 5)},
      TrdosFile{.name = "game", .start = 16384, .length = 6900, .data = Filled(6912, 6)},
      TrdosFile{.name = "con", .type = 'D', .start = 0x2121, .length = 300, .data = Filled(300, 2)},
      TrdosFile{.name = "", .type = '$', .length = 1, .data = {7}},
      TrdosFile{.type = 'C', .length = 256, .data = Filled(256, 4), .rawName = {0x01, 'E', 'L', 'L', 'O', 0, 0, 0}},
  });
  // 0xFF00 bytes are 255 sectors of 256, the largest count the descriptor's single sector byte can
  // hold. The second part repeats the name and start under type '0', and "after" is an unrelated
  // file behind the chain.
  TrdosFile first{.name = "BIG", .start = 0x8000, .length = 0xFF00, .data = Filled(0xFF00, 8)};
  TrdosFile second{.name = "BIG", .type = '0', .start = 0x8000, .length = 1000, .data = Filled(1000, 9)};
  sets.push_back({first, second, TrdosFile{.name = "after", .length = 10, .data = Filled(10, 1)}});
  return sets;
}

// A reader input: the options, the session script (archive_model.h), then the archive
// itself (form byte 0) or its compact form.
Bytes ReaderInput(const Settings& options, std::uint32_t script, const Bytes& archive, bool trd, bool compact,
                  std::size_t dataBytes = 1u << 20) {
  Bytes input = fuzzing::EncodeSettings(options);
  for (int i = 0; i < 4; ++i) input.push_back(static_cast<std::uint8_t>(script >> (8 * i)));
  Bytes form = compact ? fuzzing::CompactForm(trd, archive, dataBytes) : Bytes{};
  if (form.empty()) {
    form = {0};
    form.insert(form.end(), archive.begin(), archive.end());
  }
  return Join(input, form);
}

// Sessions that extract everything, and that mix extractions, tests and skips.
constexpr std::uint32_t kScripts[] = {0, 0x1B1B1B1B};

void Archives(const std::vector<Settings>& options) {
  int n = 0;
  for (const auto& files : FileSets()) {
    SclBuilder scl;
    TrdBuilder trd;
    for (const auto& f : files) {
      scl.Add(f);
      trd.Add(f);
    }
    Bytes sclImage = scl.Build();
    // A TRD image just large enough for its files (and the smallest one the reader takes).
    std::uint32_t sectors = 16;
    for (const auto& f : files) sectors += static_cast<std::uint32_t>(testing_support::SectorCount(f));
    Bytes trdImage = trd.Build(std::max<std::uint32_t>(sectors, 9));
    for (std::size_t o = 0; o < options.size(); ++o) {
      const std::string name = "built-" + std::to_string(n) + "-options-" + std::to_string(o);
      const std::uint32_t script = kScripts[o % 2];
      Put("kavro_reader", name + ".scl", ReaderInput(options[o], script, sclImage, false, false));
      Put("pelmo_reader", name + ".trd", ReaderInput(options[o], script, trdImage, true, false));
      Put("kavro_reader", name + "-compact.scl", ReaderInput(options[o], script, sclImage, false, true));
      Put("pelmo_reader", name + "-compact.trd", ReaderInput(options[o], script, trdImage, true, true));
    }
    // A checksum one bit off: every test but the last passes.
    Bytes badSum = sclImage;
    badSum.back() ^= 0x10;
    Put("kavro_reader", "built-" + std::to_string(n) + "-bad-sum.scl", ReaderInput(options[0], 0, badSum, false, true));
    // Each kind of OS failure armed (bit 7 of the options byte, then kind and call behind the
    // script), at the first call and at a later one.
    if (n == 1) {
      for (std::uint8_t kind = 0; kind < static_cast<std::uint8_t>(plat::Fault::kCount); ++kind) {
        for (std::uint8_t nth : {0, 3}) {
          for (const bool trd : {false, true}) {
            Bytes input = ReaderInput(options[0], 0, trd ? trdImage : sclImage, trd, true);
            input[0] |= 0x80;
            input.insert(input.begin() + fuzzing::kSettingsBytes + 4, {kind, nth});
            Put(trd ? "pelmo_reader" : "kavro_reader",
                "fault-" + std::to_string(kind) + "-" + std::to_string(nth) + (trd ? ".trd" : ".scl"), input);
          }
        }
      }
      // Each group of system calls failing with its first errno (EINTR where the group has it),
      // at the first call and at a later one, the later through page views; the group past the
      // last, a bare file system.
      for (std::uint8_t call = 0; call <= static_cast<std::uint8_t>(plat::SystemCall::kCount); ++call) {
        for (std::uint8_t nth : {0, 5}) {
          for (const bool trd : {false, true}) {
            Bytes input = ReaderInput(options[0], 0, trd ? trdImage : sclImage, trd, true);
            input[0] |= 0x80;
            const auto choice = static_cast<std::uint8_t>(0x80 | call | (nth != 0 ? 0x40 : 0));
            input.insert(input.begin() + fuzzing::kSettingsBytes + 4, {choice, 0, nth});
            Put(trd ? "pelmo_reader" : "kavro_reader",
                "system-" + std::to_string(call) + "-" + std::to_string(nth) + (trd ? ".trd" : ".scl"), input);
          }
        }
      }
    }
    ++n;
  }
  // A TRD image with a deleted file and a damaged slot, and one cut short.
  TrdBuilder odd;
  odd.Add(TrdosFile{.name = "live", .length = 10, .data = Filled(10, 1)});
  odd.AddDeleted(TrdosFile{.name = "gone", .length = 300, .data = Filled(300, 2)});
  odd.AddRawEntry(Bytes(16, 0));
  odd.Add(TrdosFile{.name = "last", .type = 'B', .start = 20, .length = 20, .data = Filled(20, 3)});
  Bytes image = odd.Build(32);
  for (std::size_t o = 0; o < options.size(); ++o) {
    Put("pelmo_reader", "deleted-options-" + std::to_string(o) + ".trd", ReaderInput(options[o], kScripts[o % 2], image, true, true));
  }
  image.resize(2304 + 100);
  Put("pelmo_reader", "truncated.trd", ReaderInput(options[0], 0, image, true, false));
}

void Samples(const std::string& folder, const std::vector<Settings>& options) {
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec)) {
    std::fprintf(stderr, "fuzz_seeds: no sample folder (%s); built seeds only\n", folder.c_str());
    return;
  }
  std::vector<fs::path> files;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (item.is_regular_file()) files.push_back(item.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    std::ifstream in(path, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string stem = "sample-" + path.filename().string();
    if (ext == ".scl" || ext == ".trd") {
      const std::string target = ext == ".scl" ? "kavro_reader" : "pelmo_reader";
      // The big images with two option sets only: they cost the most per run. Whole, for the
      // runs over the seeds; and in the compact form, whose catalogue and size stay whole within
      // the new inputs' length limit (scripts/fuzz.sh), the data beyond the first bytes being
      // filled in.
      const bool trd = ext == ".trd";
      for (std::size_t o = 0; o < 2; ++o) {
        Put(target, stem + "-options-" + std::to_string(o), ReaderInput(options[o], kScripts[o], bytes, trd, false));
        Put(target, stem + "-compact-options-" + std::to_string(o), ReaderInput(options[o], kScripts[o], bytes, trd, true, 8192));
      }
    } else if (ext.size() >= 2 && ext[1] == '$') {
      Bytes input = fuzzing::EncodeSettings(options[0]);
      input.push_back(2);  // RecogniseHobeta
      Put("names", stem, Join(input, bytes));
    }
  }
}

void Names(const std::vector<Settings>& options) {
  const Bytes defaults = fuzzing::EncodeSettings(options[0]);
  Settings extended;
  extended.ExtendedExtension = true;
  const Bytes withStart = fuzzing::EncodeSettings(extended);
  Settings noSeparator;
  std::memset(noSeparator.FileNameNumberingSeparator, 0, 9);
  const Bytes empty = fuzzing::EncodeSettings(noSeparator);
  const char* regular[] = {"000!   GAME.C", "0A!   GAME.C", "GAME.C[2]", "12!   X.C", "A#2FB#2AC.C",
                           "#01ELLO.C", "x.#20", "#0a.C", "noext", "a.b.c", "LONGFILENAME.TXT",
                           "game.$C", "dir/sub\\pic.Cab", "  GAME.C", "#", "x.C#4"};
  // The text conversions (mode 0xF0 on): bytes, 16-bit units and boxes, each with a buffer
  // that holds the result and one that does not; well-formed UTF-8 of every length, bytes of
  // no sequence (a lone continuation, overlong forms, a surrogate's encoding, beyond U+10FFFF,
  // cut short), and lone surrogates beside a pair and the escapes.
  const Bytes text = Text("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \x80\xFF \xC0\xAF \xE0\x80\x80 \xED\xA0\x80 \xF4\x90\x80\x80 \xE2\x82");
  const Bytes units = {'A', 0, 0xE9, 0, 0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE, 0xC1, 0xDC, 0x00, 0xD8, 'x', 0, 0x00, 0xDC,
                       0x7F, 0xDC, 0xFF, 0xDF, 0x3D, 0xD8};
  for (const std::uint8_t kind : {0, 1, 2, 3, 4}) {
    for (const std::uint8_t capacity : {200, 9, 1}) {
      const Bytes& body = kind % 3 == 1 ? units : text;
      Bytes input = Join(defaults, {0xF0, kind, capacity});
      Put("names", "text-" + std::to_string(kind) + "-" + std::to_string(capacity), Join(input, body));
    }
  }
  int n = 0;
  for (const char* name : regular) {
    for (const Bytes* prefix : {&defaults, &withStart}) {
      Bytes input = *prefix;
      input.push_back(0);
      Put("names", "host-name-" + std::to_string(n++), Join(input, Text(name)));
    }
  }
  Bytes beep = empty;
  beep.push_back(0);
  Put("names", "host-name-empty-separator", Join(beep, Text("BEEP.C")));
  const char* quorb[] = {"screen.3   1B00 4000 8000 0000 FF 00", "screen.3   06912 16384 32768 00000 255 000",
                         "boot.0   04D2 000A 04B0 0000 FF 00", "x.3 1B00 4000 8000 0000 FF",
                         "x.3   1B00 4000 8000 0000 FF 0;", "#63#6F#6E.68   0100 2121 8000 0000 FF 00[3]"};
  n = 0;
  for (const char* name : quorb) {
    Bytes input = defaults;
    input.push_back(1);
    Put("names", "quorb-name-" + std::to_string(n++), Join(input, Text(name)));
  }
  // Hobeta files: valid, wrong checksum, wrong size field, header only.
  TrdosFile game{.name = "GAME", .start = 16384, .length = 6912, .data = Filled(6912, 5)};
  Bytes valid = Hobeta(game);
  Bytes badSum = valid;
  badSum[15] ^= 1;
  Bytes badSize = valid;
  badSize[14] = 26;
  const std::uint16_t check = [&] {
    unsigned sum = 0;
    for (int i = 0; i < 15; ++i) sum += badSize[i];
    return static_cast<std::uint16_t>(sum * 257 + 105);
  }();
  badSize[15] = static_cast<std::uint8_t>(check);
  badSize[16] = static_cast<std::uint8_t>(check >> 8);
  const Bytes headerOnly = Hobeta(TrdosFile{.name = "EMPTY", .length = 0});
  n = 0;
  for (const Bytes* file : {&std::as_const(valid), &std::as_const(badSum), &std::as_const(badSize), &headerOnly}) {
    Bytes input = defaults;
    input.push_back(2);
    Put("names", "hobeta-" + std::to_string(n++), Join(input, *file));
  }
  // Round trips: the descriptors of the built archives under every option set.
  n = 0;
  for (const auto& files : FileSets()) {
    if (files.empty()) continue;
    for (std::size_t o = 0; o < options.size(); ++o) {
      Bytes scl = fuzzing::EncodeSettings(options[o]);
      scl.insert(scl.end(), {3, static_cast<std::uint8_t>(files.size())});
      Bytes trd = fuzzing::EncodeSettings(options[o]);
      trd.insert(trd.end(), {3, static_cast<std::uint8_t>(files.size() - 1)});
      for (const auto& f : files) {
        const Bytes d = testing_support::Descriptor(f);
        scl.insert(scl.end(), d.begin(), d.end());
        trd.insert(trd.end(), d.begin(), d.end());
        trd.insert(trd.end(), {0, 1});  // track 1, sector 0
      }
      const std::string name = "round-trip-" + std::to_string(n) + "-options-" + std::to_string(o);
      PutOne("names", name, scl);
      PutOne("pelmo_names", name, trd);
    }
    ++n;
  }
}

void SettingsFiles() {
  const char* files[] = {
      "",
      "[Kavro]\nQuorbCompatible=1\nFileNameNumbering=1\nFileNameNumberingSeparator=2D2020202000000000ED\n"
      "SmartLenDetect=0\nExtendedExtension=1\nDetectHobeta=0\nExtractHobeta=1\nShowDeletedFiles=1\n"
      "AutoJoinLargeFiles=0\nAutojoinedFilePrefix=2A0000000000000000 2A\n",
      "; comment\r\n[other]\r\nQuorbCompatible=1\r\n[ kavro ]\r\n  filenamenumbering = -7 \r\nDetectHobeta=\"0\"\r\n",
      "[Kavro]\nFileNameNumbering=4294967298\nFileNameNumberingSeparator=21202020000000000081\n[Kavro]\nSmartLenDetect=0",
      "[Kavro\nExtendedExtension\n=1\n[]\nAutojoinedFilePrefix=20200000000000000040",
      "[Pelmo]\nShowDeletedFiles=1\nFileNameNumbering=2\n\n[Kavro]\nShowDeletedFiles=0\nQuorbCompatible=1\n[Pelmo]\nAutoJoinLargeFiles=0\n",
  };
  int n = 0;
  for (const char* text : files) {
    for (std::uint8_t save : {0, 1}) {
      Bytes input = {save};
      const Bytes contents = Text(text);
      input.insert(input.end(), contents.begin(), contents.end());
      Put("settings_file", "settings-" + std::to_string(n) + (save ? "-saved" : ""), input);
      // The same files with the sections' names swapped, for Pelmo's reader.
      std::string swapped = text;
      for (std::size_t at = 0; (at = swapped.find("avro", at)) != std::string::npos; at += 4) {
        if (at > 0 && (swapped[at - 1] == 'K' || swapped[at - 1] == 'k')) swapped.replace(at - 1, 5, swapped[at - 1] == 'K' ? "Pelmo" : "pelmo");
      }
      Bytes other = {save};
      other.insert(other.end(), swapped.begin(), swapped.end());
      Put("pelmo_settings_file", "settings-" + std::to_string(n) + (save ? "-saved" : ""), other);
      Put("pelmo_settings_file", "settings-" + std::to_string(n) + "-kavro" + (save ? "-saved" : ""), input);
      Put("settings_file", "settings-" + std::to_string(n) + "-pelmo" + (save ? "-saved" : ""), other);
    }
    ++n;
  }
  // A save under each group of system calls failing (byte 0 bit 2, then the failure's bytes),
  // at its second call: the file's read makes the first open, read and close.
  for (std::uint8_t call = 0; call <= static_cast<std::uint8_t>(plat::SystemCall::kCount); ++call) {
    Bytes input = {5, static_cast<std::uint8_t>(0x80 | call), 0, 1};
    const Bytes contents = Text(files[1]);
    input.insert(input.end(), contents.begin(), contents.end());
    Put("settings_file", "save-system-" + std::to_string(call), input);
    Put("pelmo_settings_file", "save-system-" + std::to_string(call), input);
  }
  // The host's start-up (byte 0 bit 1): byte 1 chooses the module path (real, bare, in a folder
  // of a length byte 2 gives, or 100 longer), a settings file beside it (bit 2), the host's
  // record (bit 3: Double Commander's), its size (bits 4-5) and a trailing separator (bit 6);
  // the second settings file is the folder's.
  const std::uint8_t starts[][2] = {{0x00, 0}, {0x01, 0}, {0x02, 10}, {0x06, 10}, {0x0A, 10}, {0x1A, 10}, {0x2A, 10},
                                    {0x3A, 10}, {0x4A, 10}, {0x12, 10}, {0x32, 10}, {0x03, 120}, {0x0B, 200}};
  for (const auto& start : starts) {
    for (const char* product : {"settings_file", "pelmo_settings_file"}) {
      Bytes input = {2, start[0], start[1]};
      const Bytes contents = Text(std::string(product) == "settings_file" ? files[1] : files[5]);
      input.insert(input.end(), contents.begin(), contents.end());
      Put(product, "start-up-" + std::to_string(start[0]) + "-" + std::to_string(start[1]), input);
    }
  }
}

// Programs for the writer targets (the byte layout is in writers_fuzzer.cpp).
void Writers(const std::vector<Settings>& options) {
  // A plain file: kind 2, a name of `letters` letters (index bytes into the target's
  // alphabet), an extension form (0 none, 1 "B", 2 one character...), then its contents:
  // a size class (not a multiple of 4: a byte of size / 4 follows) and a fill byte.
  auto plain = [](Bytes& p, std::uint8_t letters, std::uint8_t extension, std::uint8_t quarterSize, std::uint8_t fill) {
    p.insert(p.end(), {2, static_cast<std::uint8_t>(letters - 1)});
    for (std::uint8_t i = 0; i < letters; ++i) p.push_back(static_cast<std::uint8_t>(i * 5));
    p.push_back(extension);
    for (int i = 0; i < extension % 5 - 1; ++i) p.push_back(static_cast<std::uint8_t>(2 + i));
    p.insert(p.end(), {1, quarterSize, fill});
  };
  auto hobeta = [](Bytes& p, std::uint8_t sectors, std::uint8_t damage) {
    p.insert(p.end(), {0, 3, 1, 2, 3, 4, 2, sectors, damage, 'G', 'A', 'M', 'E', ' ', ' ', ' ', ' ', 'C', 0, 0x40, 0x1B,
                       0x00, 7});
  };
  auto quorb = [](Bytes& p, std::uint8_t tape, bool exactLength) {
    p.insert(p.end(), {1, 4, 10, 11, 12, 13, 14, tape, 1, 100, 9, 0x00, 0x1B, static_cast<std::uint8_t>(exactLength),
                       0x0A, 0x00, 0x00, 0x1B});
  };
  std::vector<Bytes> programs;
  Bytes p = {0};  // no archive
  p.insert(p.end(), {0, 3});
  plain(p, 4, 1, 75, 0x85);  // a BASIC program with its autostart marker
  plain(p, 4, 2, 200, 7);
  hobeta(p, 27, 0);
  quorb(p, 1, true);  // tape type 0: the marker appended
  p.insert(p.end(), {1, 0x02, 0});  // delete the second
  p.insert(p.end(), {3, 0});        // pack the first back
  p.insert(p.end(), {2, 9, 3});     // ten small files
  p.insert(p.end(), {1, 0x05, 0x03});
  programs.push_back(p);
  p = {1, 20};  // an empty archive (TRD: 16 + 60 sectors)
  p.insert(p.end(), {6, 126, 1});   // 255 files: the SCL limit, beyond the TRD one
  p.insert(p.end(), {0, 0});
  plain(p, 3, 0, 1, 1);             // one more: beyond both
  p.insert(p.end(), {0, 1});
  hobeta(p, 3, 2);                  // a wrong size word
  hobeta(p, 3, 1);                  // a wrong checksum: an ordinary file
  programs.push_back(p);
  p = {0};
  p.insert(p.end(), {0, 1});
  plain(p, 12, 4, 0, 3);            // a 3-character extension
  p.push_back(0);                   // and a file at the largest size the size class gives
  p.insert(p.end(), {0, 0});
  p.insert(p.end(), {2, 0, 1, 0, 0, 0, 0xFF, 0x00, 0x01});
  // Items that are no file (operation bit 4): a folder's entry, a folder, a name of nothing.
  for (std::uint8_t odd = 0; odd < 3; ++odd) {
    p.insert(p.end(), {0x10, 0});
    plain(p, 3, 2, 9, odd);
    p.push_back(odd);
  }
  programs.push_back(p);
  // Names outside ASCII: a plain file of three characters whose second is one (a kind and a
  // value, see ForeignFrom): Latin-1, the rest of the BMP, a pair, a byte that is no UTF-8, and
  // lone surrogates, which must be refused; extraction under such names; on a new image (TRD:
  // of an 80-track two-sided disk's size) a repair after its disk type byte is lost, and a new
  // image over a file.
  auto foreign = [](Bytes& p, std::uint8_t kind, std::uint16_t value) {
    p.insert(p.end(), {2, 2, 0, 0xD8, kind, static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                       10, 2, 1, 1, 30, 5});
  };
  p = {0};
  p.insert(p.end(), {0, 3});
  foreign(p, 0, 0x69);
  foreign(p, 1, 0x320);
  foreign(p, 3, 0x1F60);
  foreign(p, 4, 0x41);
  p.insert(p.end(), {0, 0});
  foreign(p, 5, 0x101);  // a high surrogate alone
  p.insert(p.end(), {0, 1});
  foreign(p, 2, 0x1FFD);  // U+FFFD itself, a name like the one a lone surrogate would name
  foreign(p, 5, 0x100);   // a low surrogate alone
  p.insert(p.end(), {0x23, 0, 2, 0x34, 0x12});  // extracted under a name outside ASCII, packed back
  p.insert(p.end(), {0x23, 1, 5, 0x01, 0x00});  // extraction under a lone surrogate
  p.insert(p.end(), {0x13, 0x85, 0x00, 0});     // repair, the disk type lost
  p.insert(p.end(), {0x13, 0x23, 4, 'N', 'E', 'W', '1'});  // a new image over a file
  programs.push_back(p);
  // Raw starting archives: cut short under 13 bytes, and signed with a right sum over a
  // catalogue that the bytes do not hold.
  p = {6, 5, 0, 'S', 'I', 'N', 'C', 'L'};
  p.insert(p.end(), {0, 0});
  plain(p, 3, 2, 9, 1);
  p.insert(p.end(), {1, 0xFF, 0});
  programs.push_back(p);
  p = {30, 30, 0, 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 1, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'C', 0, 0, 1, 0, 9, 0, 0, 0, 0, 0, 0, 0};
  p.insert(p.end(), {1, 0xFF, 0});
  p.insert(p.end(), {0x13, 0, 0});
  programs.push_back(p);
  // The archive's path is a folder (start bit 5): packing, deleting and the image tools refuse it.
  p = {0x20};
  p.insert(p.end(), {0, 0});
  plain(p, 3, 2, 9, 1);
  p.insert(p.end(), {1, 0xFF, 1});
  p.insert(p.end(), {2, 3, 1});
  p.insert(p.end(), {0x13, 0, 0, 0x13, 1, 0});
  programs.push_back(p);
  // wcxhost's whole-file conversion (operation 3 with bit 6): to a new file, over a file, and
  // over it with kWholeReplace; then once more after a deletion.
  p = {0};
  p.insert(p.end(), {0, 3});
  plain(p, 4, 1, 75, 0x85);
  plain(p, 4, 2, 200, 7);
  hobeta(p, 27, 0);
  plain(p, 12, 4, 0, 3);
  p.insert(p.end(), {0x43, 0, 0x43, 1, 0x43, 3, 0x43, 7});  // the last over a folder
  p.insert(p.end(), {0x20, 0});  // the sources' folder named without its separator
  plain(p, 5, 2, 20, 9);
  p.insert(p.end(), {1, 0x02, 0, 0x43, 0});
  programs.push_back(p);
  for (std::size_t i = 0; i < programs.size(); ++i) {
    for (std::size_t o = 0; o < options.size(); ++o) {
      const Bytes input = Join(fuzzing::EncodeSettings(options[o]), programs[i]);
      const std::string name = "program-" + std::to_string(i) + "-options-" + std::to_string(o);
      Put("kavro_writers", name, input);
      Put("pelmo_writers", name, input);
    }
  }
  // Programs on the built archives in compact form: sound, with a wrong sum, with deleted
  // and never-used slots.
  Bytes steps = {0, 0};
  plain(steps, 5, 3, 10, 2);
  steps.insert(steps.end(), {1, 0x03, 0x02, 3, 1});
  // The image tools (operation 3 with bit 4, a choice, a label): check, compaction, a new
  // label, repair, and a new 80-track two-sided image.
  steps.insert(steps.end(), {0x13, 0, 0, 0x13, 2, 0, 0x13, 3, 5, 'D', 'I', 'S', 'K', '1', 0x13, 1, 0, 0x13, 77, 0});
  // An empty image of a 40-track one-sided disk's size: a repair after its disk type byte is
  // lost, and its label of 8 characters read into 8 units (E_SMALL_BUF) and into 16.
  Bytes trd40 = {1, 208, 0x13, 0x85, 0x00, 0, 0x13, 3, 8, 'L', 'A', 'B', 'E', 'L', '4', '0', 'S', 0x13, 0x82, 0, 0x13, 4, 0};
  Put("pelmo_writers", "repair-40-tracks", Join(fuzzing::EncodeSettings(options[0]), trd40));
  int n = 0;
  std::set<std::string> withMetadata;
  auto onArchive = [&](const std::string& target, const Bytes& image, bool trd) {
    const Bytes form = fuzzing::CompactForm(trd, image, 4096);
    if (form.empty()) return;
    for (std::size_t o = 0; o < options.size(); ++o) {
      Bytes input = fuzzing::EncodeSettings(options[o]);
      input.insert(input.end(), {2, static_cast<std::uint8_t>(form.size()), static_cast<std::uint8_t>(form.size() >> 8)});
      input.insert(input.end(), form.begin(), form.end());
      input.insert(input.end(), steps.begin(), steps.end());
      Put(target, "on-archive-" + std::to_string(n) + "-options-" + std::to_string(o), input);
    }
    if (withMetadata.insert(target).second) {
      // The first archive of each target with an attribute and an ACL a user set (start byte
      // bits 6 and 7), and a pack under each group of system calls failing at its second call
      // (the group past the last: a bare file system refusing owners and modes with EPERM).
      for (std::uint8_t call = 0; call <= static_cast<std::uint8_t>(plat::SystemCall::kCount) + 1; ++call) {
        Bytes input = fuzzing::EncodeSettings(options[0]);
        input.insert(input.end(), {0xC2, static_cast<std::uint8_t>(form.size()), static_cast<std::uint8_t>(form.size() >> 8)});
        input.insert(input.end(), form.begin(), form.end());
        if (call <= static_cast<std::uint8_t>(plat::SystemCall::kCount)) {
          input.insert(input.end(), {0x08, static_cast<std::uint8_t>(0x80 | call), 1, 1, 0});
          plain(input, 5, 3, 10, 2);
        }
        input.insert(input.end(), steps.begin(), steps.end());
        Put(target, "metadata-system-" + std::to_string(call), input);
      }
    }
    ++n;
  };
  for (const auto& files : FileSets()) {
    SclBuilder scl;
    TrdBuilder trd;
    for (const auto& f : files) {
      scl.Add(f);
      trd.Add(f);
    }
    Bytes sclImage = scl.Build();
    onArchive("kavro_writers", sclImage, false);
    sclImage.back() ^= 1;
    onArchive("kavro_writers", sclImage, false);
    onArchive("pelmo_writers", trd.Build(160), true);
  }
  TrdBuilder odd;
  odd.Add(TrdosFile{.name = "live", .length = 10, .data = Filled(10, 1)});
  odd.AddDeleted(TrdosFile{.name = "gone", .length = 300, .data = Filled(300, 2)});
  odd.Add(TrdosFile{.name = "last", .type = 'B', .start = 20, .length = 20, .data = Filled(20, 3)});
  onArchive("pelmo_writers", odd.Build(64), true);
  odd.AddRawEntry(Bytes(16, 0));
  odd.Add(TrdosFile{.name = "after", .length = 10, .data = Filled(10, 4)});
  onArchive("pelmo_writers", odd.Build(64), true);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fuzz_seeds OUTPUT_FOLDER [SAMPLES_FOLDER]\n");
    return 2;
  }
  g_out = argv[1];
  const std::string samples = argc > 2 ? argv[2] : WCX_SAMPLES_DIR;
  const std::vector<Settings> options = OptionSets();
  Archives(options);
  Samples(samples, options);
  Names(options);
  SettingsFiles();
  Writers(options);
  std::printf("fuzz_seeds: %d seeds in %s\n", g_written, g_out.c_str());
  return 0;
}
