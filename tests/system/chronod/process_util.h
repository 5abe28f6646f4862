// Child processes for the process tests and the benchmark: output to files,
// an optional command pipe, bounded waits, and a kill on the way out.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../private_tmp.h"

class Proc {
 public:
  Proc() = default;
  Proc(const Proc&) = delete;
  Proc& operator=(const Proc&) = delete;
  ~Proc() { Kill(); }

  // Starts argv[0] with stdout and stderr in files under `dir`.
  void Start(const std::vector<std::string>& argv, const std::string& dir, const std::string& name,
             bool commandPipe = false) {
    outPath = dir + "/" + name + ".out";
    errPath = dir + "/" + name + ".err";
    // Emptied here, before the child runs: a waiter must never see the
    // output of an earlier process under the same name.
    for (const auto* path : {&outPath, &errPath}) close(open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    int fds[2] = {-1, -1};
    if (commandPipe && pipe2(fds, O_CLOEXEC) != 0) return;
    pid = fork();
    if (pid == 0) {
      if (commandPipe) dup2(fds[0], STDIN_FILENO);
      int out = open(outPath.c_str(), O_WRONLY | O_APPEND);
      int err = open(errPath.c_str(), O_WRONLY | O_APPEND);
      dup2(out, STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    if (commandPipe) {
      close(fds[0]);
      cmdFd = fds[1];
    }
  }
  bool Send(const std::string& line) {
    return cmdFd >= 0 && write(cmdFd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  }
  // Exit status (as waitpid reports it) once the process ended, within `limit`.
  bool Wait(int& status, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (pid > 0) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return true;
      }
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void Signal(int sig) {
    if (pid > 0) kill(pid, sig);
  }
  void Kill() {
    if (cmdFd >= 0) close(cmdFd);
    cmdFd = -1;
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string Out() const { return Read(outPath); }
  std::string Err() const { return Read(errPath); }
  // Waits until the file holds `text`.
  static bool WaitFor(const std::string& path, const std::string& text, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (Read(path).find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  pid_t pid = -1;
  int cmdFd = -1;
  std::string outPath, errPath;
};

// A run's scratch folder goes in every case; after a failure the tail of
// each file in it (the programs' output) is printed first.
inline void RemoveRunDir(const std::string& dir, bool failed) {
  if (dir.empty()) return;
  std::error_code ec;
  if (failed) {
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      if (!entry.is_regular_file(ec)) continue;
      const std::string text = Proc::Read(entry.path());
      std::cerr << "---- " << entry.path().filename().string() << " (last 8 KiB) ----\n"
                << text.substr(text.size() > 8192 ? text.size() - 8192 : 0) << "\n";
    }
  }
  std::filesystem::remove_all(dir, ec);
}
