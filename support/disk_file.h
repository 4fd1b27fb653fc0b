// One open file, optionally mapped into memory as a whole.
#pragma once

#include <cstdint>

#include "frame/result.h"
#include "platform/platform.h"

// Open refuses a path that names something other than a regular file (a folder, device, pipe
// or socket) with its usual host code and this text; callers that know what the file was for
// put it in their own words.
extern const char kNotRegularFileText[];
inline bool IsNotRegularFile(const Result& result) { return result.Text() == kNotRegularFileText; }

class DiskFile {
 public:
  static constexpr std::uint64_t kNoLimit = ~std::uint64_t{0};

  DiskFile() = default;
  ~DiskFile();
  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;

  // How Open opens a file; call sites name the fields they set.
  struct OpenOptions {
    bool write = false;
    int disposition = plat::kOpenExisting;
    bool sequential = false;  // a hint that the file is read or written from start to end
    bool map = false;         // map the whole file for reading at once (see Map)
    // A larger file is refused with tooLargeResult, handed back as it is.
    std::uint64_t maximumSize = kNoLimit;
    Result tooLargeResult = PlainFailure();
    // A failure inside Open, or a Close without keep, deletes the file. A file that did not
    // exist before Open and that Open could not set up is deleted in any case.
    bool deleteOnFailure = false;
  };
  Result Open(const char16_t* path, const OpenOptions& options);
  // Creates a new file for writing that only its creator may use (plat::FileCreatePrivate):
  // no mapping, no limit, and removed again by a Close without keep.
  Result CreatePrivate(const char16_t* path);
  // Creates a writer's temporary file as plat::FileCreateTemporary does (marked from the moment
  // its path names it), private or by the umask, otherwise as CreatePrivate.
  Result CreateTemporary(const char16_t* path, bool privateFile);
  // As CreateTemporary (by the umask), but where the file system has unnamed files the file
  // has no name (*unnamed true) until NameTemporary gives it one: until then a Close without
  // keep removes no file, and nothing of it is in the folder.
  Result CreateUnnamedTemporary(const char16_t* path, bool* unnamed);
  // Gives the unnamed file its name (plat::FileNameTemporary); from then on it is as created there.
  Result NameTemporary(const char16_t* path);
  Result Close(bool keep);
  // Maps the whole file for reading; what the view shows is loaded by Load or copied by Read.
  bool Map();
  bool Unmap();
  // Makes bytes [offset, offset + count) of the view readable; false when they lie beyond
  // Size() or the file no longer holds them. What a read-only view shows must be loaded first.
  bool Load(std::uint64_t offset, std::uint64_t count) const;
  // Copies bytes [offset, offset + count) of the view to destination without loading them; a
  // file opened without a mapping is read by position.
  bool Read(std::uint64_t offset, std::uint64_t count, void* destination) const;
  // Gives back the memory of the loaded pages that lie wholly inside the range.
  void Discard(std::uint64_t offset, std::uint64_t count) const;
  bool GetSize(std::uint64_t* out);
  bool Write(const void* bytes, std::uint64_t count);
  // Writes the pieces one after another, as Write would write them joined.
  bool WriteGather(const plat::WritePiece* pieces, std::uint32_t count);
  // Writes the bytes at offset of the file, not through the view.
  bool WriteAt(std::uint64_t offset, const void* bytes, std::uint32_t count);

  plat::Handle Handle() const { return ~fileHandle; }
  bool HoldsHandle() const { return fileHandle != 0 && fileHandle != ~plat::Handle{0}; }
  const std::uint8_t* View() const { return static_cast<const std::uint8_t*>(view); }
  std::uint64_t Size() const { return size; }
  bool CreatedNew() const { return createdNew; }
  bool IsOpen() const { return isOpen; }
  bool IsMapped() const { return mapping != 0; }
  // The last-write time that the open of a file for reading learnt; false when it learnt none.
  bool OpenedLastWrite(std::uint64_t* out) const {
    if (!openedTimeKnown) return false;
    *out = openedLastWrite;
    return true;
  }

  bool ReadFromFile(std::uint64_t offset, std::uint64_t count, void* destination) const;

  // Forgets everything without releasing it.
  void ClearFields();
  // Refuses while a file is open; otherwise clears every field and copies the path.
  Result StartAfresh(const char16_t* filePath);
  // A new file for writing, made by the platform's call.
  Result Create(const char16_t* filePath, bool (*create)(const char16_t*, plat::Handle*));

  // Fields in the documented order; all zero holds nothing.
  plat::Handle fileHandle = 0;  // bitwise complement of the OS handle
  bool createdNew = false;
  std::uint64_t size = 0;    // measured at open; once mapped, the bytes the view holds
  plat::Handle mapping = 0;  // 1 marks the mapping of an empty file
  void* view = nullptr;      // 1 for the empty-file mapping: never dereferenced
  std::uint64_t mappedSize = 0;
  char16_t* path = nullptr;  // owned HeapBlock
  bool deleteOnFailure = false;
  bool isOpen = false;
  bool openedTimeKnown = false;
  std::uint64_t openedLastWrite = 0;
  // A writer's temporary file is flushed before it counts: its writeback starts as it grows.
  bool writeAhead = false;
  std::uint64_t written = 0;         // by Write and WriteGather, from the start
  std::uint64_t writebackFrom = 0;  // what lies before has been handed to the writeback
  void WroteAhead(std::uint64_t count);
};
