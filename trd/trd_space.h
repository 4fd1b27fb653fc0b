// Where data may lie on a TRD image and where the free space begins: the one reckoning that
// every writer of the catalogue and the system sector follows, so that what one writer records
// another (and TR-DOS itself) can trust.
#pragma once

#include <cstdint>

// The sectors a disk of this type has: 0x16 80 tracks on two sides, 0x17 40 tracks on two
// sides, 0x18 80 tracks on one side, 0x19 40 tracks on one side. 0 for any other byte: such a
// disk is bounded only by its image file.
std::uint32_t TrdDiskTypeSectors(std::uint8_t diskType);

// The first position behind every sector that entries 0 .. used - 1 claim, deleted ones as well
// as live ones: a deleted file the catalogue still lists can be brought back until its space is
// given back, so nothing may be written over it. An entry whose first-sector byte lies beyond
// its track claims sectors beyond every image. kTrdFirstDataPosition when used is 0.
std::uint32_t TrdClaimedEnd(const std::uint8_t* catalogue, std::uint32_t used);

// Data may lie on positions below this: the image file's whole sectors, but no more than its
// disk type gives. image holds at least the catalogue and the system sector.
std::uint32_t TrdDataEnd(const std::uint8_t* image, std::uint64_t imageSize);

// The free-sector count recorded when the free space begins at firstFree: the image file's
// whole or partial sectors, no more than its disk type gives, that lie behind firstFree.
std::uint16_t TrdFreeSectors(const std::uint8_t* image, std::uint64_t imageSize, std::uint32_t firstFree);
