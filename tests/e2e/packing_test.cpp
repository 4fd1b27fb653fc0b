// Packing through the built plug-ins and wcxhost: round trips of every sample entry in the three
// forms a host file can take, wcxhost pack, and archives killed half-way through a pack.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"
#include "platform/host_process.h"

namespace {
namespace WCX_UNITY_ID {

using namespace e2e;
namespace fs = std::filesystem;

using testing_support::SampleFiles;

// Clamps to the image: it returns fewer than count bytes when the image ends first, and none when
// from is at or past the end. A 300-byte image sliced from 256 for 256 bytes gives 44. A short
// result then fails the comparison instead of reading out of range.
Bytes Slice(const Bytes& image, std::size_t from, std::size_t count) {
  if (from >= image.size()) return {};
  return Bytes(image.begin() + static_cast<std::ptrdiff_t>(from),
               image.begin() + static_cast<std::ptrdiff_t>(std::min(image.size(), from + count)));
}

// The files in the order a listing shows them without joined files and deleted entries.
std::vector<Stored> StoredFiles(const Bytes& image, bool scl) { return scl ? SclFiles(image) : TrdFiles(image); }

// The settings are the lines handed to the plug-in's copy; hobeta decides how many bytes RoundTrip
// may compare afterwards.
struct Form {
  const char* name;
  std::vector<std::string> settings;
  bool hobeta;  // the host file holds whole sectors behind a 17-byte header
};

// Plain files carry start and length in their creation time. With DetectHobeta on, a plain
// file of type "$" would be named "name.$" and read as a Hobeta name, so plain files go back in
// with it off; the other two forms are packed under the default settings.
const Form kForms[] = {
    {"plain", {"AutoJoinLargeFiles=0", "DetectHobeta=0"}, false},
    {"hobeta", {"AutoJoinLargeFiles=0", "ExtractHobeta=1"}, true},
    {"quorb", {"AutoJoinLargeFiles=0", "QuorbCompatible=1"}, false},
};

// Calls the plug-in as a host would: one folder, and names relative to it. A missing export gives
// -1, which the caller's check for 0 turns into a failure.
int PackWith(const Plugin& plugin, const std::string& archive, const std::string& folder,
             const std::vector<std::string>& names, int flags = 0) {
  auto pack = reinterpret_cast<PackFilesWProc>(plugin.Symbol("PackFilesW"));
  if (pack == nullptr) return -1;
  std::u16string packed = HostText(archive);
  // The separator has to end the folder, since the names in the list carry none of their own.
  std::u16string source = HostText(folder) + (kWindows ? u"\\" : u"/");
  std::u16string list;
  for (const std::string& name : names) {
    list += plat::Utf8ToUtf16(name);
    list += u'\0';
  }
  // Each name ends in a zero and the list in one more, so "a" and "b" become a, 0, b, 0, 0.
  // Without the last zero the reader of the list would run past its end.
  list += u'\0';
  return pack(packed.data(), nullptr, source.data(), list.data(), flags);
}

// Extracts each sample, packs what came out into new archives and compares entry by entry. It
// returns void because the ASSERT and SKIP macros leave by a plain return, which ends only this
// function; the tests below therefore call it as their whole body.
void RoundTrip(const std::string& extension, const std::string& product) {
  if (!testing_support::SamplesPresent()) GTEST_SKIP() << "no sample folder at " << testing_support::SamplesDir();
  const bool scl = extension == ".scl";
  int checked = 0;
  int rebuilt = 0;
  for (const Form& form : kForms) {
    if (std::string(form.name) == "plain") {
      TempDir probe;
      if (!CreationTimesKept(probe)) {
        std::printf("  plain files skipped: this file system keeps no creation time that can be set\n");
        continue;
      }
    }
    PluginCopy plugin(product, form.settings);
    ASSERT_TRUE(plugin->ok()) << plugin->error();
    for (const std::string& sample : SampleFiles(extension)) {
      SCOPED_TRACE(sample + ", " + form.name);
      TempDir out;
      const Bytes original = testing_support::ReadFile(sample);
      const std::vector<Stored> files = StoredFiles(original, scl);
      int openResult = -1;
      const std::vector<Processed> extracted = ProcessAll(*plugin, sample, &out.path(), &openResult);
      ASSERT_EQ(openResult, 0);
      // From here on one index i means the same entry in extracted and in files. That holds only
      // with AutoJoinLargeFiles=0, as joined files would add entries that have no descriptor of
      // their own.
      ASSERT_EQ(extracted.size(), files.size());

      // Entries whose data lie outside the image cannot be extracted and are not packed.
      std::vector<std::size_t> kept;
      for (std::size_t i = 0; i < extracted.size(); ++i) {
        if (extracted[i].code == 0) kept.push_back(i);
      }
      // A new image has room for 2544 sectors and 128 entries.
      std::vector<std::vector<std::size_t>> chunks(1);
      unsigned sectors = 0;
      for (std::size_t i : kept) {
        // Byte 13 of a descriptor is the entry's length in sectors, from 0 to 255.
        const unsigned s = files[i].descriptor[13];
        // The room is checked before the entry is added, so a chunk stays within both limits. Nine
        // files of 255 sectors make 2295; a tenth would make 2550, so it opens the next image. SCL
        // entries all stay in the first chunk, which the whole-archive comparison below relies on.
        if (!scl && (chunks.back().size() == 128 || sectors + s > 2544)) {
          chunks.emplace_back();
          sectors = 0;
        }
        chunks.back().push_back(i);
        sectors += s;
      }
      for (std::size_t c = 0; c < chunks.size(); ++c) {
        std::vector<std::string> names;
        for (std::size_t i : chunks[c]) names.push_back(extracted[i].name);
        const std::string archive = out.File("packed" + std::to_string(c) + extension);
        // The names go in chunk order, and the comparison below expects the packed entries in that
        // same order.
        ASSERT_EQ(PackWith(*plugin, archive, out.path(), names), 0);
        const std::vector<Stored> packed = StoredFiles(testing_support::ReadFile(archive), scl);
        ASSERT_EQ(packed.size(), chunks[c].size());
        for (std::size_t j = 0; j < packed.size(); ++j) {
          // j counts within this archive, i is the place in the sample.
          const std::size_t i = chunks[c][j];
          SCOPED_TRACE(extracted[i].name);
          EXPECT_EQ(Hex(packed[j].descriptor), Hex(files[i].descriptor));
          // A Hobeta file brings back the unused tail of the last sector, the other forms only the
          // bytes of the file. For 300 bytes in two sectors that is 512 bytes to compare against
          // 300; the tail is left out where the host file did not carry it.
          const std::size_t length = form.hobeta ? 256u * files[i].descriptor[13] : extracted[i].size;
          EXPECT_EQ(Slice(packed[j].sectors, 0, length), Slice(files[i].sectors, 0, length));
          ++checked;
        }
      }
      // The same bytes can be expected only if no entry was left out and the sector tails came
      // along.
      if (scl && form.hobeta && kept.size() == files.size()) {
        EXPECT_EQ(testing_support::ReadFile(out.File("packed0.scl")), original)
            << "an SCL archive rebuilt through Hobeta files is the same archive";
        ++rebuilt;
      }
    }
  }
  std::printf("  %d entries came back; %d archives rebuilt byte for byte through Hobeta files\n", checked, rebuilt);
  // Guards against a run in which each form was skipped or no sample was found, which would
  // otherwise pass without checking anything.
  EXPECT_GT(checked, 0);
  if (scl) {
    EXPECT_GT(rebuilt, 0);
  }
}

TEST(PackingRoundTrip, SclSamples) { RoundTrip(".scl", "Kavro"); }
TEST(PackingRoundTrip, TrdSamples) { RoundTrip(".trd", "Pelmo"); }

// --- wcxhost pack -----------------------------------------------------------------------------

TEST(WcxhostPack, PacksNewAndExistingArchivesAndMovesTheSources) {
  TempDir dir;
  testing_support::WriteFile(dir.File("GAME.C"), Bytes(6912, 7));
  testing_support::WriteFile(dir.File("notes.T"), Bytes(300, 1));
  const std::string archive = dir.File("new.scl");
  // The first pack makes the archive, the second adds to it, so the listing must show GAME.C in
  // slot 0 and notes.T in slot 1. Only the second run has --move, so only notes.T may disappear.
  HostRun run = RunHost({"pack", archive, dir.File("GAME.C")});
  ASSERT_EQ(run.code, 0) << run.err;
  run = RunHost({"pack", "--move", archive, dir.File("notes.T")});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_FALSE(testing_support::FileExists(dir.File("notes.T")));
  EXPECT_TRUE(testing_support::FileExists(dir.File("GAME.C")));
  run = RunHost({"list", archive});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(ListedEntries(run.out), (std::vector<Entry>{{"000!   GAME.C", 6912}, {"001!   notes.T", 300}}));

  const std::string image = dir.File("new.trd");
  run = RunHost({"pack", image, dir.File("GAME.C")});
  ASSERT_EQ(run.code, 0) << run.err;
  // 655360 bytes are 2560 sectors of 256, although GAME.C fills only 27: a new image is made at
  // full size.
  EXPECT_EQ(fs::file_size(image), 655360u);
}

TEST(WcxhostPack, ReportsTheBoxAndTheCodeOfAFailure) {
  TempDir dir;
  testing_support::WriteFile(dir.File("big.C"), Bytes(65281, 7));
  // Without "Extra-large (>65280 bytes) files support", which would pack the file as a chain.
  const PluginCopy kavro("Kavro", {"AutoJoinLargeFiles=0"});
  const HostRun run = RunHost({"--plugin", kavro.dir().File(PluginFileName("Kavro")), "pack", "--move",
                               dir.File("a.scl"), dir.File("big.C")});
  EXPECT_EQ(run.code, E_NOT_SUPPORTED);
  EXPECT_TRUE(Contains(run.err, "Kavro error: Cannot pack files larger than 65280 bytes."));
  EXPECT_FALSE(testing_support::FileExists(dir.File("a.scl")));
  EXPECT_TRUE(testing_support::FileExists(dir.File("big.C")));
}

// --- killed half-way ------------------------------------------------------------------------

#if !defined(_WIN32)

struct KillTally {
  // Each trial adds one to either old or completed; strayTemps is counted apart from them and may
  // go with either result.
  int old = 0;
  int completed = 0;
  int strayTemps = 0;
};

// Copies the old archive in, starts wcxhost pack and kills it after the given delay.
KillTally KillTrials(const std::string& name, const Bytes& old, int trials) {
  // The first pack runs undisturbed and gives both the reference bytes and the time scale for the
  // kills. The later packs are compared with that reference, so packing the same input must give
  // the same bytes. The checks are EXPECT because a function that returns a value cannot use
  // ASSERT.
  TempDir dir;
  KillTally tally;
  testing_support::WriteFile(dir.File("new.C"), Bytes(30000, 0x5A));
  const std::string archive = dir.File(name);
  const std::vector<std::string> args = {BuiltHost(), "pack", archive, dir.File("new.C")};

  // One run to the end: the completed archive and how long a pack takes.
  testing_support::WriteFile(archive, old);
  const auto start = std::chrono::steady_clock::now();
  const long first = plat::StartProcess(args, dir.File("out.txt"), dir.File("err.txt"));
  EXPECT_EQ(plat::WaitProcess(first), 0) << ReadText(dir.File("err.txt"));
  const auto full = std::chrono::steady_clock::now() - start;
  const Bytes completed = testing_support::ReadFile(archive);
  // If both were equal, the trials could not tell an old archive from a completed one.
  EXPECT_NE(completed, old);

  // With 52 trials the divisor is 52 - 5 = 47, so the delays run from 1/47 of a full pack to
  // 52/47, about a tenth beyond its end.
  for (int t = 0; t < trials; ++t) {
    testing_support::WriteFile(archive, old);
    // Spread over the whole run and a little beyond, so that both ends are met as well.
    const auto delay = full * (t + 1) / (trials - trials / 10);
    const long process = plat::StartProcess(args, dir.File("out.txt"), dir.File("err.txt"));
    EXPECT_GE(process, 0);
    std::this_thread::sleep_for(delay);
    plat::KillProcess(process);
    const Bytes now = testing_support::ReadFile(archive);
    if (now == old) {
      ++tally.old;
    } else {
      EXPECT_EQ(now, completed) << "trial " << t << ": the archive is neither the old nor the new one";
      ++tally.completed;
    }
    // A killed pack may leave its temporary file; the archive is never harmed by it.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      const std::string file = entry.path().filename().string();
      // The length test comes first, so that size() - 5 cannot wrap around for a short name.
      if (file.size() > 5 && file.compare(file.size() - 5, 5, ".temp") == 0) {
        ++tally.strayTemps;
        // Removed so that the next trial counts only what its own kill leaves.
        fs::remove(entry.path());
      }
    }
  }
  std::printf("  %s: %d trials, %d old, %d completed, %d temporary files left by a kill; a full pack took %lld ms\n",
              name.c_str(), trials, tally.old, tally.completed, tally.strayTemps,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(full).count()));
  return tally;
}

TEST(PackingKilled, LargeSclIsOldOrNewAfterSigkill) {
  if (WCX_BITS == 32) GTEST_SKIP() << "the 32-bit wcxhost runs only under qemu on these machines";
  testing_support::SclBuilder b;
  for (int i = 0; i < 64; ++i) {
    b.Add({.name = "part" + std::to_string(i), .length = 65280, .data = Bytes(65280, static_cast<std::uint8_t>(i))});
  }
  const KillTally tally = KillTrials("big.scl", b.Build(), 52);
  EXPECT_EQ(tally.old + tally.completed, 52);
}

TEST(PackingKilled, LargeTrdIsOldOrNewAfterSigkill) {
  if (WCX_BITS == 32) GTEST_SKIP() << "the 32-bit wcxhost runs only under qemu on these machines";
  testing_support::TrdBuilder b;
  for (int i = 0; i < 14; ++i) {
    b.Add({.name = "part" + std::to_string(i), .length = 65280, .data = Bytes(65280, static_cast<std::uint8_t>(i))});
  }
  // A 1 MiB image of a disk type TR-DOS does not know: only the file bounds its data.
  Bytes image = b.Build(4096);
  image[0x8E3] = 0;
  const KillTally tally = KillTrials("big.trd", image, 60);
  EXPECT_EQ(tally.old + tally.completed, 60);
}

#endif

}  // namespace WCX_UNITY_ID
}  // namespace
