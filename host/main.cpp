// wcxhost's entry point: the arguments as UTF-8, whatever the platform gives.
#include <string>
#include <vector>

#include "host/wcx_host.h"
#include "platform/host_support.h"

#if defined(_WIN32)
// Linked with -municode: the wide arguments are the only ones that carry every character.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::u16string wide;
    for (const wchar_t* c = argv[i]; *c; ++c) wide += static_cast<char16_t>(*c);
    args.push_back(plat::Utf16ToUtf8(wide));
  }
  return wcxhost::RunWcxHost(args);
}
#else
int main(int argc, char** argv) {
  return wcxhost::RunWcxHost(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
