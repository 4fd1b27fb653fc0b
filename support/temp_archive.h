// Temporary archives beside the archive, and removal of packed sources after a move.
#pragma once

#include "frame/result.h"
#include "support/disk_file.h"
#include "support/string.h"

// Creates "<archive path>.<pool number>.temp" new, for writing; five attempts 5 ms apart, each
// with a fresh number. On failure (host code E_ECREATE) the name is cleared. An archive name so
// long that the temporary name would pass the OS's limit of a file name (or on Windows of a
// path) is cut short in the temporary name. A private file is readable by its creator only
// until it is given the archive's own permissions.
Result CreateTempFile(const char16_t* archivePath, String16& name, DiskFile& file,
                      bool privateFile = false);

// For a file that needs a name only to be renamed onto targetPath: as CreateTempFile, but where
// the file system has unnamed files the file has none yet, and name stays empty. A writer killed
// meanwhile leaves nothing in the folder.
Result CreateUnnamedTempFile(const char16_t* targetPath, String16& name, DiskFile& file);
// Gives such a file a temporary name (drawn as CreateTempFile draws them) if it has none yet.
// *unnameable when the file system cannot name it at all (the name is then cleared).
Result NameTempFile(const char16_t* targetPath, String16& name, DiskFile& file, bool* unnameable);

// How many units of the archive's path the temporary names keep, before ".<number>.temp".
std::uint32_t TempNamePrefixLength(const char16_t* archivePath);

// Removes the temporary files of this archive that no live writer holds and that carry the
// writers' mark (writers that were killed leave them behind); returns how many went. Nothing
// goes when one of the sources (an item list as PackFilesW takes it, or null) has the name of
// such a file.
std::uint32_t RemoveStaleTemps(const char16_t* archivePath, const char16_t* sources = nullptr);

// Pushes what was written to an open file down to the disk. False when the OS refuses.
bool FlushToDisk(DiskFile& file);

// Whether an item before item in the list (NUL-terminated items ended by an empty one) has the
// same text. A host that names a file twice means it once: it is packed and deleted once.
bool ItemNamedBefore(const char16_t* list, const char16_t* item);

// Removes the packed items (a NUL-terminated list ended by an empty item) from the source
// directory, last to first; items ending in a separator are directories. Every item is tried.
Result DeleteSources(const char16_t* list, const char16_t* sourceDirectory);
