// The launcher as a child process: standard error read line by line with the
// time each line arrived, standard output kept in a file.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

struct LogLine {
  Clock::time_point at;
  std::string text;
};

// The reader thread appends to `log` under `mu` and signals `cv`, while the test's thread queries
// copies of it. `pid` stays above 0 only while the child has not been reaped.
class LauncherRun {
 public:
  LauncherRun() = default;
  LauncherRun(const LauncherRun&) = delete;
  LauncherRun& operator=(const LauncherRun&) = delete;
  ~LauncherRun() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (reader.joinable()) reader.join();
  }

  void start(const std::string& bin, const std::vector<std::string>& args, const std::string& outPath) {
    int fds[2];
    // Close-on-exec drops both pipe ends at execv; the copy dup2 puts on standard error lacks the
    // flag and stays open.
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    started = Clock::now();
    pid = fork();
    if (pid == 0) {
      dup2(fds[1], STDERR_FILENO);
      int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, STDOUT_FILENO);
      std::vector<char*> argv{const_cast<char*>(bin.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only when execv fails. _exit skips the exit handlers and stdio buffers that the
      // fork copied from the test.
      _exit(127);
    }
    // While the parent held this write end, the reader would never see end of file and joining it
    // would hang.
    close(fds[1]);
    this->outPath = outPath;
    reader = std::thread([this, fd = fds[0]] {
      std::string partial;
      char buf[4096];
      ssize_t n;
      // A read may end mid-line, so `partial` carries the rest over: "ab\ncd" then "e\n" logs "ab"
      // and "cde", the latter with the second read's time.
      while ((n = read(fd, buf, sizeof buf)) > 0) {
        const auto now = Clock::now();
        partial.append(buf, static_cast<size_t>(n));
        size_t nl;
        std::lock_guard<std::mutex> lock(mu);
        while ((nl = partial.find('\n')) != std::string::npos) {
          log.push_back({now, partial.substr(0, nl)});
          partial.erase(0, nl + 1);
        }
        cv.notify_all();
      }
      close(fd);
    });
  }

  std::vector<LogLine> lines() {
    std::lock_guard<std::mutex> lock(mu);
    return log;
  }
  // Lines that contain `text`, in order.
  std::vector<LogLine> matching(const std::string& text) {
    std::vector<LogLine> r;
    for (auto& l : lines())
      if (l.text.find(text) != std::string::npos) r.push_back(l);
    return r;
  }
  size_t count(const std::string& text) { return matching(text).size(); }
  bool waitFor(const std::string& text, size_t n, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (count(text) < n) {
      std::unique_lock<std::mutex> lock(mu);
      if (cv.wait_until(lock, end) == std::cv_status::timeout) {
        // count() locks `mu` itself, and the mutex is not recursive. This last look counts lines
        // that came in right at the limit.
        lock.unlock();
        return count(text) >= n;
      }
    }
    return true;
  }
  // Exit status once the launcher ended within `limit`, else -1.
  int waitExit(std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    int status = 0;
    while (pid > 0) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        // Once reaped, the number may be reused, so the destructor must not signal it.
        pid = -1;
        // Joining first means lines() holds the whole log by the time the caller sees the status.
        if (reader.joinable()) reader.join();
        // This is the raw wait status, to be read with WIFEXITED and WEXITSTATUS: exit code 1
        // arrives as 256.
        return status;
      }
      // `pid` is kept on a time-out, so a later call can wait again and the destructor still kills
      // the child.
      if (Clock::now() > end) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  std::string out() const {
    std::ifstream in(outPath);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dump() {
    std::string s;
    for (auto& l : lines())
      s += std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(l.at - started).count()) + " " +
           l.text + "\n";
    return s;
  }

  pid_t pid = -1;
  Clock::time_point started;

 private:
  std::string outPath;
  std::thread reader;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<LogLine> log;
};

struct ProcInfo {
  pid_t pid, ppid;
  char state;
  std::string comm;
};

inline std::vector<ProcInfo> processes() {
  std::vector<ProcInfo> r;
  DIR* d = opendir("/proc");
  if (!d) return r;
  while (dirent* e = readdir(d)) {
    char* end;
    const long pid = strtol(e->d_name, &end, 10);
    if (*end || pid <= 0) continue;
    std::ifstream st(std::string("/proc/") + e->d_name + "/stat");
    std::string s;
    // A process may vanish between the directory listing and this read.
    if (!std::getline(st, s)) continue;
    // The name may itself hold blanks and parentheses, hence the last ')': "42 (a) b) S 1" gives
    // "a) b", state S, parent 1.
    const size_t open = s.find('('), close = s.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    ProcInfo p{static_cast<pid_t>(pid), 0, '?', s.substr(open + 1, close - open - 1)};
    std::istringstream rest(s.substr(close + 2));
    rest >> p.state >> p.ppid;
    r.push_back(p);
  }
  closedir(d);
  return r;
}

// Living (not zombie) descendants of `root` named `comm`.
inline std::vector<pid_t> descendants(pid_t root, const std::string& comm) {
  const auto all = processes();
  std::vector<pid_t> tree{root}, found;
  // `tree` grows during the walk, so it is indexed; iterators would not survive push_back.
  for (size_t i = 0; i < tree.size(); ++i)
    for (const auto& p : all)
      if (p.ppid == tree[i]) {
        tree.push_back(p.pid);
        if (p.comm == comm && p.state != 'Z') found.push_back(p.pid);
      }
  return found;
}

// Whether the process ignores the signal (a shell's trap '' is set).
inline bool ignores(pid_t pid, int sig) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  // The mask is hexadecimal with signal n at bit n-1: SIGTERM, 15, is bit 14, so 4000 yields true.
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigIgn:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
  return false;
}

inline bool aliveNotZombie(pid_t pid) {
  for (const auto& p : processes())
    if (p.pid == pid) return p.state != 'Z';
  return false;
}

// Collects orphans handed to the test, the namespace's first process.
inline void reapOrphans() {
  // Stops at 0 (children left, none ended) or -1 (no children). It takes any ended child, so
  // calling it before waitExit() could consume the launcher's status.
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}
