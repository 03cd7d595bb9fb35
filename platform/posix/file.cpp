#include "platform/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

bool FileExtendTo(int fd, int64_t size) {
  int64_t now = FileSize(fd);
  if (now < 0) return false;
  if (now >= size) return true;
  if (ftruncate(fd, size) != 0) return Fail(), false;
  return true;
}

bool MapViewOpen(MappedView* v, int fd, size_t size, size_t reserve) {
  if (reserve < size) reserve = size;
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
  if (!FileExtendTo(v->fd, (int64_t)size)) return false;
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
