// A plug-in that lists names no real plug-in gives: names that climb out of the folder they
// are extracted into, and one with a surrogate that stands for no byte. A plug-in is outside
// input to a host; this one lets the tests see that wcxhost keeps every file it writes inside
// its target folder. Extraction writes the entry's number as the file's one byte.
#include <cstdio>
#include <string>

#include "frame/exports.h"  // what it defines is checked against the real declarations

namespace {

const char16_t* const kNames[] = {
    u"..", u"../x", u"sub/../../y", u"..\\z", u"good", u"bad\xD800",
};
constexpr int kCount = sizeof kNames / sizeof kNames[0];

int next = 0;
int session = 0;  // its address is the handle

}  // namespace

WCX_EXPORT void* WCX_CALL OpenArchiveW(tOpenArchiveDataW* archiveData) {
  archiveData->OpenResult = 0;
  next = 0;
  return &session;
}

WCX_EXPORT int WCX_CALL ReadHeaderExW(void*, tHeaderDataExW* headerData) {
  if (next == kCount) return E_END_ARCHIVE;
  const char16_t* name = kNames[next];
  for (int i = 0; name[i] != 0; ++i) headerData->FileName[i] = static_cast<WcxChar>(name[i]);
  headerData->UnpSize = 1;
  headerData->PackSize = 1;
#if defined(_WIN32)
  headerData->FileAttr = 0x20;
#else
  headerData->FileAttr = 0100644;
#endif
  return 0;
}

WCX_EXPORT int WCX_CALL ProcessFileW(void*, int operation, WcxChar*, WcxChar* destName) {
  const int entry = next++;
  if (operation != PK_EXTRACT || destName == nullptr) return 0;
  // The test folders' paths are ASCII.
  std::string path;
  for (const WcxChar* c = destName; *c != 0; ++c) path += static_cast<char>(*c);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return E_ECREATE;
  std::fputc('0' + entry, file);
  return std::fclose(file) == 0 ? 0 : E_EWRITE;
}

WCX_EXPORT int WCX_CALL CloseArchive(void*) { return 0; }
