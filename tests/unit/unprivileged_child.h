// Checks that need file permissions to apply: they run in a child process that, when the
// tests run as root (who passes every permission check), first drops to the unprivileged
// user nobody. The files the child may not read or write are prepared by the parent.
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

// Runs body in a child process without the privileges of root. The body checks with the
// usual EXPECT and ASSERT macros; the child prints its failures as they happen and reports
// whether there were any.
template <class Body>
ChildResult RunUnprivileged(Body body) {
  constexpr int kCannotDrop = 77;
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) return ChildResult::kFailed;
  if (pid == 0) {
    if (geteuid() == 0 &&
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

// In a test body: runs the given body unprivileged, skips the test where that is
// impossible, and fails it when the child found a fault.
#define EXPECT_UNPRIVILEGED(...)                                                        \
  do {                                                                                  \
    const ChildResult child_result_ = RunUnprivileged(__VA_ARGS__);                    \
    if (child_result_ == ChildResult::kNoUnprivilegedUser)                              \
      GTEST_SKIP() << kNoUnprivilegedUserText;                                          \
    EXPECT_EQ(ChildResult::kPassed, child_result_)                                      \
        << "the unprivileged child failed; its failures are printed above";            \
  } while (0)
