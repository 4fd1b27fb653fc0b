#include "support/disk_file.h"

#include <cstring>

#include "frame/wcx.h"
#include "support/conversions.h"
#include "support/heap_block.h"

namespace {

// One OS write call takes a 32-bit count.
constexpr std::uint64_t kLargestWrite = 0x40000000u;

// Marks the mapping of an empty file, for which the OS makes no object and no view.
constexpr plat::Handle kEmptyMapping = 1;
void* const kEmptyView = reinterpret_cast<void*>(std::uintptr_t{1});

bool CreateTemporaryPrivate(const char16_t* path, plat::Handle* out) {
  return plat::FileCreateTemporary(path, true, out);
}
bool CreateTemporaryShared(const char16_t* path, plat::Handle* out) {
  return plat::FileCreateTemporary(path, false, out);
}

}  // namespace

const char kNotRegularFileText[] = "Not a regular file: folders, devices and pipes cannot be opened.";

DiskFile::~DiskFile() {
  if (isOpen) {
    (void)Close(false);
  }
  Free(path);
  ClearFields();
}

void DiskFile::ClearFields() {
  fileHandle = 0;
  createdNew = false;
  size = 0;
  mapping = 0;
  view = nullptr;
  mappedSize = 0;
  path = nullptr;
  deleteOnFailure = false;
  isOpen = false;
  openedTimeKnown = false;
  openedLastWrite = 0;
  writeAhead = false;
  written = 0;
  writebackFrom = 0;
}

// The writers copy in pieces of a megabyte; a step as large lets the disk start on each piece
// while the next is copied, at one call per piece.
constexpr std::uint64_t kWritebackStep = 1024 * 1024;

void DiskFile::WroteAhead(std::uint64_t count) {
  if (!writeAhead) return;
  written += count;
  if (written - writebackFrom < kWritebackStep) return;
  plat::FileStartWriteback(Handle(), writebackFrom, written - writebackFrom);
  writebackFrom = written;
}

Result DiskFile::StartAfresh(const char16_t* filePath) {
  if (HoldsHandle() || mapping != 0) {
    return MessageFailure("Error 2834 (fileHandle already opened)");
  }
  // A path left over from a failed open is ours to release before the fields start afresh.
  Free(path);
  ClearFields();
  const std::size_t units = WideLength(filePath) + 1;
  path = static_cast<char16_t*>(Allocate(units * sizeof(char16_t)));
  if (path == nullptr) return OutOfMemory();
  std::memcpy(path, filePath, units * sizeof(char16_t));
  return Success();
}

Result DiskFile::Open(const char16_t* filePath, const OpenOptions& options) {
  WCX_TRY(StartAfresh(filePath));
  const int disposition = options.disposition;

  const bool creating = disposition == plat::kCreateNew || disposition == plat::kCreateAlways;
  const Result openFailure = CodedFailure(creating ? E_ECREATE : E_EOPEN);

  plat::Handle handle = plat::kNoHandle;
  bool alreadyExisted = false;
  plat::OpenedFile opened{};
  if (!plat::FileOpen(path, options.write, disposition, options.sequential, &handle,
                      &alreadyExisted, &opened)) {
    const bool notRegular = plat::LastError() == plat::kErrorBadFileType;
    // Nothing is held, so nobody would close this object and release the copy.
    Free(path);
    path = nullptr;
    if (notRegular) return CodedMessageFailure(openFailure.HostCode(), kNotRegularFileText);
    return openFailure;
  }
  fileHandle = ~handle;
  createdNew = (disposition == plat::kCreateAlways || disposition == plat::kOpenAlways) &&
               !alreadyExisted;
  deleteOnFailure = options.deleteOnFailure;
  // createdNew stays false for CREATE_NEW, yet that file is this call's too: whatever fails
  // from here on, a file the call created must not outlive it.
  const bool keepOnFailure = disposition != plat::kCreateNew && !createdNew;

  openedTimeKnown = opened.known;
  openedLastWrite = opened.lastWrite;

  Result failure = Success();
  // A reader's open measured the file already: a listing asks the OS once less.
  if (opened.known) size = opened.size;
  if (!opened.known && !GetSize(&size)) {
    failure = openFailure;
  } else if (size > options.maximumSize) {
    failure = options.tooLargeResult;
  } else if (options.map && !Map()) {
    failure = openFailure;
  }
  if (failure.Failed()) {
    // Even without delete-on-failure, a file that did not exist before this call and that the
    // call could not set up must not be left behind as an empty file.
    if (!keepOnFailure) deleteOnFailure = true;
    (void)Close(keepOnFailure);
    return failure;
  }
  isOpen = true;
  return Success();
}

Result DiskFile::CreatePrivate(const char16_t* filePath) { return Create(filePath, plat::FileCreatePrivate); }

Result DiskFile::CreateTemporary(const char16_t* filePath, bool privateFile) {
  WCX_TRY(Create(filePath, privateFile ? CreateTemporaryPrivate : CreateTemporaryShared));
  writeAhead = true;
  return Success();
}

Result DiskFile::CreateUnnamedTemporary(const char16_t* filePath, bool* unnamed) {
  *unnamed = false;
  WCX_TRY(StartAfresh(filePath));
  plat::Handle handle = plat::kNoHandle;
  if (!plat::FileCreateTemporary(path, false, &handle, unnamed)) {
    Free(path);
    path = nullptr;
    return CodedFailure(E_ECREATE);
  }
  fileHandle = ~handle;
  // The path names no file of ours (another file, or none) while this one has no name.
  deleteOnFailure = !*unnamed;
  isOpen = true;
  writeAhead = true;
  return Success();
}

Result DiskFile::NameTemporary(const char16_t* filePath) {
  if (!isOpen) return CodedFailure(E_ECREATE);
  const std::size_t units = WideLength(filePath) + 1;
  auto* named = static_cast<char16_t*>(Allocate(units * sizeof(char16_t)));
  if (named == nullptr) return OutOfMemory();
  std::memcpy(named, filePath, units * sizeof(char16_t));
  if (!plat::FileNameTemporary(Handle(), named)) {
    Free(named);
    return CodedFailure(E_ECREATE);
  }
  Free(path);
  path = named;
  deleteOnFailure = true;
  return Success();
}

Result DiskFile::Create(const char16_t* filePath, bool (*create)(const char16_t*, plat::Handle*)) {
  WCX_TRY(StartAfresh(filePath));
  plat::Handle handle = plat::kNoHandle;
  if (!create(path, &handle)) {
    Free(path);
    path = nullptr;
    return CodedFailure(E_ECREATE);
  }
  fileHandle = ~handle;
  deleteOnFailure = true;
  isOpen = true;
  return Success();
}

Result DiskFile::Close(bool keep) {
  bool ok = Unmap();
  if (HoldsHandle()) {
    if (!plat::FileClose(Handle())) {
      ok = false;
    }
    if (deleteOnFailure && !keep && !plat::FileDelete(path)) {
      ok = false;
    }
  }
  size = 0;
  fileHandle = 0;
  deleteOnFailure = false;
  createdNew = false;
  openedTimeKnown = false;
  Free(path);
  path = nullptr;
  return ok ? Success() : CodedFailure(E_ECLOSE);
}

bool DiskFile::Map() {
  if (mapping != 0) {
    return true;
  }
  // The file may have changed size since it was measured: one retry with a fresh size.
  plat::Handle object = plat::kNoHandle;
  for (int attempt = 1;; ++attempt) {
    if (size == 0) {
      if (attempt == 2) {
        mapping = kEmptyMapping;
        view = kEmptyView;
        mappedSize = 0;
        return true;
      }
    } else if (plat::MappingCreate(Handle(), false, &object)) {
      break;
    } else if (attempt == 2) {
      return false;
    }
    if (!GetSize(&size)) {
      return false;
    }
  }
  mapping = object;
  std::uint64_t held = 0;
  view = plat::MappingView(object, false, &held);
  if (view == nullptr) {
    (void)Unmap();
    return false;
  }
  // The file may have shrunk since it was measured: from now on its size is what the view
  // holds, so that nobody reads past the end of it.
  mappedSize = held;
  size = held;
  return true;
}

bool DiskFile::Unmap() {
  if (mapping == 0) {
    return true;
  }
  bool ok = true;
  // A view that came out empty because the file had shrunk to nothing is still an OS view.
  if (mapping != kEmptyMapping) {
    if (view != nullptr && !plat::MappingUnview(view)) {
      ok = false;
    }
    if (!plat::MappingClose(mapping)) {
      ok = false;
    }
  }
  view = nullptr;
  mapping = 0;
  mappedSize = 0;
  return ok;
}

bool DiskFile::Load(std::uint64_t offset, std::uint64_t count) const {
  if (offset > size || count > size - offset) return false;
  if (count == 0 || mapping == kEmptyMapping) return true;
  // Bytes that are not mapped from a file are all there already.
  if (mapping == 0) return view != nullptr;
  return plat::MappingFill(view, offset, count);
}

bool DiskFile::Read(std::uint64_t offset, std::uint64_t count, void* destination) const {
  if (offset > size || count > size - offset) return false;
  if (count == 0 || mapping == kEmptyMapping) return true;
  if (mapping == 0) {
    if (view == nullptr) return HoldsHandle() && ReadFromFile(offset, count, destination);
    std::memcpy(destination, static_cast<const std::uint8_t*>(view) + offset, count);
    return true;
  }
  return plat::MappingRead(view, offset, count, destination);
}

bool DiskFile::ReadFromFile(std::uint64_t offset, std::uint64_t count, void* destination) const {
  auto* next = static_cast<std::uint8_t*>(destination);
  while (count != 0) {
    const std::uint32_t chunk =
        static_cast<std::uint32_t>(count < kLargestWrite ? count : kLargestWrite);
    std::uint32_t read = 0;
    // Fewer bytes than measured at open: the file has been shortened since.
    if (!plat::FileReadAt(Handle(), offset, next, chunk, &read) || read != chunk) return false;
    next += chunk;
    offset += chunk;
    count -= chunk;
  }
  return true;
}

void DiskFile::Discard(std::uint64_t offset, std::uint64_t count) const {
  if (mapping == 0 || mapping == kEmptyMapping || offset > size || count > size - offset) return;
  plat::MappingDiscard(view, offset, count);
}

bool DiskFile::GetSize(std::uint64_t* out) {
  if (!plat::FileGetSize(Handle(), out)) {
    *out = 0;
    return false;
  }
  return true;
}

bool DiskFile::Write(const void* bytes, std::uint64_t count) {
  const auto* next = static_cast<const std::uint8_t*>(bytes);
  while (count != 0) {
    const std::uint32_t chunk =
        static_cast<std::uint32_t>(count < kLargestWrite ? count : kLargestWrite);
    std::uint32_t written = 0;
    if (!plat::FileWrite(Handle(), next, chunk, &written) || written != chunk) {
      return false;
    }
    next += chunk;
    count -= chunk;
    WroteAhead(chunk);
  }
  return true;
}

bool DiskFile::WriteGather(const plat::WritePiece* pieces, std::uint32_t count) {
  if (!plat::FileWriteGather(Handle(), pieces, count)) return false;
  std::uint64_t bytes = 0;
  for (std::uint32_t i = 0; i < count; ++i) bytes += pieces[i].count;
  WroteAhead(bytes);
  return true;
}

bool DiskFile::WriteAt(std::uint64_t offset, const void* bytes, std::uint32_t count) {
  std::uint32_t written = 0;
  return plat::FileWriteAt(Handle(), offset, bytes, count, &written) && written == count;
}
