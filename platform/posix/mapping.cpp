// Mapping in the two Windows steps: a mapping object of the whole file, then views of it.
#include "platform/posix/os_config.h"

#include <cerrno>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/posix_internal.h"

namespace plat {
namespace {

constexpr std::uint32_t kErrorInvalidHandle = 6;
constexpr std::uint32_t kErrorFileInvalid = 1006;    // what Windows says for an empty file
constexpr std::uint32_t kErrorInvalidAddress = 487;
constexpr std::uint32_t kErrorWriteFault = 29;

// The mapping object holds its own descriptor, so it outlives the file handle as on Windows.
struct MappingObject {
  int fd;
  std::size_t size;
  bool write;
};

// munmap needs the length of a view; Windows needs only its address.
struct ViewRecord {
  void* address;
  std::size_t size;
  ViewRecord* next;
};
pthread_mutex_t viewsLock = PTHREAD_MUTEX_INITIALIZER;
ViewRecord* views = nullptr;

// Locks are only advisory here, so another program may shorten a file we have mapped, and
// reading the lost pages would kill the host with SIGBUS. A read-only view is therefore a
// private copy, as stable as the shared read lock makes it on Windows. The file may also have
// shrunk since it was measured, or shrink while it is copied: *copied tells how much of the
// copy came from the file, and nothing beyond that may be read as the file's content.
void* CopyOfFile(const MappingObject& object, std::size_t* copied) {
  void* copy = mmap(nullptr, object.size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (copy == MAP_FAILED) return MAP_FAILED;
  auto* bytes = static_cast<unsigned char*>(copy);
  std::size_t done = 0;
  while (done < object.size) {
    const ssize_t got = pread(object.fd, bytes + done, object.size - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      munmap(copy, object.size);
      errno = error;
      return MAP_FAILED;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  *copied = done;
  if (mprotect(copy, object.size, PROT_READ) != 0) {
    const int error = errno;
    munmap(copy, object.size);
    errno = error;
    return MAP_FAILED;
  }
  return copy;
}

}  // namespace

bool MappingCreate(Handle file, bool write, Handle* mapping) {
  *mapping = kNoHandle;
  if (file == kNoHandle) return posix::Fail(kErrorInvalidHandle);
  if (ShouldFail(Fault::kMappingCreate)) return posix::Fail(kErrorNotEnoughMemory);
  int fd = static_cast<int>(file - 1);
  struct stat info;
  if (fstat(fd, &info) != 0) return posix::FailWithErrno();
  if (info.st_size == 0) return posix::Fail(kErrorFileInvalid);
  if (static_cast<std::uint64_t>(info.st_size) > SIZE_MAX) return posix::Fail(kErrorNotEnoughMemory);
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return posix::FailWithErrno();
  if (write && (flags & O_ACCMODE) == O_RDONLY) return posix::Fail(kErrorAccessDenied);
  auto* object = static_cast<MappingObject*>(std::malloc(sizeof(MappingObject)));
  if (object == nullptr) return posix::Fail(kErrorNotEnoughMemory);
  object->fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (object->fd < 0) {
    std::free(object);
    return posix::FailWithErrno();
  }
  object->size = static_cast<std::size_t>(info.st_size);
  object->write = write;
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
  auto* record = static_cast<ViewRecord*>(std::malloc(sizeof(ViewRecord)));
  if (record == nullptr) {
    posix::Fail(kErrorNotEnoughMemory);
    return nullptr;
  }
  std::size_t held = object->size;
  void* address = write ? mmap(nullptr, object->size, PROT_READ | PROT_WRITE, MAP_SHARED, object->fd, 0)
                        : CopyOfFile(*object, &held);
  if (address == MAP_FAILED) {
    std::free(record);
    posix::FailWithErrno();
    return nullptr;
  }
  record->address = address;
  record->size = object->size;
  pthread_mutex_lock(&viewsLock);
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
  int result = munmap(record->address, record->size);
  std::free(record);
  return result == 0 || posix::FailWithErrno();
}

bool MappingFlush(void* view) {
  if (ShouldFail(Fault::kFileFlush)) return posix::Fail(kErrorWriteFault);
  pthread_mutex_lock(&viewsLock);
  ViewRecord* record = views;
  while (record != nullptr && record->address != view) record = record->next;
  const std::size_t size = record != nullptr ? record->size : 0;
  pthread_mutex_unlock(&viewsLock);
  if (record == nullptr) return posix::Fail(kErrorInvalidAddress);
  return msync(view, size, MS_SYNC) == 0 || posix::FailWithErrno();
}

bool MappingClose(Handle mapping) {
  if (mapping == kNoHandle) return posix::Fail(kErrorInvalidHandle);
  auto* object = reinterpret_cast<MappingObject*>(mapping);
  int result = close(object->fd);
  std::free(object);
  return result == 0 || posix::FailWithErrno();
}

}  // namespace plat
