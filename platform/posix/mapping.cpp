// Mapping in the two Windows steps: a mapping object of the whole file, then views of it.
#include "platform/posix/os_config.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/posix_internal.h"
#include "platform/posix/system_calls.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WCX_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define WCX_ASAN 1
#endif
#if defined(WCX_ASAN)
#include <sanitizer/asan_interface.h>
#define WCX_POISON(address, bytes) ASAN_POISON_MEMORY_REGION(address, bytes)
#define WCX_UNPOISON(address, bytes) ASAN_UNPOISON_MEMORY_REGION(address, bytes)
#else
#define WCX_POISON(address, bytes) ((void)(address), (void)(bytes))
#define WCX_UNPOISON(address, bytes) ((void)(address), (void)(bytes))
#endif

namespace plat {
namespace {

constexpr std::uint32_t kErrorInvalidHandle = 6;
constexpr std::uint32_t kErrorFileInvalid = 1006;    // what Windows says for an empty file
constexpr std::uint32_t kErrorInvalidAddress = 487;
constexpr std::uint32_t kErrorReadFault = 30;

// The mapping object holds its own descriptor, so it outlives the file handle as on Windows.
// Its read-only views read through the same descriptor and hold a reference to it, so the
// object lives on, closed or not, until its last view goes (as a view outlives its mapping
// object on Windows), without a descriptor of each view's own.
struct MappingObject {
  int fd;
  std::size_t size;
  bool write;
  int references;  // the handle until it is closed, and each read-only view; under viewsLock
};

// munmap needs the length of a view; Windows needs only its address.
struct ViewRecord {
  void* address;
  std::size_t size;
  bool onDemand;  // a read-only view that holds only the pages asked for
  bool exact;     // its block is a heap block of exactly its size (sanitizer builds)
  int fd;                 // its object's descriptor (read-only views)
  MappingObject* object;  // the object a read-only view holds
  // Bytes from the start that the file was last seen to hold; reads beyond them fail.
  std::size_t available;
  unsigned char* loaded;  // one bit per page of an on-demand view
  std::size_t loadedEnd;  // no page from here on has been loaded
  ViewRecord* next;
};
pthread_mutex_t viewsLock = PTHREAD_MUTEX_INITIALIZER;
ViewRecord* views = nullptr;

ViewRecord* FindView(const void* view) {
  pthread_mutex_lock(&viewsLock);
  ViewRecord* record = views;
  while (record != nullptr && record->address != view) record = record->next;
  pthread_mutex_unlock(&viewsLock);
  return record;
}

// Locks are only advisory here, so another program may shorten a file we have mapped, and
// reading the lost pages of a file mapping would kill the host with SIGBUS. A read-only view
// is therefore anonymous memory into which the bytes asked for are read (pread), page by page,
// and a read past what the file now holds fails instead.
std::size_t PageSize() {
  static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

bool PageLoaded(const ViewRecord& record, std::size_t page) {
  return (record.loaded[page / 8] & (1u << (page % 8))) != 0;
}

#if defined(WCX_EXACT_VIEWS)
// Sanitizer builds: the view is a heap block of exactly the file's size, so that a reader that
// runs past the end of the file hits AddressSanitizer's redzone, not the zeroed slack of the
// last page. Bytes nobody asked for stay poisoned, so a read that no fill covered is reported.
// A test may ask for the page views below instead (plat::UsePageViews), to run them too.
void* ExactReserve(std::size_t size) {
  void* block = sys::Refused(SystemCall::kMap) ? nullptr : std::malloc(size);
  if (block == nullptr) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  WCX_POISON(block, size);
  return block;
}
void ExactUnreserve(const ViewRecord& record) {
  WCX_UNPOISON(record.address, record.size);
  std::free(record.address);
}
void ExactDropPages(unsigned char* start, std::size_t bytes) { WCX_POISON(start, bytes); }
#endif

std::size_t PagesOf(std::size_t bytes) { return (bytes + PageSize() - 1) / PageSize(); }

void PageDropPages(unsigned char* start, std::size_t bytes) {
  (void)madvise(start, bytes, MADV_DONTNEED);
}

// Reserving and releasing address space costs more here than reading the page or two that a
// listing needs (each changes the process's page tables), and a host lists the same archive
// again every time the user moves about in it. So the reservation let go of last is kept for
// the next view of as many pages, holding zeros again as a fresh one would: its first pages
// stay in memory, zero-filled, and the rest are given back.
constexpr std::size_t kLargestSpare = std::size_t{64} << 20;  // address space, not memory
constexpr std::size_t kSparePagesKept = 16;
struct Spare {
  void* address;
  std::size_t pages;
};
Spare spare = {nullptr, 0};  // guarded by viewsLock

// No page is touched, so only the pages read into cost memory.
void* PageReserve(std::size_t size) {
  const std::size_t pages = PagesOf(size);
  void* kept = nullptr;
  pthread_mutex_lock(&viewsLock);
  if (spare.address != nullptr && spare.pages == pages) {
    kept = spare.address;
    spare.address = nullptr;
  }
  pthread_mutex_unlock(&viewsLock);
  if (kept != nullptr) return kept;
  return sys::Map(size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1);
}

void PageUnreserve(const ViewRecord& record) {
  const std::size_t page = PageSize();
  // Sanitizer builds poison what no fill asked for; the zeroing below and the next view of the
  // spare would trip over it, and so would memory mapped later at these addresses.
  WCX_UNPOISON(record.address, record.size);
  const std::size_t pages = PagesOf(record.size);
  if (record.size > kLargestSpare) {
    munmap(record.address, record.size);
    return;
  }
  auto* bytes = static_cast<unsigned char*>(record.address);
  std::size_t p = 0;
  while (p < record.loadedEnd) {
    if (!PageLoaded(record, p)) {
      ++p;
      continue;
    }
    std::size_t q = p + 1;
    while (q < record.loadedEnd && PageLoaded(record, q)) ++q;
    const std::size_t zeroEnd = q < kSparePagesKept ? q : kSparePagesKept;
    if (p < zeroEnd) std::memset(bytes + p * page, 0, (zeroEnd - p) * page);
    const std::size_t dropFrom = p > zeroEnd ? p : zeroEnd;
    if (dropFrom < q) PageDropPages(bytes + dropFrom * page, (q - dropFrom) * page);
    p = q;
  }
  pthread_mutex_lock(&viewsLock);
  const Spare old = spare;
  spare = {record.address, pages};
  pthread_mutex_unlock(&viewsLock);
  if (old.address != nullptr) munmap(old.address, old.pages * page);
}

// A plug-in that is unloaded leaves no reservation behind in its host.
[[gnu::destructor]] void ReleaseSpare() {
  if (spare.address != nullptr) munmap(spare.address, spare.pages * PageSize());
  spare = {nullptr, 0};
}

// The view's kind is chosen when it is made; a view keeps its kind until it goes.
#if defined(WCX_EXACT_VIEWS)
bool ExactViews() { return !internal::pageViews.load(std::memory_order_relaxed); }
#else
constexpr bool ExactViews() { return false; }
#endif

void* Reserve(std::size_t size, bool exact) {
#if defined(WCX_EXACT_VIEWS)
  if (exact) return ExactReserve(size);
#endif
  (void)exact;
  return PageReserve(size);
}

void Unreserve(const ViewRecord& record) {
#if defined(WCX_EXACT_VIEWS)
  if (record.exact) {
    ExactUnreserve(record);
    return;
  }
#endif
  PageUnreserve(record);
}

void DropPages(const ViewRecord& record, unsigned char* start, std::size_t bytes) {
#if defined(WCX_EXACT_VIEWS)
  if (record.exact) {
    ExactDropPages(start, bytes);
    return;
  }
#endif
  (void)record;
  PageDropPages(start, bytes);
}

void MarkPage(ViewRecord& record, std::size_t page, bool loaded) {
  const auto bit = static_cast<unsigned char>(1u << (page % 8));
  if (loaded) {
    if (page >= record.loadedEnd) record.loadedEnd = page + 1;
    record.loaded[page / 8] |= bit;
  } else {
    record.loaded[page / 8] &= static_cast<unsigned char>(~bit);
  }
}

// Reads the pages [first, last) of the view from the file. What the file no longer holds
// lowers record.available; pages read up to there count as loaded.
bool ReadPages(ViewRecord& record, std::size_t first, std::size_t last) {
  const std::size_t page = PageSize();
  auto* bytes = static_cast<unsigned char*>(record.address);
  const std::size_t from = first * page;
  std::size_t to = last * page;
  if (to > record.available) to = record.available;
  if (from >= to) return true;
  WCX_UNPOISON(bytes + from, to - from);
  std::size_t done = from;
  while (done < to) {
    const ssize_t got = sys::ReadAt(record.fd, bytes + done, to - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      WCX_POISON(bytes + from, to - from);
      errno = error;
      return false;
    }
    if (got == 0) {
      record.available = done;  // the file has been shortened
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  WCX_POISON(bytes + from, to - from);
  for (std::size_t p = first; p < last && p * page < done; ++p) MarkPage(record, p, true);
  return true;
}

// Lets go of one reference; the last one closes the descriptor. The result is close's, but an
// interrupted close is no failure: on Linux it has released the descriptor as a finished one
// has (FileClose takes it so too), and what a view wrote is in the file's pages already.
int ReleaseObject(MappingObject* object) {
  pthread_mutex_lock(&viewsLock);
  const bool last = --object->references == 0;
  pthread_mutex_unlock(&viewsLock);
  if (!last) return 0;
  const int result = sys::Close(object->fd);
  std::free(object);
  return result != 0 && errno == EINTR ? 0 : result;
}

}  // namespace

bool MappingFill(void* view, std::uint64_t offset, std::uint64_t length) {
  if (ShouldFail(Fault::kMappingCreate)) return posix::Fail(kErrorReadFault);
  ViewRecord* record = FindView(view);
  if (record == nullptr) return posix::Fail(kErrorInvalidAddress);
  if (offset > record->size || length > record->size - offset) return posix::Fail(kErrorHandleEof);
  if (!record->onDemand || length == 0) return true;
  const std::size_t page = PageSize();
  const std::size_t end = static_cast<std::size_t>(offset + length);
  std::size_t p = static_cast<std::size_t>(offset) / page;
  const std::size_t lastPage = (end + page - 1) / page;
  while (p < lastPage) {
    if (PageLoaded(*record, p)) {
      ++p;
      continue;
    }
    std::size_t q = p + 1;
    while (q < lastPage && !PageLoaded(*record, q)) ++q;
    if (!ReadPages(*record, p, q)) return posix::FailWithErrno();
    p = q;
  }
  if (end > record->available) return posix::Fail(kErrorHandleEof);
  WCX_UNPOISON(static_cast<unsigned char*>(view) + offset, length);
  return true;
}

bool MappingRead(void* view, std::uint64_t offset, std::uint64_t length, void* destination) {
  if (ShouldFail(Fault::kMappingCreate)) return posix::Fail(kErrorReadFault);
  ViewRecord* record = FindView(view);
  if (record == nullptr) return posix::Fail(kErrorInvalidAddress);
  if (offset > record->size || length > record->size - offset) return posix::Fail(kErrorHandleEof);
  if (!record->onDemand) {
    std::memcpy(destination, static_cast<const unsigned char*>(view) + offset, length);
    return true;
  }
  auto* bytes = static_cast<unsigned char*>(destination);
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got = sys::ReadAt(record->fd, bytes + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return posix::FailWithErrno();
    if (got == 0) return posix::Fail(kErrorHandleEof);  // the file has been shortened
    done += static_cast<std::size_t>(got);
  }
  return true;
}

void MappingDiscard(void* view, std::uint64_t offset, std::uint64_t length) {
  ViewRecord* record = FindView(view);
  if (record == nullptr || !record->onDemand) return;
  if (offset > record->size || length > record->size - offset) return;
  const std::size_t page = PageSize();
  const std::size_t end = static_cast<std::size_t>(offset + length);
  auto* bytes = static_cast<unsigned char*>(view);
  // Only pages that lie wholly inside the range go (the last page ends where the view does):
  // the bytes around the range may be held by someone.
  const auto inside = [&](std::size_t p) {
    const std::size_t pageEnd = (p + 1) * page < record->size ? (p + 1) * page : record->size;
    return p * page < end && pageEnd <= end;
  };
  std::size_t p = static_cast<std::size_t>((offset + page - 1) / page);
  // Pages behind the last one ever loaded hold nothing to give back.
  while (p < record->loadedEnd && inside(p)) {
    if (!PageLoaded(*record, p)) {
      // Eight pages at once where none of them was read: a large archive is mostly such.
      const bool noneOfEight = p % 8 == 0 && record->loaded[p / 8] == 0 && inside(p + 7);
      p += noneOfEight ? 8 : 1;
      continue;
    }
    std::size_t q = p;
    while (inside(q) && PageLoaded(*record, q)) MarkPage(*record, q++, false);
    const std::size_t stop = q * page < record->size ? q * page : record->size;
    DropPages(*record, bytes + p * page, stop - p * page);
    p = q;
  }
}

bool MappingCreate(Handle file, bool write, Handle* mapping) {
  *mapping = kNoHandle;
  if (file == kNoHandle) return posix::Fail(kErrorInvalidHandle);
  if (ShouldFail(Fault::kMappingCreate)) return posix::Fail(kErrorNotEnoughMemory);
  int fd = static_cast<int>(file - 1);
  struct stat info;
  if (sys::Status(fd, &info) != 0) return posix::FailWithErrno();
  if (info.st_size == 0) return posix::Fail(kErrorFileInvalid);
  if (static_cast<std::uint64_t>(info.st_size) > SIZE_MAX) return posix::Fail(kErrorNotEnoughMemory);
  if (write) {
    const int flags = sys::Control(fd, F_GETFL);
    if (flags < 0) return posix::FailWithErrno();
    if ((flags & O_ACCMODE) == O_RDONLY) return posix::Fail(kErrorAccessDenied);
  }
  auto* object = static_cast<MappingObject*>(sys::Allocate(sizeof(MappingObject)));
  if (object == nullptr) return posix::Fail(kErrorNotEnoughMemory);
  object->fd = sys::Control(fd, F_DUPFD_CLOEXEC, 0);
  if (object->fd < 0) {
    std::free(object);
    return posix::FailWithErrno();
  }
  object->size = static_cast<std::size_t>(info.st_size);
  object->write = write;
  object->references = 1;
  *mapping = reinterpret_cast<Handle>(object);
  return true;
}

void* MappingView(Handle mapping, bool write, std::uint64_t* length) {
  *length = 0;
  if (mapping == kNoHandle) {
    posix::Fail(kErrorInvalidHandle);
    return nullptr;
  }
  auto* object = reinterpret_cast<MappingObject*>(mapping);
  if (write && !object->write) {
    posix::Fail(kErrorAccessDenied);
    return nullptr;
  }
  // The file may have been shortened since the mapping object measured it.
  std::size_t held = object->size;
  if (!write) {
    struct stat info;
    if (sys::Status(object->fd, &info) != 0) {
      posix::FailWithErrno();
      return nullptr;
    }
    if (static_cast<std::uint64_t>(info.st_size) < held) held = static_cast<std::size_t>(info.st_size);
  }
  auto* record = static_cast<ViewRecord*>(sys::Allocate(sizeof(ViewRecord)));
  int fd = -1;
  const std::size_t pages = (object->size + PageSize() - 1) / PageSize();
  auto* loaded = write ? nullptr : static_cast<unsigned char*>(sys::AllocateZeroed((pages + 7) / 8, 1));
  if (record == nullptr || (!write && loaded == nullptr)) {
    std::free(record);
    std::free(loaded);
    posix::Fail(kErrorNotEnoughMemory);
    return nullptr;
  }
  if (!write) fd = object->fd;
  void* address = write ? sys::Map(object->size, PROT_READ | PROT_WRITE, MAP_SHARED, object->fd)
                        : Reserve(object->size, !write && ExactViews());
  if (address == MAP_FAILED) {
    const int error = errno;
    std::free(record);
    std::free(loaded);
    errno = error;
    posix::FailWithErrno();
    return nullptr;
  }
  record->address = address;
  record->size = object->size;
  record->onDemand = !write;
  record->exact = !write && ExactViews();
  record->fd = fd;
  record->object = write ? nullptr : object;
  record->available = held;
  record->loaded = loaded;
  record->loadedEnd = 0;
  pthread_mutex_lock(&viewsLock);
  if (!write) ++object->references;
  record->next = views;
  views = record;
  pthread_mutex_unlock(&viewsLock);
  *length = held;
  return address;
}

bool MappingUnview(void* view) {
  pthread_mutex_lock(&viewsLock);
  ViewRecord** link = &views;
  while (*link != nullptr && (*link)->address != view) link = &(*link)->next;
  ViewRecord* record = *link;
  if (record != nullptr) *link = record->next;
  pthread_mutex_unlock(&viewsLock);
  if (record == nullptr) return posix::Fail(kErrorInvalidAddress);
  int result = 0;
  if (record->onDemand) {
    Unreserve(*record);
    result = ReleaseObject(record->object);
  } else {
    result = munmap(record->address, record->size);
  }
  std::free(record->loaded);
  std::free(record);
  return result == 0 || posix::FailWithErrno();
}

bool MappingClose(Handle mapping) {
  if (mapping == kNoHandle) return posix::Fail(kErrorInvalidHandle);
  const int result = ReleaseObject(reinterpret_cast<MappingObject*>(mapping));
  return result == 0 || posix::FailWithErrno();
}

}  // namespace plat
