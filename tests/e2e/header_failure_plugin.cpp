// A plug-in that lists one file and then fails to read the next header with E_BAD_ARCHIVE.
// The real plug-ins give such a failure only when memory runs out, which a test cannot arrange
// inside another process; this one lets the tests see what wcxhost makes of it.
#include "frame/exports.h"  // what it defines is checked against the real declarations

namespace {

int headersRead = 0;
int session = 0;  // its address is the handle

}  // namespace

WCX_EXPORT void* WCX_CALL OpenArchiveW(tOpenArchiveDataW* archiveData) {
  archiveData->OpenResult = 0;
  headersRead = 0;
  return &session;
}

WCX_EXPORT int WCX_CALL ReadHeaderExW(void*, tHeaderDataExW* headerData) {
  if (headersRead++ != 0) return E_BAD_ARCHIVE;
  const char name[] = "one";
  for (int i = 0; name[i] != 0; ++i) headerData->FileName[i] = static_cast<WcxChar>(name[i]);
  headerData->UnpSize = 1;
  headerData->PackSize = 1;
  return 0;
}

WCX_EXPORT int WCX_CALL ProcessFileW(void*, int, WcxChar*, WcxChar*) { return 0; }

WCX_EXPORT int WCX_CALL CloseArchive(void*) { return 0; }
