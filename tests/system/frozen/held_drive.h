// A USB drive whose reads a test holds: a FUSE file system of a few files
// in one folder, served from this process. A read of a file the test holds
// waits, in the file system's own thread, until the test lets it go, however
// long that is; listing the folder and looking at a file never wait. The
// test is told when a read of a held file begins, so that it can act while
// the reader is inside it. Inside the private namespaces of
// tests/system/nsrun only.
#pragma once

#define FUSE_USE_VERSION 35
#include <fuse.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace frozentest {

class HeldDrive
{
public:
    HeldDrive() = default;
    HeldDrive(const HeldDrive&) = delete;
    HeldDrive& operator=(const HeldDrive&) = delete;
    ~HeldDrive() { unmount(); }

    // Serves the files at an existing empty folder. Empty on success, else
    // why not.
    std::string mount(const std::string& folder)
    {
        static const fuse_operations ops = operations();
        char prog[] = "helddrive";
        char* argv[] = {prog, nullptr};
        fuse_args args = FUSE_ARGS_INIT(1, argv);
        fs = fuse_new(&args, &ops, sizeof ops, this);
        fuse_opt_free_args(&args);
        if (!fs)
            return "fuse_new failed";
        if (fuse_mount(fs, folder.c_str()) != 0) {
            fuse_destroy(fs);
            fs = nullptr;
            return "cannot mount a file system at " + folder;
        }
        // One thread per request: a held read keeps only its own.
        loop = std::thread([this] {
            fuse_loop_config config{};
            config.clone_fd = 0;
            config.max_idle_threads = 10;
            fuse_loop_mt(fs, &config);
        });
        return {};
    }
    // Every held read let go first.
    void unmount()
    {
        release();
        if (!fs)
            return;
        fuse_exit(fs);
        fuse_unmount(fs);
        if (loop.joinable())
            loop.join();
        fuse_destroy(fs);
        fs = nullptr;
    }

    void put(const std::string& name, const std::string& content)
    {
        std::lock_guard<std::mutex> lock(mutex);
        files[name] = content;
    }
    // Reads of the file wait from now on, until release().
    void hold(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(mutex);
        held.insert(name);
    }
    // Every waiting read goes on, and no later one waits.
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        held.clear();
        ++releases;
        changed.notify_all();
    }
    // Reads of the file begun so far.
    int readsOf(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = begun.find(name);
        return it == begun.end() ? 0 : it->second;
    }
    // Until `count` reads of the file have begun; false at the bound.
    bool waitForReads(const std::string& name, int count, std::chrono::milliseconds bound)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, bound, [&] { return begun[name] >= count; });
    }
    // Reads waiting now.
    int waiting()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return waits;
    }

private:
    static HeldDrive& self() { return *static_cast<HeldDrive*>(fuse_get_context()->private_data); }
    static std::string nameOf(const char* path) { return path[0] == '/' ? path + 1 : path; }

    static fuse_operations operations()
    {
        fuse_operations ops{};
        ops.getattr = [](const char* path, struct stat* st, fuse_file_info*) -> int {
            std::memset(st, 0, sizeof *st);
            if (std::strcmp(path, "/") == 0) {
                st->st_mode = S_IFDIR | 0755;
                st->st_nlink = 2;
                return 0;
            }
            HeldDrive& d = self();
            std::lock_guard<std::mutex> lock(d.mutex);
            const auto it = d.files.find(nameOf(path));
            if (it == d.files.end())
                return -ENOENT;
            st->st_mode = S_IFREG | 0644;
            st->st_nlink = 1;
            st->st_size = static_cast<off_t>(it->second.size());
            return 0;
        };
        ops.readdir = [](const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*,
                         fuse_readdir_flags) -> int {
            if (std::strcmp(path, "/") != 0)
                return -ENOENT;
            const auto flags = static_cast<fuse_fill_dir_flags>(0);
            fill(buf, ".", nullptr, 0, flags);
            fill(buf, "..", nullptr, 0, flags);
            HeldDrive& d = self();
            std::lock_guard<std::mutex> lock(d.mutex);
            for (const auto& f : d.files)
                fill(buf, f.first.c_str(), nullptr, 0, flags);
            return 0;
        };
        ops.open = [](const char* path, fuse_file_info* fi) -> int {
            HeldDrive& d = self();
            std::lock_guard<std::mutex> lock(d.mutex);
            if (d.files.count(nameOf(path)) == 0)
                return -ENOENT;
            if ((fi->flags & O_ACCMODE) != O_RDONLY)
                return -EACCES;
            fi->direct_io = 1;  // every read comes here
            return 0;
        };
        ops.read = [](const char* path, char* buf, size_t size, off_t off, fuse_file_info*) -> int {
            HeldDrive& d = self();
            const std::string name = nameOf(path);
            std::unique_lock<std::mutex> lock(d.mutex);
            ++d.begun[name];
            d.changed.notify_all();
            if (d.held.count(name) != 0) {
                const int release = d.releases;
                ++d.waits;
                d.changed.wait(lock, [&] { return d.releases != release; });
                --d.waits;
            }
            const auto it = d.files.find(name);
            if (it == d.files.end())
                return -ENOENT;
            const std::string& text = it->second;
            if (off >= static_cast<off_t>(text.size()))
                return 0;
            const size_t n = std::min(size, text.size() - static_cast<size_t>(off));
            std::memcpy(buf, text.data() + off, n);
            return static_cast<int>(n);
        };
        return ops;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, std::string> files;
    std::set<std::string> held;
    std::map<std::string, int> begun;
    int releases = 0;
    int waits = 0;
    struct fuse* fs = nullptr;
    std::thread loop;
};

}  // namespace frozentest
