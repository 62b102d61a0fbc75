// File locks with flock: one lock per open file description, so that threads of one process
// exclude each other as separate processes do.
#include "file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

int LockFileForUpdate(const char* path) noexcept {
  if (!path || !*path) return -1;
  for (;;) {
    // Not blocking on the open: a named pipe would wait here for a writer.
    const int fd = open(path, O_RDONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    struct stat held;
    if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
      close(fd);
      return -1;
    }
    int locked;
    do {
      locked = flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      close(fd);
      return -1;
    }
    // The previous holder may have replaced the file: then the lock is on the old one.
    struct stat named;
    if (stat(path, &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) return fd;
    close(fd);
  }
}

void UnlockFile(int fd) noexcept {
  if (fd >= 0) close(fd);  // closing the only descriptor of the description releases its lock
}
