#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "mortlog.h"

namespace {

int markerFd = -1;
void crashUser(const char* description) {
  ssize_t r = write(markerFd, description, strlen(description));
  (void)r;
}

TEST(Mortlog, BacktraceOfTheCaller) {
  auto lines = kv8::Mortlog::backtraceToList(0);
  EXPECT_FALSE(lines.empty());
  EXPECT_TRUE(kv8::Mortlog::backtraceToList(1000).empty());
}

TEST(Mortlog, CrashCallsTheUserFunctionAndEndsWithTheSignal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    markerFd = fds[1];
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, STDERR_FILENO);
    kv8::Mortlog::install();
    kv8::Mortlog::crashUserFunctionPtr = crashUser;
    raise(SIGBUS);
    _exit(0);
  }
  close(fds[1]);
  char buf[64] = {0};
  ssize_t n = read(fds[0], buf, sizeof buf - 1);
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_GT(n, 0);
  EXPECT_STREQ(buf, strsignal(SIGBUS));
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGBUS);
}

}  // namespace
