// The image tools' private exports driven in-process as wcxhost drives them, and their fault
// sweep: every fallible OS call of a successful change, failed in turn on a fresh copy of the
// same image, must leave the old image byte for byte (none, for a new one) or the complete new
// one, and no temporary file beside it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/box_watch.h"
#include "common/pack_sweep.h"
#include "common/pack_util.h"
#include "frame/exports.h"

namespace testing_support {

// Both strings are copied out of the callback's pointers, so a finding stays readable after the
// check has returned.
struct CheckFinding {
  std::string code;
  std::string text;
};

// The context must be the vector that CheckArchive hands over, since the cast back from void*
// checks nothing.
inline void WCX_CALL CollectFinding(void* context, const char* code, const char* text) {
  static_cast<std::vector<CheckFinding>*>(context)->push_back({code, text});
}

// Returns the export's own code, while the findings arrive through the callback. They are
// appended, so a vector used for a second check still holds those of the first.
inline int CheckArchive(const std::string& archive, std::vector<CheckFinding>* findings) {
  std::u16string path = HostPath(archive);
  BoxWatch watch;
  return PrivateCheckArchiveW(path.data(), CollectFinding, findings);
}

using ChangeOutcome = PackOutcome;

// The watch is set up before the call and emptied after it, so the outcome pairs the returned code
// with the boxes captured, in the order Take gives them.
template <class Call>
ChangeOutcome WatchBoxes(Call call) {
  ChangeOutcome outcome;
  BoxWatch watch;
  outcome.code = call();
  for (const plat::CapturedBox& box : watch.Take()) outcome.boxes.push_back(box.text);
  return outcome;
}

// Takes an export whose only argument is the path. The path is copied into a local string because
// the export wants a pointer to writable characters.
inline ChangeOutcome ChangeImage(int(WCX_CALL* change)(WcxChar*), const std::string& image) {
  std::u16string path = HostPath(image);
  return WatchBoxes([&] { return change(path.data()); });
}

// An empty label still passes a pointer to an empty string, which differs from the null that
// ReadLabel passes.
inline ChangeOutcome SetLabel(const std::string& image, std::u16string label) {
  std::u16string path = HostPath(image);
  char16_t shown[16] = {};
  return WatchBoxes([&] { return PrivateImageLabelW(path.data(), label.data(), shown, 16); });
}

// With null for the new label, the call only fills the buffer. That starts zeroed, so if nothing
// is written the result is an empty string.
inline std::u16string ReadLabel(const std::string& image) {
  std::u16string path = HostPath(image);
  char16_t shown[16] = {};
  const ChangeOutcome out = WatchBoxes([&] { return PrivateImageLabelW(path.data(), nullptr, shown, 16); });
  EXPECT_EQ(out.code, 0);
  return shown;
}

// A null label and an empty one stay distinct: text is empty in both cases, but null goes on to
// the export as null.
inline ChangeOutcome CreateImage(const std::string& image, int tracks, int sides, const char16_t* label) {
  std::u16string path = HostPath(image);
  std::u16string text = label != nullptr ? label : u"";
  return WatchBoxes([&] { return PrivateCreateImageW(path.data(), tracks, sides, label ? text.data() : nullptr); });
}

// Both functions run once or more per sweep and must give the same result each time, because every
// faulted run is compared with the bytes of one successful run.
struct ChangeSweepCase {
  const char* name;
  std::function<Bytes()> image;  // the old image; null for a tool that creates one
  std::function<ChangeOutcome(const std::string& image)> change;
};

// A clean run first counts the calls of each kind and keeps the finished image. Then each counted
// call fails in a folder of its own, and the result is sorted into absorbed, untouched or after
// commit.
inline void RunChangeSweep(const ChangeSweepCase& c, const char* cannotModify) {
  const std::string name = "disk.trd";
  std::vector<SweepTally> tallies(SweepKinds().size());
  Bytes completed;
  {
    TempDir dir;
    if (c.image) WriteFile(dir.File(name), c.image());
    plat::ResetFaultCalls();
    const ChangeOutcome out = c.change(dir.File(name));
    for (std::size_t k = 0; k < SweepKinds().size(); ++k) tallies[k].calls = plat::FaultCalls(SweepKinds()[k].kind);
    ASSERT_EQ(out.code, 0);
    completed = ReadFile(dir.File(name));
    // If old and new were equal, the sweep could not tell an untouched image from a completed one.
    ASSERT_NE(c.image ? c.image() : Bytes(), completed) << "the successful run changes nothing";
  }
  for (std::size_t k = 0; k < SweepKinds().size(); ++k) {
    const SweepKind& kind = SweepKinds()[k];
    // Calls are numbered from 1, so a count of 3 gives three runs, failing call 1, then 2, then 3.
    for (std::uint32_t nth = 1; nth <= tallies[k].calls; ++nth) {
      SCOPED_TRACE(testing::Message() << kind.name << " call " << nth << " of " << tallies[k].calls);
      TempDir dir;
      const std::string image = dir.File(name);
      if (c.image) WriteFile(image, c.image());
      const std::vector<std::string> namesBefore = FolderNames(dir.path());
      const Bytes before = c.image ? ReadFile(image) : Bytes();
      plat::InjectFault(kind.kind, nth);
      const ChangeOutcome out = c.change(image);
      plat::ClearFaults();
      const bool there = FileExists(image);
      const Bytes after = there ? ReadFile(image) : Bytes();
      std::vector<std::string> expectedNames = namesBefore;
      // Success despite the fault means the step was retried or its failure ignored, so the image
      // must be complete and no box shown.
      if (out.code == 0) {
        ++tallies[k].absorbed;
        EXPECT_EQ(after, completed);
        EXPECT_TRUE(out.boxes.empty());
        continue;
      }
      // Existence is compared as well as bytes: an empty file left by a failed creation would
      // equal the empty before, yet it is not untouched.
      if (there == static_cast<bool>(c.image) && after == before) {
        ++tallies[k].untouched;
        EXPECT_EQ(FolderNames(dir.path()), namesBefore) << "a temporary file stayed behind";
        EXPECT_EQ(kind.codes.count(out.code), 1u) << "code " << out.code;
        if (out.code == E_NO_MEMORY) {
          EXPECT_EQ(out.boxes, std::vector<std::string>{"Not enough memory"});
        }
        if (out.code == E_BAD_ARCHIVE) {
          EXPECT_TRUE(EndsWith(out.boxes, cannotModify));
        }
        continue;
      }
      // Only the folder sync that makes the rename durable fails after the replacement.
      ++tallies[k].afterCommit;
      EXPECT_EQ(kind.kind, plat::Fault::kFileFlush);
      EXPECT_EQ(out.code, E_EWRITE);
      EXPECT_EQ(after, completed);
      EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{name});
    }
  }
  // Each faulted run adds to exactly one of the last three columns, so in a finished sweep they
  // sum to calls.
  std::printf("  %-12s %6s %10s %9s %12s\n", "kind", "calls", "untouched", "absorbed", "afterCommit");
  for (std::size_t k = 0; k < SweepKinds().size(); ++k) {
    std::printf("  %-12s %6u %10u %9u %12u\n", SweepKinds()[k].name, tallies[k].calls, tallies[k].untouched,
                tallies[k].absorbed, tallies[k].afterCommit);
  }
  std::fflush(stdout);
}

}  // namespace testing_support
