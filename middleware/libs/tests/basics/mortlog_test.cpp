#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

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

// A crash can land in a thread that is inside syslog(): the report must not
// need the lock that thread holds. Here the thread is held in syslog's own
// write to a full standard error, lock taken, when the signal comes.
TEST(Mortlog, CrashInsideSyslogIsStillReportedAndEnds) {
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(err[0]);
    dup2(err[1], STDERR_FILENO);
    close(err[1]);
    kv8::Mortlog::install();
    openlog("mortlog_test", LOG_PERROR, LOG_USER);
    // Fill the pipe so that syslog's copy to standard error blocks.
    fcntl(STDERR_FILENO, F_SETFL, O_NONBLOCK);
    static const char fill[4096] = {0};
    while (write(STDERR_FILENO, fill, sizeof fill) > 0) {
    }
    fcntl(STDERR_FILENO, F_SETFL, 0);
    syslog(LOG_ERR, "held in the middle of a log line");
    _exit(0);
  }
  close(err[1]);
  // Wait until the child blocks writing to standard error (fd 2).
  const std::string syscallPath = "/proc/" + std::to_string(pid) + "/syscall";
  bool blocked = false;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !blocked && std::chrono::steady_clock::now() < end;) {
    std::ifstream in(syscallPath);
    std::string nr, fd;
    in >> nr >> fd;
    blocked = nr == "1" && fd == "0x2";
    if (!blocked) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(blocked) << "the child never blocked in its write to standard error";
  ASSERT_EQ(kill(pid, SIGSEGV), 0);
  // Read everything it writes; the pipe ends when the child does.
  fcntl(err[0], F_SETFL, O_NONBLOCK);
  std::string out;
  int status = 0;
  pid_t done = 0;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       done == 0 && std::chrono::steady_clock::now() < end;) {
    char buf[65536];
    ssize_t n;
    while ((n = read(err[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    done = waitpid(pid, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  close(err[0]);
  ASSERT_EQ(done, pid) << "the crash report hung";
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  EXPECT_NE(out.find("Crash: Segmentation fault"), std::string::npos);
}

}  // namespace
