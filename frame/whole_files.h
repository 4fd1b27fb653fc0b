// The plug-ins' private pair of exports through which wcxhost converts between the containers:
// every file of an archive handed out whole (descriptor and sectors, as the catalogue holds
// them), and a new archive packed from such files through the writers' own replacement. No file
// manager calls them; they are declared here once for the plug-ins and for wcxhost.
#pragma once

#include <cstdint>

#include "frame/wcx.h"

// One TR-DOS file whole: its 14-byte descriptor and the descriptor's sector count of bytes.
struct WcxWholeFile {
  std::uint8_t descriptor[14];
  const std::uint8_t* sectors;  // descriptor[13] * 256 bytes
};

// Called once with every file, in catalogue order; the records and the bytes they point to are
// the plug-in's until the call returns, so that the caller can pack them straight from the
// reader's view of the archive. A result other than 0 ends the reading with E_EABORTED.
using WcxWholeFilesProc = int(WCX_CALL*)(void* context, WcxWholeFile* files, int count);

// The flags of PackWholeFilesW. Without kWholeReplace an archive already at the path is
// refused with E_ECREATE; with it, its contents are replaced whatever they were, and it keeps
// what the user set on it (link, owner, mode, attributes), as every writer's replacement does.
constexpr int kWholeReplace = 1;

using ReadWholeFilesWProc = int(WCX_CALL*)(WcxChar*, WcxWholeFilesProc, void*);
using PackWholeFilesWProc = int(WCX_CALL*)(WcxChar*, WcxWholeFile*, int, int);

// Hands every live catalogue file of the archive to all, in catalogue order; deleted files and
// the joined files of large-file chains are no files of their own and are left out.
WCX_EXPORT int WCX_CALL ReadWholeFilesW(WcxChar* archive, WcxWholeFilesProc all, void* context);
// Packs count files into a new archive at packedFile, in their order.
WCX_EXPORT int WCX_CALL PackWholeFilesW(WcxChar* packedFile, WcxWholeFile* files, int count,
                                        int flags);
