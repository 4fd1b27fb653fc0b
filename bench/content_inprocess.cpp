// Asks a loaded plug-in whether it opens an archive (CanYouHandleThisFileW, as a file manager
// does on Ctrl+PgDn) many times and prints the median time of one call in microseconds. Built
// and run by bench/run.sh:  content_inprocess PLUGIN ARCHIVE ROUNDS
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "frame/wcx.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: content_inprocess PLUGIN ARCHIVE ROUNDS\n");
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "content_inprocess: %s\n", dlerror());
    return 1;
  }
  const auto canHandle = reinterpret_cast<CanYouHandleThisFileWProc>(dlsym(library, "CanYouHandleThisFileW"));
  if (!canHandle) {
    std::fprintf(stderr, "content_inprocess: the plug-in does not open by content\n");
    return 1;
  }
  std::u16string name;
  for (const char* p = argv[2]; *p != 0; ++p) name += static_cast<char16_t>(static_cast<unsigned char>(*p));
  const int rounds = std::atoi(argv[3]);
  std::vector<double> micros;
  for (int round = 0; round < rounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    const int answer = canHandle(name.data());
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (answer != 1) {
      std::fprintf(stderr, "content_inprocess: %s does not take %s by its content\n", argv[1], argv[2]);
      return 1;
    }
  }
  std::sort(micros.begin(), micros.end());
  std::printf("%.1f\n", micros[micros.size() / 2]);
  return 0;
}
