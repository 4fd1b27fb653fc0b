// The one sanitizer setting of the programs that load ASan-built plug-ins with dlopen: wcxhost
// and the end-to-end tests, which also run wcxhost as a child.
//
// A plug-in's thread-local data lives in a block that glibc (2.25 and later) takes from malloc
// on the first access. GCC 12's ASan runtime (libasan.so.8) records that block for the leak
// check in DTLS_on_tls_get_addr (sanitizer_common/sanitizer_tls_get_addr.cpp) and, when the
// block's address lies 16 bytes past a 4096-byte boundary, takes the 16 bytes before it for the
// size-and-start header that glibc 2.19 put there. Under ASan those bytes are the allocator's own
// chunk header, so the leak check at exit scans from a small bogus address, and its
// stop-the-world thread dies with "Tracer caught signal 11". Where the block falls depends on
// the allocations made before the load (the lengths of the random scratch folder names among
// them), so one run in a hundred or so failed after all tests had passed. A wcxhost run dies
// the same way after its work is done: loading Pelmo from folders whose names were 1 to 64
// random letters long, 24 of 200 runs did, and none with this setting.
//
// Without the __tls_get_addr interception nothing of the leak check is lost on this glibc:
// blocks that ld.so allocates, these among them, count as reachable roots and are scanned
// whole. Leak detection stays on.
#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "intercept_tls_get_addr=0";
}
#endif
