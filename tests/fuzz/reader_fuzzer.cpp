// The read side as a host drives it: the input (after its settings prefix and a four-byte
// session script) stands for an archive in the compact form of archive_model.cpp (or is one,
// byte for byte), which is opened through the plug-in's exported functions, listed, tested
// and processed entry by entry. Built once with Kavro's code (SCL) and once with Pelmo's (TRD).
//
// Besides "no crash, no read outside the file", everything must be what the archive is, as
// archive_model.cpp works it out from the bytes alone: the open result; the entries and their
// listed sizes; every test's verdict (with Kavro's checksum, which a sound archive passes and
// any other fails); the bytes of every extracted file, which are the image's bytes at the
// entry's place (after the Hobeta header); no file left by a failed extraction; and the same
// names in every pass. The script mixes skips, tests and extractions in one session, two bits
// an entry (0 extract, 1 test, 2 skip, 3 extract), so the checksum is met after skipped and
// extracted entries too. With bit 7 of the options byte, an OS failure is armed instead
// (fuzz/walk.h, FaultedWalk), and the bytes after the script choose it (fuzz_support.h,
// Failure); an interrupted call that the code retries runs the whole walk under it instead, held
// to every answer as without it. With bit 7 of the
// second options byte (the numbering is its value mod 3), the archive lies in a folder whose
// name is outside ASCII.
#include <filesystem>
#include <string>
#include <system_error>

#include "fuzz/archive_model.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/walk.h"
#include "settings/settings.h"

namespace {

using namespace fuzzing;

#if defined(WCX_FUZZ_PELMO)
constexpr bool kTrd = true;
#else
constexpr bool kTrd = false;
#endif

// A folder whose name is outside ASCII (two-, three- and four-byte UTF-8, a surrogate pair in
// UTF-16), for the archive when bit 7 of the second options byte is set.
const std::string kFolder = "/\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80";
const std::u16string kWideFolder = u"/\u00E4\u20AC\U0001F600";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SilenceBoxes();
  std::error_code ec;
  std::filesystem::create_directories(ScratchDir() + kFolder, ec);
  if (ec) Broken("scratch", ScratchDir() + kFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kSettingsBytes + 4) return 0;
  const Settings settings = DecodeSettings(data);
  SetSettings(settings, false);
  Cursor in(data + kSettingsBytes, size - kSettingsBytes);
  std::uint32_t script = 0;
  for (int i = 0; i < 4; ++i) script |= std::uint32_t{in.Byte()} << (8 * i);
  // Bit 7 of the options byte: an OS failure armed, its kind and call in the next two bytes.
  const bool faulted = (data[0] & 0x80) != 0;
  const Failure failure = faulted ? ReadFailure(in) : Failure{};
  static Bytes image;  // its block kept from input to input
  ExpandArchive(kTrd, in, image);
  const bool wide = (data[1] & 0x80) != 0;
  const std::string archive = wide ? ScratchDir() + kFolder + "/" + WCX_FUZZ_ARCHIVE_NAME : ScratchFile(WCX_FUZZ_ARCHIVE_NAME);
  const std::u16string wideArchive =
      wide ? Wide(ScratchDir()) + kWideFolder + u"/" + Wide(WCX_FUZZ_ARCHIVE_NAME) : Wide(archive);
  WriteWhole(archive, image.data(), image.size());
  if (faulted && failure.Harmless()) {
    // An interrupted call that is retried changes nothing: the walk holds to every answer.
    Arm(failure);
    (void)WalkArchive(kTrd, wideArchive, image, settings, script);
    plat::ClearFaults();
  } else if (faulted) {
    FaultedWalk(kTrd, wideArchive, image, settings, failure);
  } else {
    (void)WalkArchive(kTrd, wideArchive, image, settings, script);
  }
  Remove(archive);
  return 0;
}
