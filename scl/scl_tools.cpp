// Kavro's image tools: the full check of an SCL archive. SCL archives have no bookkeeping to
// repair, no deleted files to give back and no label; a wrong checksum may be a damaged file,
// so it is reported and never rewritten.
#include <cstring>

#include "frame/image_tools.h"
#include "frame/wcx.h"
#include "scl/scl_format.h"
#include "support/conversions.h"
#include "trdos/descriptor.h"

// Checks an image in stages: size, signature, count, then the sectors the descriptors claim. Each
// of these stages returns at its first finding, because the later ones rely on what it has
// established. The checksum and trailing-byte checks come last and can both report on one image.
// The functions for changing, labelling and creating refuse with E_NOT_SUPPORTED and write
// nothing.
void CheckContainer(const std::uint8_t* image, std::uint64_t size, CheckReport& report) {
  if (image == nullptr || size < kSclMinSize || size > kSclMaxSize) {
    FindingText text;
    // A size above the limit is shown as "over" the limit, so narrowing it to 32 bits cannot wrap.
    text << "the archive is " << (size > kSclMaxSize ? "over " : "")
         << static_cast<std::uint32_t>(size > kSclMaxSize ? kSclMaxSize : size)
         << " bytes; an SCL archive holds " << static_cast<std::uint32_t>(kSclMinSize) << " to "
         << static_cast<std::uint32_t>(kSclMaxSize);
    report.Add("SCL-SIZE", text.CStr());
    return;
  }
  if (std::memcmp(image, kSclSignature, sizeof kSclSignature) != 0) {
    report.Add("SCL-SIGNATURE", "the archive does not begin with \"SINCLAIR\"");
    return;
  }
  const std::uint32_t count = SclFileCount(image);
  const std::uint64_t catalogueEnd = SclCatalogueEnd(count);
  // Must come before the descriptor loop, which reads the whole catalogue. Two files need 9 + 28 +
  // 4 = 41 bytes.
  if (catalogueEnd + kSclChecksumSize > size) {
    FindingText text;
    text << "the count says " << count << " files, whose catalogue needs "
         << static_cast<std::uint32_t>(catalogueEnd + kSclChecksumSize) << " bytes with the checksum; the archive is "
         << static_cast<std::uint32_t>(size);
    report.Add("SCL-COUNT", text.CStr());
    return;
  }
  // One file of 3 sectors gives 9 + 14 + 768 + 4 = 795 bytes.
  std::uint64_t expected = catalogueEnd + kSclChecksumSize;
  for (std::uint32_t i = 0; i < count; ++i) {
    expected += std::uint64_t{kSectorSize} * DescSectors(image + SclDescriptorOffset(i));
  }
  if (expected > size) {
    FindingText text;
    text << "the count says " << count << " files, which need "
         << static_cast<std::uint32_t>(expected) << " bytes with the checksum; the archive is "
         << static_cast<std::uint32_t>(size) << " (cut short or a wrong count)";
    report.Add("SCL-SHORT", text.CStr());
    return;
  }
  // The sum is sought where the catalogue says the sectors end, not in the image's last four
  // bytes, so appended bytes do not disturb the comparison. In the 795-byte example it lies at
  // 791; an 800-byte image then has 5 trailing bytes.
  const std::uint64_t sumAt = expected - kSclChecksumSize;
  const std::uint32_t stored = ReadU32(image + sumAt);
  const std::uint32_t computed = ByteSum(image, sumAt);
  if (stored != computed) {
    FindingText text;
    text << "the checksum at offset " << static_cast<std::uint32_t>(sumAt) << " is ";
    text.Hex32(stored) << ", the bytes before it sum to ";
    text.Hex32(computed);
    report.Add("SCL-CHECKSUM", text.CStr());
  }
  if (size > expected) {
    FindingText text;
    text << static_cast<std::uint32_t>(size - expected) << " bytes follow the checksum at offset "
         << static_cast<std::uint32_t>(sumAt);
    report.Add("SCL-TRAILING", text.CStr());
  }
}

Result ChangeContainer(const ImageChangeRequest& request, ArchiveSession&, DiskFile&, bool*) {
  // Only a repair request gets a message of its own; other changes get the bare code.
  if (request.change == ImageChange::kRepair) {
    return CodedMessageFailure(E_NOT_SUPPORTED,
                               "SCL archives are not repaired: a wrong checksum may be a damaged file.");
  }
  return CodedFailure(E_NOT_SUPPORTED);
}

Result ContainerLabel(ArchiveSession&, std::uint8_t*) { return CodedFailure(E_NOT_SUPPORTED); }

Result CreateContainer(std::uint32_t, std::uint32_t, const std::uint8_t*, DiskFile&) {
  return CodedFailure(E_NOT_SUPPORTED);
}
