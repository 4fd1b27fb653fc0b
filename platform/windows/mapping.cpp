// Mappings of whole files: real views that nobody can shorten the file under.
#include <cstdint>
#include <cstring>

#include "platform/platform.h"
#include "platform/windows/windows_internal.h"

namespace plat {

using windows::Fail;
using windows::ToHandle;

namespace {
// A view reports how many bytes it holds, so the mapping object keeps the size of its section.
struct MappingObject {
  HANDLE section;
  std::uint64_t size;
};
}  // namespace

bool MappingCreate(Handle file, bool write, Handle* mapping) {
  *mapping = kNoHandle;
  if (ShouldFail(Fault::kMappingCreate)) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  HANDLE section = CreateFileMappingW(ToHandle(file), nullptr, write ? PAGE_READWRITE : PAGE_READONLY, 0, 0, nullptr);
  if (section == nullptr) return false;
  // A whole-file section has the size the file had when it was made. The file cannot shrink
  // below a section, and our sharing lets no other writer in, so its size now is the section's.
  LARGE_INTEGER size;
  auto* object = static_cast<MappingObject*>(HeapAlloc(GetProcessHeap(), 0, sizeof(MappingObject)));
  if (object == nullptr || !GetFileSizeEx(ToHandle(file), &size)) {
    const DWORD error = object == nullptr ? ERROR_NOT_ENOUGH_MEMORY : GetLastError();
    if (object != nullptr) HeapFree(GetProcessHeap(), 0, object);
    CloseHandle(section);
    return Fail(error);
  }
  object->section = section;
  object->size = static_cast<std::uint64_t>(size.QuadPart);
  *mapping = reinterpret_cast<Handle>(object);
  return true;
}

void* MappingView(Handle mapping, bool write, std::uint64_t* length) {
  *length = 0;
  if (mapping == kNoHandle) {
    Fail(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const auto* object = reinterpret_cast<const MappingObject*>(mapping);
  void* view = MapViewOfFile(object->section, write ? FILE_MAP_WRITE : FILE_MAP_READ, 0, 0, 0);
  if (view != nullptr) *length = object->size;
  return view;
}

// A view here is a real mapping whose file nobody can shorten while we hold it; the fill stays
// a fault-injection point so that tests meet the same failures on every platform. Only the
// caller knows the view's length, and it checks the range.
bool MappingFill(void*, std::uint64_t, std::uint64_t) {
  if (ShouldFail(Fault::kMappingCreate)) return Fail(ERROR_READ_FAULT);
  return true;
}

bool MappingRead(void* view, std::uint64_t offset, std::uint64_t length, void* destination) {
  if (ShouldFail(Fault::kMappingCreate)) return Fail(ERROR_READ_FAULT);
  std::memcpy(destination, static_cast<const unsigned char*>(view) + offset, static_cast<std::size_t>(length));
  return true;
}

void MappingDiscard(void*, std::uint64_t, std::uint64_t) {}

bool MappingUnview(void* view) { return UnmapViewOfFile(view) != FALSE; }

bool MappingClose(Handle mapping) {
  if (mapping == kNoHandle) return Fail(ERROR_INVALID_HANDLE);
  auto* object = reinterpret_cast<MappingObject*>(mapping);
  const bool closed = CloseHandle(object->section) != FALSE;
  const DWORD error = GetLastError();
  HeapFree(GetProcessHeap(), 0, object);
  if (!closed) return Fail(error);
  return true;
}

}  // namespace plat
