#include "platform/file.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/win32/os_error.h"

// File handles fit in 32 bits (the system guarantees it for kernel handles), so the layer
// hands them out as ints; INVALID_HANDLE_VALUE is kNoFile.
static HANDLE Handle(int fd) { return reinterpret_cast<HANDLE>((intptr_t)fd); }
static int Fd(HANDLE h) { return (int)(intptr_t)h; }

bool FileCreateIfMissing(const char* name) {
  HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // Held open with no sharing by someone else: it exists, and its exclusive open will fail.
    if (GetLastError() == ERROR_SHARING_VIOLATION) return true;
    return OsFailWin(), false;
  }
  CloseHandle(h);
  return true;
}

bool FileExists(const char* name) { return GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES; }

bool FileRemove(const char* name) {
  if (!DeleteFileA(name)) return OsFailWin(), false;
  return true;
}

// No sharing: a second opener, in this or another process, fails with a sharing violation.
static int OpenUnshared(const char* name, DWORD disposition) {
  HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return OsFailWin();
  return Fd(h);
}

int FileOpenExclusive(const char* name) { return OpenUnshared(name, OPEN_EXISTING); }

int FileCreateExclusive(const char* name) { return OpenUnshared(name, CREATE_ALWAYS); }

void FileClose(int fd) {
  if (fd != kNoFile) CloseHandle(Handle(fd));
}

int64_t FileSize(int fd) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(Handle(fd), &size)) return OsFailWin();
  return size.QuadPart;
}

// Writes zeros from the file's end up to size: the bytes then have their room on the disk
// whatever the file system does with a lengthened file (a file system that keeps holes, as
// Wine's host may, would otherwise fault a write through a view on a full disk). False when
// the disk has no room: the file is cut back to its size (where the system lets a mapped file
// be cut; otherwise it stays longer, with zeros).
static bool WriteZerosTo(int fd, int64_t size) {
  int64_t was = FileSize(fd);
  if (was < 0) return false;
  static const char zeros[1 << 16] = {};
  for (int64_t now = was; now < size;) {
    LARGE_INTEGER at;
    at.QuadPart = now;
    DWORD n = (DWORD)(size - now < (int64_t)sizeof zeros ? size - now : (int64_t)sizeof zeros), wrote = 0;
    if (!SetFilePointerEx(Handle(fd), at, nullptr, FILE_BEGIN) || !WriteFile(Handle(fd), zeros, n, &wrote, nullptr) ||
        wrote != n) {
      DWORD error = GetLastError();
      at.QuadPart = was;
      if (SetFilePointerEx(Handle(fd), at, nullptr, FILE_BEGIN)) SetEndOfFile(Handle(fd));
      SetLastError(error);
      return OsFailWin(), false;
    }
    now += n;
  }
  return true;
}

// A section of size bytes over the file; making it extends the file (new bytes are zero). The
// lengthened part is written first (WriteZerosTo), so a disk without room fails here, and a
// write through a view never faults for want of space.
static HANDLE Section(int fd, int64_t size) {
  if (!WriteZerosTo(fd, size)) return nullptr;
  HANDLE m = CreateFileMappingW(Handle(fd), nullptr, PAGE_READWRITE, (DWORD)((uint64_t)size >> 32),
                                (DWORD)((uint64_t)size & 0xFFFFFFFFu), nullptr);
  if (m == nullptr) OsFailWin();
  return m;
}

bool FileExtendTo(int fd, int64_t size) {
  int64_t now = FileSize(fd);
  if (now < 0) return false;
  if (now >= size) return true;
  // Written, not only lengthened: the new bytes have their room on the disk.
  if (WriteZerosTo(fd, size)) return true;
  if (GetLastError() != ERROR_USER_MAPPED_FILE) return OsFailWin(), false;
  // A file with a view cannot be cut or lengthened directly; a larger section lengthens it.
  HANDLE m = Section(fd, size);
  if (m == nullptr) return false;
  CloseHandle(m);
  return true;
}

// Growing a view: the system cannot map a view into reserved space nor swap one view for a
// larger one in a single step, so growth unmaps the view and maps the larger one at the same
// base. A thread that reads the view meanwhile (readers that take no lock) faults; the
// handler below holds it until the growth is over and lets it read again. Views are known by
// their reservations, so a fault anywhere else is left to the system.
namespace {
constexpr size_t kGranularity = 64 * 1024;  // where views and reservations may start
constexpr int kMaxViews = 64;

size_t RoundUp(size_t n) { return (n + kGranularity - 1) / kGranularity * kGranularity; }

struct Reservations {
  std::atomic<uintptr_t> low[kMaxViews];
  std::atomic<uintptr_t> high[kMaxViews];
  std::atomic<int> growing{0};  // growths under way
  std::mutex m;                 // taken by open and close, never by the handler
  bool handler = false;
};
Reservations& Views() {
  static Reservations* r = new Reservations();  // never destroyed: faults may come at exit
  return *r;
}

bool InSomeView(uintptr_t a) {
  Reservations& r = Views();
  for (int i = 0; i < kMaxViews; ++i) {
    if (a >= r.low[i].load() && a < r.high[i].load()) return true;
  }
  return false;
}

LONG CALLBACK GrowthFault(EXCEPTION_POINTERS* x) {
  const EXCEPTION_RECORD* e = x->ExceptionRecord;
  if (e->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || e->NumberParameters < 2) return EXCEPTION_CONTINUE_SEARCH;
  void* at = reinterpret_cast<void*>(e->ExceptionInformation[1]);
  if (!InSomeView(reinterpret_cast<uintptr_t>(at))) return EXCEPTION_CONTINUE_SEARCH;
  while (Views().growing.load() > 0) SwitchToThread();
  // Mapped again: the faulting access is made once more. Still unmapped (beyond the view, or a
  // growth that lost its view): the fault stands.
  MEMORY_BASIC_INFORMATION mi;
  if (VirtualQuery(at, &mi, sizeof mi) == sizeof mi && mi.State == MEM_COMMIT && mi.Type == MEM_MAPPED) {
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

bool Register(char* base, size_t reserved) {
  Reservations& r = Views();
  std::lock_guard<std::mutex> l(r.m);
  if (!r.handler) {
    if (AddVectoredExceptionHandler(1, GrowthFault) == nullptr) return OsFailWin(), false;
    r.handler = true;
  }
  for (int i = 0; i < kMaxViews; ++i) {
    if (r.high[i].load() == 0) {
      r.low[i] = reinterpret_cast<uintptr_t>(base);
      r.high[i] = reinterpret_cast<uintptr_t>(base) + reserved;
      return true;
    }
  }
  OsFail(ERROR_TOO_MANY_OPEN_FILES);
  return false;
}

void Unregister(char* base) {
  Reservations& r = Views();
  std::lock_guard<std::mutex> l(r.m);
  for (int i = 0; i < kMaxViews; ++i) {
    if (r.low[i].load() == reinterpret_cast<uintptr_t>(base) && r.high[i].load() != 0) {
      r.high[i] = 0;
      r.low[i] = 0;
    }
  }
}

// The reservation behind a view of size bytes, up to the end of the view's address space.
void ReserveTail(const MappedView* v, size_t size) {
  size_t start = size == 0 ? 0 : RoundUp(size);
  if (start < v->reserved) VirtualAlloc(v->base + start, v->reserved - start, MEM_RESERVE, PAGE_NOACCESS);
}

void ReleaseTail(const MappedView* v, size_t size) {
  size_t start = size == 0 ? 0 : RoundUp(size);
  if (start < v->reserved) VirtualFree(v->base + start, 0, MEM_RELEASE);
}
}  // namespace

bool MapViewOpen(MappedView* v, int fd, size_t size, size_t reserve) {
  if (reserve < size) reserve = size;
  reserve = RoundUp(reserve);
  void* r = VirtualAlloc(nullptr, reserve, MEM_RESERVE, PAGE_NOACCESS);
  if (r == nullptr) return OsFailWin(), false;
  v->fd = fd;
  v->base = static_cast<char*>(r);
  v->reserved = reserve;
  v->size = 0;
  if (!Register(v->base, reserve)) {
    VirtualFree(r, 0, MEM_RELEASE);
    *v = MappedView();
    return false;
  }
  if (!MapViewGrow(v, size)) {
    if (v->size == 0) ReleaseTail(v, 0);
    Unregister(v->base);
    *v = MappedView();
    return false;
  }
  return true;
}

bool MapViewGrow(MappedView* v, size_t size) {
  if (v->base == nullptr || size > v->reserved || size == 0) return OsFail(ERROR_NOT_ENOUGH_MEMORY), false;
  if (v->size != 0 && size <= v->size) return true;  // the view already holds it
  HANDLE section = Section(v->fd, (int64_t)size);
  if (section == nullptr) return false;
  size_t old = v->size;
  Reservations& r = Views();
  r.growing.fetch_add(1);
  ReleaseTail(v, old);
  if (old != 0) UnmapViewOfFile(v->base);
  void* m = MapViewOfFileEx(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, size, v->base);
  int error = m == nullptr ? (int)GetLastError() : 0;
  if (m == nullptr) {
    // Put the old view back where it was; if even that fails the view is lost.
    if (old != 0 && MapViewOfFileEx(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, old, v->base) == nullptr) {
      old = 0;
    }
    v->size = old;
  } else {
    v->size = size;
  }
  ReserveTail(v, v->size);
  r.growing.fetch_sub(1);
  CloseHandle(section);  // the view keeps the section alive
  if (m == nullptr) return OsFail(error), false;
  return true;
}

void MapViewClose(MappedView* v) {
  if (v->base) {
    if (v->size != 0) UnmapViewOfFile(v->base);
    ReleaseTail(v, v->size);
    Unregister(v->base);
  }
  *v = MappedView();
}

namespace {
bool ReplaceWhole(const char* name, const void* bytes, size_t n, bool durable) {
  char tmp[MAX_PATH];
  if (snprintf(tmp, sizeof tmp, "%s.new", name) >= (int)sizeof tmp) return false;
  HANDLE h = CreateFileA(tmp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return OsFailWin(), false;
  const char* p = static_cast<const char*>(bytes);
  for (size_t done = 0; done < n;) {
    DWORD w = 0;
    if (!WriteFile(h, p + done, (DWORD)(n - done), &w, nullptr) || w == 0) {
      OsFailWin();
      CloseHandle(h);
      return false;
    }
    done += w;
  }
  if (durable && !FlushFileBuffers(h)) {
    OsFailWin();
    CloseHandle(h);
    return false;
  }
  CloseHandle(h);
  // Write-through: the rename is on the disk when the call returns.
  DWORD how = MOVEFILE_REPLACE_EXISTING | (durable ? MOVEFILE_WRITE_THROUGH : 0);
  if (!MoveFileExA(tmp, name, how)) return OsFailWin(), false;
  return true;
}
}  // namespace

bool FileReplaceWhole(const char* name, const void* bytes, size_t n) { return ReplaceWhole(name, bytes, n, false); }

bool FileReplaceDurable(const char* name, const void* bytes, size_t n) { return ReplaceWhole(name, bytes, n, true); }

int64_t FileReadWhole(const char* name, void* out, size_t cap) {
  HANDLE h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return OsFailWin();
  size_t done = 0;
  char* p = static_cast<char*>(out);
  while (done < cap) {
    DWORD r = 0;
    if (!ReadFile(h, p + done, (DWORD)(cap - done), &r, nullptr) || r == 0) break;
    done += r;
  }
  CloseHandle(h);
  return (int64_t)done;
}
