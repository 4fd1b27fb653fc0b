// Deleting files from a TRD image: only the catalogue and the system sector change, in place.
#pragma once

#include "frame/result.h"

struct ArchiveSession;

// Marks the files that the host's names choose as deleted in the catalogue of the session's
// image, written in place, releases deleted entries behind the last live file with their sectors and
// recomputes the system sector. File data are never touched. writeTried tells whether the
// catalogue was being written when it failed: only then can a failure have changed the image.
Result DeleteTrd(ArchiveSession& session, const char16_t* deleteList, bool* writeTried);
