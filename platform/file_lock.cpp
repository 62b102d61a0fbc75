// File locks with flock: one lock per open file description, so that threads of one process
// exclude each other as separate processes do.
#include "file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "process_fork.h"
#include "thread_slot.h"

namespace {

// The descriptors this file has open, with the thread that opened each. A forked child gets a
// copy of each, which would keep its file locked after the holder released it (the child's
// own lock of the file included): the child closes the copies of the threads it does not
// have. Opening and closing happen under kFileLocksLock, so a fork sees the list as it is.
struct OpenLockFile {
  int fd;
  uintptr_t holder;
  OpenLockFile* next;
};
OpenLockFile* g_open = nullptr;

// -1 with the open's errno when path cannot be opened, or when there is no room to note
// the descriptor.
int OpenNoted(const char* path) noexcept {
  OpenLockFile* node = static_cast<OpenLockFile*>(malloc(sizeof *node));
  if (!node) return -1;
  LockProcess(kFileLocksLock);
  // Not blocking on the open: a named pipe would wait here for a writer.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const int openErrno = errno;
  if (fd >= 0) {
    *node = {fd, PlatformThreadIdentity(), g_open};
    g_open = node;
  }
  UnlockProcess(kFileLocksLock);
  if (fd < 0) free(node);
  errno = openErrno;
  return fd;
}

void CloseNoted(int fd) noexcept {
  const uintptr_t self = PlatformThreadIdentity();
  LockProcess(kFileLocksLock);
  close(fd);
  OpenLockFile* found = nullptr;
  for (OpenLockFile** at = &g_open; *at; at = &(*at)->next) {
    if ((*at)->fd == fd && (*at)->holder == self) {
      found = *at;
      *at = found->next;
      break;
    }
  }
  UnlockProcess(kFileLocksLock);
  free(found);
}

}  // namespace

int LockFileForUpdate(const char* path) noexcept {
  if (!path || !*path) return -1;
  for (;;) {
    const int fd = OpenNoted(path);
    if (fd < 0) return -1;
    struct stat held;
    if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
      CloseNoted(fd);
      return -1;
    }
    int locked;
    do {
      locked = flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      CloseNoted(fd);
      return -1;
    }
    // The previous holder may have replaced the file: then the lock is on the old one.
    struct stat named;
    if (stat(path, &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) return fd;
    CloseNoted(fd);
  }
}

// Closing the only descriptor of the description releases its lock.
void UnlockFile(int fd) noexcept {
  if (fd >= 0) CloseNoted(fd);
}

extern "C" void FileLocksForgetOtherThreads(void) noexcept {
  const uintptr_t self = PlatformThreadIdentity();
  LockProcess(kFileLocksLock);
  OpenLockFile** at = &g_open;
  while (*at) {
    OpenLockFile* node = *at;
    if (node->holder == self) {
      at = &node->next;
      continue;
    }
    close(node->fd);
    *at = node->next;
    free(node);
  }
  UnlockProcess(kFileLocksLock);
}
