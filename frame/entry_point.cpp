// The library entry point: start-up runs once when the host loads the plug-in.
#include "settings/settings.h"

#if defined(_WIN32)
// Declared by hand: the frame includes no OS headers.
extern "C" int __stdcall DllMain(void* module, unsigned long reason, void* /*reserved*/) {
  constexpr unsigned long kProcessAttach = 1;
  if (reason == kProcessAttach) StartUp(module);
  // The loader always hears success: a plug-in without its settings still works with defaults.
  return 1;
}
#else
namespace {
// Any address inside this module identifies it to the loader.
__attribute__((constructor)) void AttachToProcess() {
  StartUp(reinterpret_cast<void*>(&AttachToProcess));
}
}  // namespace
#endif
