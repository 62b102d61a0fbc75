// Checks that must run in a process of their own: the body runs in a forked child and
// checks with the usual EXPECT and ASSERT macros; the child prints its failures as they
// happen and reports whether there were any. Nothing the body does to the process (keys,
// limits, loaded libraries, its user) reaches the tests that follow.
//
// Checks that need file permissions to apply run unprivileged: when the tests run as root
// (who passes every permission check) the child first drops to the user nobody. The files
// it may not read or write are prepared by the parent.
#pragma once

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

constexpr uid_t kNobody = 65534;  // user and group id of nobody

// A generous bound for a child whose calls must answer at once: the child sets
// alarm(kHangSeconds), so that only a call that waits, reads or counts for ever reaches it,
// and the child then dies of the alarm, which fails its test.
constexpr unsigned kHangSeconds = 20;

enum class ChildResult { kPassed, kFailed, kNoUnprivilegedUser };

constexpr const char* kNoUnprivilegedUserText =
    "running as root and unable to switch to the user nobody (65534): no permission check "
    "can be seen";

template <class Body>
ChildResult RunInChild(Body body, bool unprivileged = false) {
  constexpr int kCannotDrop = 77;
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) return ChildResult::kFailed;
  if (pid == 0) {
    if (unprivileged && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
      _exit(kCannotDrop);
    }
    const bool failedBefore = ::testing::Test::HasFailure();
    body();
    fflush(stdout);
    _exit(::testing::Test::HasFailure() && !failedBefore ? 1 : 0);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return ChildResult::kFailed;
  if (WEXITSTATUS(status) == kCannotDrop) return ChildResult::kNoUnprivilegedUser;
  return WEXITSTATUS(status) == 0 ? ChildResult::kPassed : ChildResult::kFailed;
}

// In a test body: runs the given body in a child and fails the test when the child found a
// fault.
#define EXPECT_IN_CHILD(...)                                                   \
  do {                                                                         \
    const ChildResult child_result_ = RunInChild(__VA_ARGS__);                 \
    EXPECT_EQ(ChildResult::kPassed, child_result_)                             \
        << "the child process failed; its failures are printed above";        \
  } while (0)

// The same without root's privileges; skips the test where they cannot be dropped.
#define EXPECT_UNPRIVILEGED(...)                                               \
  do {                                                                         \
    const ChildResult child_result_ = RunInChild(__VA_ARGS__, true);           \
    if (child_result_ == ChildResult::kNoUnprivilegedUser)                     \
      GTEST_SKIP() << kNoUnprivilegedUserText;                                 \
    EXPECT_EQ(ChildResult::kPassed, child_result_)                             \
        << "the unprivileged child failed; its failures are printed above";   \
  } while (0)

// Kilobytes of resident memory of this process now.
inline long ResidentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Caps this process's address space at `extraBytes` above what it has now, so that larger
// allocations fail. Returns false when the cap could not be set.
inline bool CapAddressSpace(rlim_t extraBytes) {
  long pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  const rlim_t cap = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + extraBytes;
  const rlimit limit{cap, cap};
  return setrlimit(RLIMIT_AS, &limit) == 0;
}

// Runs body in a child process and returns its exit status; *grownKb receives how far the
// child's peak resident memory rose above this process's at the fork. Outside
// AddressSanitizer (which reserves terabytes of address space) the child's address space is
// also capped at 100 MB above what it has, so that a large allocation fails in the child
// rather than taking the machine's memory.
template <class F>
int RunMeasuredInChild(F body, long* grownKb) {
  const long before = ResidentKilobytes();
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
#if !defined(__SANITIZE_ADDRESS__)
    if (!CapAddressSpace(100u << 20)) _exit(100);
#endif
    _exit(body());
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return -1;
  *grownKb = usage.ru_maxrss - before;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Bytes this process has passed to read and write calls so far ("rchar", "wchar" of
// /proc/self/io): the work done on files, pipes and devices, whatever the machine's speed.
struct TransferredBytes {
  long long read = -1;
  long long written = -1;
};
inline TransferredBytes Transferred() {
  TransferredBytes bytes;
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") bytes.read = value;
    if (key == "wchar:") bytes.written = value;
  }
  return bytes;
}
