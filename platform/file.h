// Files opened read-write with no sharing, and views mapped read-write that can grow at the
// same base address (address space is reserved once; growth maps the larger file again at the
// same base, so pointers into the view stay valid).
//
// Threads: any thread; calls on different files or views are independent. A descriptor or a
// view is opened, grown and closed by one thread at a time (the caller's lock); the bytes of a
// view may be read and written from any thread meanwhile, and stay where they are across a
// growth. Failures leave the system error code for OsLastError() (platform/net.h).
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kNoFile = -1;

// Creates the file empty when it does not exist; leaves it as it is otherwise.
bool FileCreateIfMissing(const char* name);
// Opens an existing file read-write and takes an exclusive lock: a second opener, in this or
// another process, fails. Returns the descriptor or kNoFile (OsLastError() tells why).
int FileOpenExclusive(const char* name);
// Creates the file anew (truncated, or made when missing), read-write, exclusive.
int FileCreateExclusive(const char* name);
// Closes the descriptor and drops its lock (kNoFile is fine).
void FileClose(int fd);
// True when something of that name exists.
bool FileExists(const char* name);
// Removes the file; false when it cannot (OsLastError() tells why).
bool FileRemove(const char* name);
// Bytes in the file, -1 when the system will not say.
int64_t FileSize(int fd);
// Makes the file at least size bytes long (new bytes are zero), their room on the disk taken
// at once: a full disk fails here, the file keeping its size, never a later write to them.
bool FileExtendTo(int fd, int64_t size);

struct MappedView {
  int fd = kNoFile;
  char* base = nullptr;      // start of the reservation; fixed for the life of the view
  size_t reserved = 0;       // bytes of address space reserved
  size_t size = 0;           // bytes currently mapped
};

// Reserves reserve bytes of address space and maps the first size bytes of the file there
// (the file is extended to size first). False on failure, the view left empty.
bool MapViewOpen(MappedView* v, int fd, size_t size, size_t reserve);
// Maps size bytes (extending the file) at the same base; false when size passes the
// reservation or the system refuses. The bytes of the file under the view have their room on
// the disk before they are mapped, so no write through the view faults for want of space: a
// disk that cannot hold them fails the growth, the file and the view left as they were. The old
// mapping also stays in place when the mapping itself fails, unless the system cannot even
// restore it: size is then 0 and the view unusable.
bool MapViewGrow(MappedView* v, size_t size);
// Unmaps the view and releases the reservation; the file stays open.
void MapViewClose(MappedView* v);

// Replaces the whole file name with n bytes: written to name + ".new", then renamed over it,
// so that a reader sees the old contents or the new ones, never half of them.
bool FileReplaceWhole(const char* name, const void* bytes, size_t n);
// The same, durable: the new contents reach the disk before the rename, and the rename before
// it returns, so that after a crash or a power loss the file holds the old contents or the new
// ones, never an empty or partial file.
bool FileReplaceDurable(const char* name, const void* bytes, size_t n);
// Reads at most cap bytes of the file; the count read, or -1 when it cannot be opened.
int64_t FileReadWhole(const char* name, void* out, size_t cap);
