// Advisory locks on files that are read, changed and replaced as a whole, so that two
// writers (threads or processes) doing so at once do not lose each other's changes.
#pragma once

// Opens path (creating an empty file when there is none) and takes an exclusive lock on it,
// waiting for any other holder. The lock holds on the file that path names when it returns:
// a file replaced under the name while this waited is locked anew. Returns the descriptor
// that holds the lock, or -1 when path is no regular file or cannot be opened (then nothing
// is locked).
int LockFileForUpdate(const char* path) noexcept;

// Releases a lock of LockFileForUpdate; -1 is ignored.
void UnlockFile(int fd) noexcept;
