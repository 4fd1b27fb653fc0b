// The tools beyond the WCX interface that wcxhost offers through private exports of the
// plug-ins (check, repair, compact, label, create): what the frame shares, and the container
// functions each product's folder defines. A product without an image tool answers
// E_NOT_SUPPORTED; the formats are read and written only here and in scl/ and trd/.
#pragma once

#include <cstdint>

#include "frame/result.h"
#include "frame/wcx.h"
#include "platform/platform.h"
#include "support/conversions.h"
#include "support/string.h"

class DiskFile;
struct ArchiveSession;

// Receives the check's findings: a stable code ("TRD-FIRST-FREE") and a text that names the
// positions involved.
class CheckReport {
 public:
  using Sink = void(WCX_CALL*)(void* context, const char* code, const char* text);
  CheckReport(Sink sink, void* context) : sink_(sink), context_(context) {}
  void Add(const char* code, const char* text) {
    ++count_;
    if (sink_ != nullptr) sink_(context_, code, text);
  }
  std::uint32_t Count() const { return count_; }

 private:
  Sink sink_;
  void* context_;
  std::uint32_t count_ = 0;
};

// A finding's text, built in a fixed buffer.
class FindingText {
 public:
  FindingText() : builder_(buffer_, sizeof buffer_) {}
  FindingText& operator<<(const char* text) {
    builder_ << text;
    return *this;
  }
  FindingText& operator<<(std::uint32_t value) {
    char digits[kDecimalCapacity];
    FormatDecimal(value, digits);
    builder_ << digits;
    return *this;
  }
  // A byte as 0x and two hexadecimal digits.
  FindingText& Hex(std::uint8_t value) {
    const char digits[] = "0123456789ABCDEF";
    const char text[] = {'0', 'x', digits[value >> 4], digits[value & 15], 0};
    builder_ << text;
    return *this;
  }
  FindingText& Hex32(std::uint32_t value) {
    const char digits[] = "0123456789ABCDEF";
    char text[11] = {'0', 'x'};
    for (int i = 0; i < 8; ++i) text[2 + i] = digits[(value >> (28 - 4 * i)) & 15];
    text[10] = 0;
    builder_ << text;
    return *this;
  }
  // An 8-byte TR-DOS name in double quotes, bytes outside printable ASCII as #XX.
  FindingText& Name(const std::uint8_t* name);
  const char* CStr() const { return buffer_; }

 private:
  char buffer_[240];
  TextBuilder builder_;
};

// Reports every inconsistency of the archive's bytes (image, size bytes, all of the file). image
// is null for a file too large to be read, larger than any archive of either kind.
void CheckContainer(const std::uint8_t* image, std::uint64_t size, CheckReport& report);

enum class ImageChange { kRepair, kCompact, kLabel };
struct ImageChangeRequest {
  ImageChange change;
  std::uint8_t label[8];  // kLabel: the new label, padded with spaces
};
// Writes the changed archive of the session, opened and tested as for packing, into out.
// *changed is false when the archive is already as asked and nothing needs replacing.
Result ChangeContainer(const ImageChangeRequest& request, ArchiveSession& session, DiskFile& out,
                       bool* changed);
// The archive's 8-byte label.
Result ContainerLabel(ArchiveSession& session, std::uint8_t* label);
// Writes an empty archive of this geometry (tracks 40 or 80, sides 1 or 2) and label into out.
Result CreateContainer(std::uint32_t tracks, std::uint32_t sides, const std::uint8_t* label,
                       DiskFile& out);

// Asks the user a question with Yes and No in a box owned by the host window, titled with the
// product's name.
plat::Answer AskQuestion(const char* text);
