// Lists an archive in-process as a file manager does (open, every header read and skipped,
// close) many times and prints the median time of one listing in microseconds. Built and run by
// bench/run.sh:  list_inprocess PLUGIN ARCHIVE ROUNDS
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
    std::fprintf(stderr, "usage: list_inprocess PLUGIN ARCHIVE ROUNDS\n");
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "list_inprocess: %s\n", dlerror());
    return 1;
  }
  const auto open = reinterpret_cast<OpenArchiveWProc>(dlsym(library, "OpenArchiveW"));
  const auto read = reinterpret_cast<ReadHeaderExWProc>(dlsym(library, "ReadHeaderExW"));
  const auto process = reinterpret_cast<ProcessFileWProc>(dlsym(library, "ProcessFileW"));
  const auto close = reinterpret_cast<CloseArchiveProc>(dlsym(library, "CloseArchive"));
  if (!open || !read || !process || !close) {
    std::fprintf(stderr, "list_inprocess: not a packer plug-in\n");
    return 1;
  }
  std::u16string name;
  for (const char* p = argv[2]; *p != 0; ++p) name += static_cast<char16_t>(static_cast<unsigned char>(*p));
  const int rounds = std::atoi(argv[3]);
  std::vector<double> micros;
  static tHeaderDataExW header;  // a file manager's record, kept between calls as theirs is
  int files = 0;
  for (int round = 0; round < rounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    tOpenArchiveDataW data{};
    data.ArcName = name.data();
    data.OpenMode = PK_OM_LIST;
    void* handle = open(&data);
    if (handle == nullptr) {
      std::fprintf(stderr, "list_inprocess: open failed with %d\n", data.OpenResult);
      return 1;
    }
    files = 0;
    while (read(handle, &header) == 0) {
      ++files;
      if (process(handle, PK_SKIP, nullptr, nullptr) != 0) break;
    }
    close(handle);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  std::printf("%.1f %.1f %.1f %d\n", micros[micros.size() / 2], micros[micros.size() / 10],
              micros[micros.size() * 9 / 10], files);
  return 0;
}
