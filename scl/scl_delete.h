// Deleting files from an SCL archive: the archive is written anew without them.
#pragma once

#include "frame/result.h"

struct ArchiveSession;
class DiskFile;

// Writes the checked archive of the session, less the files that the host's names choose,
// into out. The checksum is carried over from the old one, which the check has verified.
Result DeleteScl(ArchiveSession& session, DiskFile& out, const char16_t* deleteList);
