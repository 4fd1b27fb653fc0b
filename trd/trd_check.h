// The full check of a TRD image, and the part of it that says whether its catalogue can be
// trusted to rewrite the bookkeeping or move the files.
#pragma once

#include <cstdint>

#include "frame/image_tools.h"

// Reports what is wrong with the catalogue's entries themselves: never-used entries between live
// ones, first sectors past the track or in track 0, files past the image or the disk type's
// last sector, and files that share sectors. The image is at least kTrdHeadBytes long.
void CheckTrdCatalogue(const std::uint8_t* image, std::uint64_t size, CheckReport& report);
// Reports the system sector against the catalogue: identification, disk type and the image's
// size for it, file count, deleted count, first free position and free count.
void CheckTrdSystemSector(const std::uint8_t* image, std::uint64_t size, CheckReport& report);
// True when CheckTrdCatalogue finds nothing.
bool TrdCatalogueSound(const std::uint8_t* image, std::uint64_t size);
