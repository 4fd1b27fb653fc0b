// The Quorb-compatible header block of a listed entry: 32 bytes that the derivation fills and
// the Quorb-compatible host name is built from. Bytes 6 to 22 have the shape of a ZX Spectrum
// tape header. Numbers are little-endian.
#pragma once

#include <cstdint>

// By byte offset.
constexpr std::uint32_t kBlockPresent = 0;     // not 0: the block is filled
constexpr std::uint32_t kBlockFlags = 1;
constexpr std::uint32_t kBlockDosTime = 2;     // u32
constexpr std::uint32_t kBlockTapeType = 6;
constexpr std::uint32_t kBlockName = 7;        // kTapeNameBytes, space-filled
constexpr std::uint32_t kBlockDataLength = 17; // u16; numeric field 1
constexpr std::uint32_t kBlockParam1 = 19;     // u16; field 2
constexpr std::uint32_t kBlockParam2 = 21;     // u16; field 3
constexpr std::uint32_t kBlockField4 = 23;     // u16, always 0; field 4
constexpr std::uint32_t kBlockLength = 25;     // u32, the listed length
constexpr std::uint32_t kBlockMarker = 29;     // always 0xFF; field 5
constexpr std::uint32_t kBlockField6 = 30;     // always 0; field 6
constexpr std::uint32_t kBlockSize = 32;

// The numeric fields that the Quorb-compatible name shows and packing reads back, in their
// order: the 16-bit ones first.
struct QuorbField {
  std::uint32_t position;
  std::uint32_t width;  // bytes
};
constexpr std::uint32_t kQuorbFieldCount = 6;
constexpr std::uint32_t kQuorbWideFields = 4;
constexpr QuorbField kQuorbFields[kQuorbFieldCount] = {
    {kBlockDataLength, 2}, {kBlockParam1, 2}, {kBlockParam2, 2},
    {kBlockField4, 2},     {kBlockMarker, 1}, {kBlockField6, 1}};

constexpr std::uint8_t kBlockPresentValue = 0x01;
constexpr std::uint8_t kBlockFlagsValue = 0xB0;
constexpr std::uint8_t kBlockMarkerValue = 0xFF;

constexpr std::uint32_t kTapeNameBytes = 10;
// Tape types of a BASIC program and of code; other types keep their descriptor type byte.
constexpr std::uint8_t kTapeBasic = 0;
constexpr std::uint8_t kTapeCode = 3;
// A parameter that the tape header leaves unset.
constexpr std::uint16_t kNoParameter = 0x8000;
// A tape autostart line at or above this means that the program has none.
constexpr std::uint16_t kNoAutostartLine = 16384;
