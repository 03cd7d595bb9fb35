#include "platform/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/posix/os_error.h"

static int Fail() { return OsFail(); }

bool FileCreateIfMissing(const char* name) {
  int fd = open(name, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(), false;
  close(fd);
  return true;
}

bool FileExists(const char* name) { return access(name, F_OK) == 0; }

bool FileRemove(const char* name) {
  if (unlink(name) != 0) return Fail(), false;
  return true;
}

// Takes over fd, which comes back locked or is closed. The lock belongs to the open file, so a
// second open conflicts even within this process, and LOCK_NB makes it fail at once.
static int LockOrClose(int fd) {
  if (fd < 0) return Fail();
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    close(fd);
    errno = e;
    return Fail();
  }
  return fd;
}

int FileOpenExclusive(const char* name) { return LockOrClose(open(name, O_RDWR | O_CLOEXEC)); }

int FileCreateExclusive(const char* name) {
  // No O_TRUNC here: the file is emptied only once the lock is held, so a file locked by another
  // holder keeps its contents.
  int fd = LockOrClose(open(name, O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (fd >= 0 && ftruncate(fd, 0) != 0) {
    close(fd);
    return Fail();
  }
  return fd;
}

void FileClose(int fd) {
  if (fd >= 0) close(fd);
}

int64_t FileSize(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return Fail();
  return st.st_size;
}

// Gives bytes from..to of the file blocks on the disk, lengthening it when to passes its end.
// A file lengthened by ftruncate alone has holes, and a write through a view into a hole that
// the disk has no room for is a SIGBUS; reserved first, the growth fails instead, here. On a
// failure the file keeps the size it had.
static bool Reserve(int fd, int64_t from, int64_t to) {
  if (to <= from) return true;
  int64_t was = FileSize(fd);
  if (was < 0) return false;
  // The length first: what cannot take it (a device) fails with ftruncate's own code.
  if (to > was && ftruncate(fd, to) != 0) return Fail(), false;
  int e;
  do e = posix_fallocate(fd, from, to - from);
  while (e == EINTR);
  if (e == 0) return true;
  if (to > was) {
    int cut = ftruncate(fd, was);  // the error that counts is the reservation's
    (void)cut;
  }
  errno = e;
  return Fail(), false;
}

bool FileExtendTo(int fd, int64_t size) {
  int64_t now = FileSize(fd);
  if (now < 0) return false;
  if (now >= size) return true;
  return Reserve(fd, now, size);
}

bool MapViewOpen(MappedView* v, int fd, size_t size, size_t reserve) {
  if (reserve < size) reserve = size;
  // Claims addresses only; growth then replaces these pages from the same base, so pointers into
  // the view stay valid.
  void* r = mmap(nullptr, reserve, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (r == MAP_FAILED) return Fail(), false;
  v->fd = fd;
  v->base = static_cast<char*>(r);
  v->reserved = reserve;
  v->size = 0;
  if (!MapViewGrow(v, size)) {
    munmap(r, reserve);
    *v = MappedView();
    return false;
  }
  return true;
}

bool MapViewGrow(MappedView* v, size_t size) {
  if (v->base == nullptr || size > v->reserved) {
    errno = ENOMEM;
    return Fail(), false;
  }
  // Also the part that the file already had: a file of an earlier run may hold holes.
  if (!Reserve(v->fd, (int64_t)v->size, (int64_t)size)) return false;
  void* m = mmap(v->base, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, v->fd, 0);
  if (m == MAP_FAILED) {
    int e = errno;
    // A failed fixed mapping may already have dropped the old one: map the old size again.
    if (v->size > 0 &&
        mmap(v->base, v->size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, v->fd, 0) == MAP_FAILED)
      v->size = 0;
    errno = e;
    return Fail(), false;
  }
  v->size = size;
  return true;
}

void MapViewClose(MappedView* v) {
  if (v->base) munmap(v->base, v->reserved);
  *v = MappedView();
}

namespace {
// The directory that holds name: its entry for the renamed file reaches the disk once the
// directory is flushed.
bool FlushDirectoryOf(const char* name) {
  char dir[512];
  const char* slash = strrchr(name, '/');
  if (slash == nullptr) {
    strcpy(dir, ".");
  } else {
    size_t len = slash == name ? 1 : (size_t)(slash - name);
    if (len >= sizeof dir) return false;
    memcpy(dir, name, len);
    dir[len] = '\0';
  }
  int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(), false;
  if (fsync(fd) != 0) {
    int e = errno;
    close(fd);
    errno = e;
    return Fail(), false;
  }
  close(fd);
  return true;
}

bool ReplaceWhole(const char* name, const void* bytes, size_t n, bool durable) {
  char tmp[512];
  size_t len = strlen(name);
  if (len + 5 > sizeof tmp) return false;
  memcpy(tmp, name, len);
  memcpy(tmp + len, ".new", 5);
  int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(), false;
  const char* p = static_cast<const char*>(bytes);
  for (size_t done = 0; done < n;) {
    ssize_t w = write(fd, p + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      int e = errno;
      close(fd);
      errno = e;
      return Fail(), false;
    }
    done += (size_t)w;
  }
  if (durable && fsync(fd) != 0) {
    int e = errno;
    close(fd);
    errno = e;
    return Fail(), false;
  }
  close(fd);
  if (rename(tmp, name) != 0) return Fail(), false;
  return !durable || FlushDirectoryOf(name);
}
}  // namespace

bool FileReplaceWhole(const char* name, const void* bytes, size_t n) { return ReplaceWhole(name, bytes, n, false); }

bool FileReplaceDurable(const char* name, const void* bytes, size_t n) { return ReplaceWhole(name, bytes, n, true); }

int64_t FileReadWhole(const char* name, void* out, size_t cap) {
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail();
  size_t done = 0;
  char* p = static_cast<char*>(out);
  // Stops at cap: a 10-byte file read with cap 4 gives 4, just as a 4-byte file does.
  while (done < cap) {
    ssize_t r = read(fd, p + done, cap - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += (size_t)r;
  }
  close(fd);
  return (int64_t)done;
}
