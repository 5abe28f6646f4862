#pragma once
// Where this process's threads wait, as the kernel shows it: a thread asleep
// in a futex (a mutex, a condition variable) has taken in everything handed
// to it before, so a test can wait for that instead of a pause.

#include <dirent.h>
#include <sys/syscall.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace rt {

struct ThreadWait {
    std::string name;
    bool asleep = false;      // state S, in the futex call
    std::uintptr_t word = 0;  // the futex word it sleeps on
};

// This process's threads whose name (the kernel keeps 15 bytes of it) begins
// with `prefix`.
inline std::vector<ThreadWait> threadWaits(const std::string& prefix)
{
    std::vector<ThreadWait> found;
    DIR* dir = opendir("/proc/self/task");
    if (!dir)
        return found;
    while (const dirent* entry = readdir(dir)) {
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        if (entry->d_name[0] == '.')
            continue;
        ThreadWait w;
        std::getline(std::ifstream(task + "/comm"), w.name);
        if (w.name.compare(0, prefix.size(), prefix) != 0)
            continue;
        // "(name) S ...": the state follows the name's closing parenthesis.
        std::string stat;
        std::getline(std::ifstream(task + "/stat"), stat);
        const auto close = stat.rfind(')');
        const bool sleeping = close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
        // "202 0xWORD 0xOP ...": the call it is in and its arguments.
        std::string call;
        std::getline(std::ifstream(task + "/syscall"), call);
        std::istringstream in(call);
        long number = -1;
        std::string word;
        in >> number >> word;
        if (sleeping && number == SYS_futex) {
            w.asleep = true;
            w.word = static_cast<std::uintptr_t>(std::stoull(word, nullptr, 16));
        }
        found.push_back(w);
    }
    closedir(dir);
    return found;
}

// `count` threads of that name, each asleep (on `word`, when given).
inline bool threadsAsleep(const std::string& prefix, size_t count, const void* word = nullptr)
{
    const auto waits = threadWaits(prefix);
    if (waits.size() != count)
        return false;
    for (const auto& w : waits)
        if (!w.asleep || (word && w.word != reinterpret_cast<std::uintptr_t>(word)))
            return false;
    return true;
}

// Every thread of that name asleep (true when none is left).
inline bool allAsleep(const std::string& prefix)
{
    for (const auto& w : threadWaits(prefix))
        if (!w.asleep)
            return false;
    return true;
}

}  // namespace rt
