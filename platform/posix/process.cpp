/*
 * Wraps POSIX process, descriptor and file calls for a launcher. Both spawn functions prepare
 * their pipes or log first, then fork; the child wires descriptors 0 to 2 and calls execv, while
 * the parent closes the ends it does not keep. Many failures go through OsFail, which records
 * errno, so errno is saved wherever a cleanup call comes between the failure and its report. No
 * state is kept here between calls.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <filesystem>

#include "platform/posix/os_error.h"

int ProcessSpawn(const char* path, const char* const* args, const char* dir, const char* logPath, int* stdinFd) {
  int in[2] = {-1, -1};
  if (stdinFd && pipe2(in, O_CLOEXEC) != 0) return OsFail();
  int log = open(logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log < 0) {
    int e = errno;
    if (stdinFd) close(in[0]), close(in[1]);
    errno = e;
    return OsFail();
  }
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int input = stdinFd ? in[0] : open("/dev/null", O_RDONLY);
    // dup2 leaves close-on-exec off on the copies it makes, so they survive execv while the
    // O_CLOEXEC originals close.
    dup2(input, 0);
    dup2(log, 1);
    dup2(log, 2);
    // An ignored signal stays ignored across execv, so a parent that ignores SIGPIPE would
    // otherwise pass that on to the program.
    signal(SIGPIPE, SIG_DFL);
    // The caller already has a pid by now, so a failure shows only as exit status 126 or 127.
    // _exit skips the exit handlers and stdio buffers copied from the parent.
    if (chdir(dir) != 0) _exit(126);
    execv(path, const_cast<char* const*>(args));
    _exit(127);
  }
  int e = errno;
  close(log);
  if (stdinFd) {
    close(in[0]);
    if (pid > 0)
      *stdinFd = in[1];
    else
      close(in[1]);
  }
  if (pid < 0) {
    errno = e;
    return OsFail();
  }
  return (int)pid;
}

namespace {
// The child's side of a spawn: its own session, its standard descriptors, its directory.
[[noreturn]] void BecomeChild(const char* path, const char* const* args, const char* dir, int input, int output) {
  setsid();
  int null = open("/dev/null", O_RDWR);
  dup2(input >= 0 ? input : null, 0);
  dup2(output >= 0 ? output : null, 1);
  dup2(output >= 0 ? output : null, 2);
  signal(SIGPIPE, SIG_DFL);
  if (chdir(dir) != 0) _exit(126);
  execv(path, const_cast<char* const*>(args));
  _exit(127);
}
}  // namespace

int ProcessSpawnRelayed(const char* path, const char* const* args, const char* dir, const char* relayPath,
                        const char* const* relayArgs, int* stdinFd, int* relayPid) {
  int out[2] = {-1, -1}, in[2] = {-1, -1};
  if (pipe2(out, O_CLOEXEC) != 0) return OsFail();
  if (stdinFd && pipe2(in, O_CLOEXEC) != 0) {
    int e = errno;
    close(out[0]), close(out[1]);
    errno = e;
    return OsFail();
  }
  pid_t relay = fork();
  if (relay == 0) BecomeChild(relayPath, relayArgs, dir, out[0], -1);
  // Without a relay the second fork is skipped and pid becomes -1, so either fork's failure takes
  // the same cleanup below.
  pid_t pid = relay < 0 ? -1 : fork();
  if (pid == 0) BecomeChild(path, args, dir, stdinFd ? in[0] : -1, out[1]);
  int e = errno;
  close(out[0]);
  // While the parent held this write end, the relay would never read end of file, even after the
  // program had closed its own.
  close(out[1]);
  if (stdinFd) {
    close(in[0]);
    if (pid > 0)
      *stdinFd = in[1];
    else
      close(in[1]);
  }
  if (relay > 0 && pid < 0) kill(relay, SIGKILL);  // nothing to relay; it would end by itself too
  if (pid < 0) {
    errno = e;
    return OsFail();
  }
  *relayPid = (int)relay;
  return (int)pid;
}

long long FdRead(int fd, char* bytes, size_t n) {
  for (;;) {
    ssize_t r = read(fd, bytes, n);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return OsFail();
    return (long long)r;
  }
}

int LogFileOpen(const char* path) {
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  return fd < 0 ? OsFail() : fd;
}

bool FileRenameOver(const char* from, const char* to) { return rename(from, to) == 0 || (OsFail(), false); }

void WallClockStamp(char out[24]) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm t;
  localtime_r(&now.tv_sec, &t);
  char text[96];
  snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
           t.tm_hour, t.tm_min, t.tm_sec, (int)(now.tv_nsec / 1000000));
  // The text is cut to 23 characters, as in "2024-05-06 07:08:09.123"; 123456789 ns gives the 123.
  memcpy(out, text, 23);
  out[23] = '\0';
}

const char* OsErrorText(int error) { return strerror(error); }

bool WritePrivateFile(const char* path, const void* bytes, size_t n) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return OsFail(), false;
  // The mode given to open applies only to a file it creates, so an existing file is narrowed
  // here, before any byte is written.
  bool ok = fchmod(fd, 0600) == 0;
  const char* p = static_cast<const char*>(bytes);
  for (size_t done = 0; ok && done < n;) {
    ssize_t w = write(fd, p + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) ok = false;
    else done += (size_t)w;
  }
  int e = errno;
  close(fd);
  if (!ok) errno = e, OsFail();
  return ok;
}

bool AbsolutePath(const char* path, char* out, size_t cap) {
  char* r = realpath(path, nullptr);
  if (r == nullptr) return OsFail(), false;
  // cap must also hold the terminator: a path of 10 characters needs 11. A result that does not
  // fit returns false without recording an error.
  bool fits = strlen(r) < cap;
  if (fits) memcpy(out, r, strlen(r) + 1);
  free(r);
  return fits;
}

bool ProcessSignal(int pid, bool hard) {
  // kill takes 0 and negative numbers as process groups or, for -1, every process it may signal,
  // so a failed spawn's -1 must not get through.
  if (pid <= 0) return false;
  if (kill((pid_t)pid, hard ? SIGKILL : SIGTERM) != 0) return OsFail(), false;
  return true;
}

bool ProcessPause(int pid, bool pause) {
  if (pid <= 0) return false;
  if (kill((pid_t)pid, pause ? SIGSTOP : SIGCONT) != 0) return OsFail(), false;
  return true;
}

bool ProcessAlive(int pid) {
  if (pid <= 0) return false;
  int status;
  if (waitpid((pid_t)pid, &status, WNOHANG) == pid) return false;  // our child, now reaped
  // waitpid gives 0 for a child still running and -1 for a process that is not our child; signal 0
  // then tests existence without sending anything. EPERM means it exists but may not be signalled.
  return kill((pid_t)pid, 0) == 0 || errno == EPERM;
}

bool FdWriteAll(int fd, const char* bytes, size_t n) {
  for (size_t done = 0; done < n;) {
    ssize_t w = write(fd, bytes + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return OsFail(), false;
    done += (size_t)w;
  }
  return true;
}

void FdClose(int fd) {
  if (fd >= 0) close(fd);
}

bool MakeDirectories(const char* path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  return !ec;
}

bool PathHoldsNothing(const char* path) {
  std::error_code ec;
  // A clear ec means nothing is there; an error means the path could not be examined, which counts
  // as not empty.
  if (!std::filesystem::exists(path, ec)) return !ec;
  return std::filesystem::is_directory(path, ec) && std::filesystem::is_empty(path, ec) && !ec;
}

bool RemoveTree(const char* path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  return !ec;
}

bool ProgramDirectory(char* out, size_t cap) {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return OsFail(), false;
  // readlink writes no terminator, hence the byte kept free above. Cutting at the last slash turns
  // "/opt/app/server" into "/opt/app".
  buf[n] = '\0';
  char* slash = strrchr(buf, '/');
  if (!slash) return false;
  *slash = '\0';
  if (strlen(buf) + 1 > cap) return false;
  strcpy(out, buf);
  return true;
}

bool IsExecutable(const char* path) { return access(path, X_OK) == 0; }
