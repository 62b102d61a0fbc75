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
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

constexpr uid_t kNobody = 65534;  // user and group id of nobody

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
