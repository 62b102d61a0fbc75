// Advisory locks on files that are read, changed and replaced as a whole, so that two
// writers (threads or processes) doing so at once do not lose each other's changes.
#pragma once

// Opens the file path names and takes an exclusive lock on it, waiting for any other
// holder. Nothing is created: a missing file is left missing, so that readers never see an
// empty file that a lock made. The lock holds on the file that path names when it returns:
// a file replaced under the name while this waited is locked anew. Returns the descriptor
// that holds the lock, or -1 when path is no regular file or cannot be opened (then nothing
// is locked; errno is ENOENT when there is no file at path).
int LockFileForUpdate(const char* path) noexcept;

// Releases a lock of LockFileForUpdate; -1 is ignored.
void UnlockFile(int fd) noexcept;
