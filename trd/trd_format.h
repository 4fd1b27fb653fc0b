#pragma once

#include <cstdint>

constexpr std::uint32_t kTrdEntrySize = 16;
constexpr std::uint32_t kTrdCatalogueEntries = 128;
constexpr std::uint32_t kTrdSystemSector = 0x800;
constexpr std::uint32_t kTrdIdentificationOffset = 0x8E7;
constexpr std::uint8_t kTrdIdentification = 0x10;
constexpr std::uint64_t kTrdMinSize = 2304;     // catalogue and system sector
constexpr std::uint64_t kTrdMaxSize = 1048576;  // 4096 sectors
constexpr int kTrdFirstSector = 14;
constexpr int kTrdFirstTrack = 15;
// Beyond every image the format check accepts: such an entry lists but never extracts.
constexpr std::uint32_t kTrdUnreachableOffset = 256 * 4097;
