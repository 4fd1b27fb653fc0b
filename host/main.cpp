// wcxhost's entry point: the arguments as UTF-8, whatever the platform gives. On POSIX they are
// taken as the bytes they are: a file name that is not UTF-8 reaches the plug-in losslessly.
#include <cstdio>
#include <string>
#include <vector>

#include "host/host_common.h"
#include "host/wcx_host.h"
#include "platform/host_support.h"

#if defined(_WIN32)
// Linked with -municode: the wide arguments are the only ones that carry every character.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::u16string wide;
    for (const wchar_t* c = argv[i]; *c; ++c) wide += static_cast<char16_t>(*c);
    // A name that would not come back as the same text would reach another file.
    bool exact = true;
    args.push_back(plat::Utf16ToUtf8(wide, &exact));
    if (!exact || plat::Utf8ToUtf16(args.back()) != wide) {
      std::fprintf(stderr, "wcxhost: argument %d is not valid UTF-16 text\n", i);
      return wcxhost::kUsageError;
    }
  }
  return wcxhost::RunWcxHost(args);
}
#else
int main(int argc, char** argv) {
  return wcxhost::RunWcxHost(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
