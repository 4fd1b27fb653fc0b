// Every function the plug-ins export, declared once: the frame defines them, and code that
// drives them in-process (the writers' test of every entry, tests linked with a plug-in's code)
// calls them through these declarations. The export names themselves are listed in
// frame/exports.def, from which the Linux version script is made as well; a name added here
// goes there too.
#pragma once

#include "frame/wcx.h"
#include "platform/host_kind.h"

// Reading.
WCX_EXPORT void* WCX_CALL OpenArchiveW(tOpenArchiveDataW* archiveData);
WCX_EXPORT int WCX_CALL ReadHeaderExW(void* handle, tHeaderDataExW* headerData);
WCX_EXPORT int WCX_CALL ProcessFileW(void* handle, int operation, WcxChar* destPath,
                                     WcxChar* destName);
WCX_EXPORT int WCX_CALL CloseArchive(void* handle);

// Writing.
WCX_EXPORT int WCX_CALL PackFilesW(WcxChar* packedFile, WcxChar* subPath, WcxChar* srcPath,
                                   WcxChar* addList, int flags);
WCX_EXPORT int WCX_CALL DeleteFilesW(WcxChar* packedFile, WcxChar* deleteList);

// What the plug-in can do, and its settings dialog.
WCX_EXPORT int WCX_CALL GetPackerCaps();
WCX_EXPORT void WCX_CALL ConfigurePacker(void* parent, void* module);
// Where the host keeps its settings, before any other call.
WCX_EXPORT void WCX_CALL PackSetDefaultParams(PackDefaultParamStruct* params);
// Opening by content: 1 for a file this plug-in opens, else 0 (a 32-bit value, as hosts read it).
WCX_EXPORT int WCX_CALL CanYouHandleThisFileW(const WcxChar* fileName);
WCX_EXPORT int WCX_CALL CanYouHandleThisFile(const char* fileName);
// Which operations may run on several threads at once.
WCX_EXPORT int WCX_CALL GetBackgroundFlags();

// The host's progress and volume callbacks.
WCX_EXPORT void WCX_CALL SetChangeVolProc(void* handle, void* proc);
WCX_EXPORT void WCX_CALL SetChangeVolProcW(void* handle, void* proc);
WCX_EXPORT void WCX_CALL SetProcessDataProc(void* handle, void* proc);
WCX_EXPORT void WCX_CALL SetProcessDataProcW(void* handle, void* proc);

// The interface of hosts that know only 8-bit names: refused.
WCX_EXPORT void* WCX_CALL OpenArchive(tOpenArchiveDataW* archiveData);
WCX_EXPORT int WCX_CALL ReadHeader(void* handle, void* headerData);
WCX_EXPORT int WCX_CALL ProcessFile(void* handle, int operation, char* destPath, char* destName);
WCX_EXPORT int WCX_CALL PackFiles(char* packedFile, char* subPath, char* srcPath, char* addList,
                                  int flags);
WCX_EXPORT int WCX_CALL DeleteFiles(char* packedFile, char* deleteList);

// Private exports for wcxhost's image tools, never called by a file manager (frame/image_tools.h).
// Each returns a host code; the plug-in whose archives have no such tool answers E_NOT_SUPPORTED.
// The check calls report once for each inconsistency it finds and returns 0 when it could look
// at the whole file, whatever it found.
using PrivateCheckReportProc = void(WCX_CALL*)(void* context, const char* code, const char* text);
WCX_EXPORT int WCX_CALL PrivateCheckArchiveW(WcxChar* archive, PrivateCheckReportProc report,
                                             void* context);
// Rewrites the system sector's bookkeeping from the catalogue.
WCX_EXPORT int WCX_CALL PrivateRepairImageW(WcxChar* image);
// Gives back the space of deleted files, as TR-DOS MOVE does.
WCX_EXPORT int WCX_CALL PrivateCompactImageW(WcxChar* image);
// Reads the label into label (capacity units, at least 9) and, when newLabel is not null, sets it.
WCX_EXPORT int WCX_CALL PrivateImageLabelW(WcxChar* image, WcxChar* newLabel, WcxChar* label,
                                           int capacity);
// Creates an empty formatted image of tracks (40, 80) on sides (1, 2); label may be null.
WCX_EXPORT int WCX_CALL PrivateCreateImageW(WcxChar* image, int tracks, int sides, WcxChar* label);

#if WCX_DOUBLE_COMMANDER
// Double Commander's start-up record: its folders and callbacks. Not in exports.def, which
// names the Windows exports; the Linux version script adds it.
WCX_EXPORT void ExtensionInitialize(void* startupInfo);
#endif
