#pragma once
// System operations of the updater: power off and restart, the boot medium
// of the next start, a mount check, running an outside program and the
// directory of the running executable.

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/reboot.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "kv8exceptions.h"
#include "kv8gpio.h"
#include "kv8log.h"
#include "utils/errtext.h"

namespace kv8 {

// Seam over sync(2) and reboot(2), so tests can never reach the real calls.
class PowerControl {
public:
    virtual ~PowerControl() = default;
    virtual void Sync() = 0;
    // Returns 0 or -1 with errno set, as reboot(2).
    virtual int Reboot(int cmd) = 0;
};

class SystemPowerControl : public PowerControl {
public:
    void Sync() override { ::sync(); }
    int Reboot(int cmd) override { return ::reboot(cmd); }
};

}  // namespace kv8

class SysUtils {
public:
    enum BootDevice {
        BOOT_DEVICE_EMMC = 0,
        BOOT_DEVICE_SD = 1,
    };

    static constexpr const char* MOUNTS_PATH = "/proc/mounts";
    static constexpr const char* SELF_EXE_PATH = "/proc/self/exe";
    // Longest output line logged in one piece; longer ones are split.
    static constexpr size_t EXEC_LINE_MAX = 4095;

    static kv8::PowerControl& SystemPower() {
        static kv8::SystemPowerControl power;
        return power;
    }

    static void Shutdown(kv8::PowerControl& power = SystemPower()) {
        kv8::log(LOG_WARNING, "System shutting down!\n");
        power.Sync();
        if (power.Reboot(RB_POWER_OFF) != 0)
            kv8::log(LOG_ERR, "Power off failed: %s\n", kv8::errorText(errno).c_str());
    }

    static void Restart(kv8::PowerControl& power = SystemPower()) {
        kv8::log(LOG_WARNING, "System restart!\n");
        power.Sync();
        if (power.Reboot(RB_AUTOBOOT) != 0)
            kv8::log(LOG_ERR, "Restart failed: %s\n", kv8::errorText(errno).c_str());
    }

    // Latches the medium of the next start into the board's boot selector.
    // Returns false (and logs) when the lines could not be driven; the
    // caller must then not restart into an unknown medium.
    [[nodiscard]] static bool SetBootDevice(BootDevice device,
                                            kv8::GpioBackend& backend = kv8::DefaultGpioBackend()) {
        try {
            kv8::GpioOutput clk("ff_boot_sel_clk", false, false, backend);
            kv8::GpioOutput data("ff_boot_sel_d", false, false, backend);
            data.set(device == BOOT_DEVICE_SD);
            clk.set(false);
            clk.set(true);
            clk.set(false);
            return true;
        } catch (const std::exception& e) {
            kv8::log(LOG_ERR, "Error setting boot device: %s\n", e.what());
            return false;
        }
    }

    static bool IsMounted(const std::string& device, const std::string& mountsPath = MOUNTS_PATH) {
        std::ifstream mounts(mountsPath);
        if (!mounts) {
            kv8::log(LOG_ERR, "Unable to read %s: %s\n", mountsPath.c_str(), kv8::errorText(errno).c_str());
            return false;
        }
        if (device.empty())
            return false;
        // Whole lines of any length: a long mount option list must not
        // split an entry into two.
        std::string line;
        while (std::getline(mounts, line)) {
            if (line.compare(0, line.find_first_of(" \t"), device) == 0)
                return true;
        }
        return false;
    }

    static std::string ExecutableDirectory(const std::string& exeLink = SELF_EXE_PATH) {
        char buf[4096];
        const ssize_t len = ::readlink(exeLink.c_str(), buf, sizeof(buf));
        if (len <= 0)
            return "";
        const std::string path(buf, static_cast<size_t>(len));
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos)
            return ".";
        if (slash == 0)
            return "/";
        return path.substr(0, slash);
    }

    // Runs args[0] (looked up in the search path) with args, waits for it and
    // returns its exit status, -1 when a signal ended it, 255 when it could
    // not be started. Its output is always read, and logged line by line when
    // logOutput is set, so a talkative child never blocks on a full pipe.
    static int ExecAndWait(const std::vector<std::string>& args, bool logOutput) {
        if (args.empty())
            throw kv8::GenericException("ExecAndWait: no program given");

        std::string cmd;
        for (const auto& a : args)
            cmd += a + " ";
        kv8::log(LOG_DEBUG, "Exec cmd: %s\n", cmd.c_str());

        // Everything the child needs is built here: between fork and exec it
        // may only make async-signal-safe calls.
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const std::vector<std::string> candidates = ExecCandidates(args[0]);
        std::vector<const char*> paths;
        for (const auto& c : candidates)
            paths.push_back(c.c_str());

        int out[2] = {-1, -1};
        int status[2] = {-1, -1};
        if (!HighPipe(out) || !HighPipe(status)) {
            const int err = errno;
            CloseAll({out[0], out[1], status[0], status[1]});
            kv8::log(LOG_ERR, "Error executing '%s': %s\n", cmd.c_str(), kv8::errorText(err).c_str());
            return 255;
        }

        const pid_t pid = ::fork();
        if (pid < 0) {
            const int err = errno;
            CloseAll({out[0], out[1], status[0], status[1]});
            kv8::log(LOG_ERR, "Error executing '%s': %s\n", cmd.c_str(), kv8::errorText(err).c_str());
            return 255;
        }
        if (pid == 0)
            ExecChild(out, status[1], paths, argv.data());

        ::close(out[1]);
        ::close(status[1]);

        // The status pipe closes on a successful exec; otherwise it carries
        // the errno of the failed exec.
        int execErr = 0;
        ssize_t n;
        do {
            n = ::read(status[0], &execErr, sizeof(execErr));
        } while (n < 0 && errno == EINTR);
        ::close(status[0]);
        if (n == static_cast<ssize_t>(sizeof(execErr)))
            kv8::log(LOG_ERR, "Error executing '%s': %s\n", cmd.c_str(), kv8::errorText(execErr).c_str());

        ReadOutput(out[0], args[0], logOutput);
        ::close(out[0]);

        int wstatus = 0;
        pid_t w;
        do {
            w = ::waitpid(pid, &wstatus, 0);
        } while (w < 0 && errno == EINTR);

        int result;
        if (w < 0)
            result = -1;
        else if (WIFEXITED(wstatus))
            result = WEXITSTATUS(wstatus);
        else
            result = -1;
        if (result != 0)
            kv8::log(LOG_WARNING, "Cmd '%s' returned code %i\n", cmd.c_str(), result);
        return result;
    }

    // The paths execvp would try, worked out before fork.
    static std::vector<std::string> ExecCandidates(const std::string& file) {
        if (file.find('/') != std::string::npos)
            return {file};
        const char* env = ::getenv("PATH");
        const std::string path = env ? env : "/bin:/usr/bin";
        std::vector<std::string> out;
        size_t start = 0;
        while (true) {
            const size_t colon = path.find(':', start);
            std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
            if (dir.empty())
                dir = ".";
            out.push_back(dir + "/" + file);
            if (colon == std::string::npos)
                break;
            start = colon + 1;
        }
        return out;
    }

    // A close-on-exec pipe (with `socket`: a Unix stream socket pair) whose
    // ends lie above the standard descriptors, so a child's dup2 onto 0, 1
    // or 2 never meets one of them.
    static bool HighPipe(int fds[2], bool socket = false) {
        int raw[2];
        if ((socket ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, raw) : ::pipe2(raw, O_CLOEXEC)) != 0)
            return false;
        for (int i = 0; i < 2; ++i) {
            if (raw[i] > 2) {
                fds[i] = raw[i];
                continue;
            }
            fds[i] = ::fcntl(raw[i], F_DUPFD_CLOEXEC, 3);
            const int err = errno;
            ::close(raw[i]);
            if (fds[i] < 0) {
                if (i == 0)
                    ::close(raw[1]);
                errno = err;
                return false;
            }
        }
        return true;
    }

private:
    static void CloseAll(std::initializer_list<int> fds) {
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }

    [[noreturn]] static void ExecChild(const int out[2], int statusFd, const std::vector<const char*>& paths,
                                       char* const argv[]) {
        if (::dup2(out[1], STDOUT_FILENO) < 0 || ::dup2(out[1], STDERR_FILENO) < 0) {
            int err = errno;
            (void)!::write(statusFd, &err, sizeof(err));
            ::_exit(255);
        }
        ::close(out[0]);
        ::close(out[1]);
        int err = ENOENT;
        bool denied = false;
        for (const char* p : paths) {
            ::execve(p, argv, environ);
            err = errno;
            if (err == EACCES)
                denied = true;
            else if (err != ENOENT && err != ENOTDIR)
                break;
        }
        if (denied && (err == ENOENT || err == ENOTDIR))
            err = EACCES;
        (void)!::write(statusFd, &err, sizeof(err));
        ::_exit(255);
    }

    static void ReadOutput(int fd, const std::string& program, bool logOutput) {
        std::string line;
        char buf[4096];
        while (true) {
            const ssize_t n = ::read(fd, buf, sizeof(buf));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            if (!logOutput)
                continue;
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] == '\n') {
                    LogLine(program, line);
                    line.clear();
                    continue;
                }
                // A full line is logged as it is and the rest goes on in
                // the next one; nothing of it is dropped.
                if (line.size() == EXEC_LINE_MAX) {
                    LogLine(program, line);
                    line.clear();
                }
                line.push_back(buf[i]);
            }
        }
        if (!line.empty())
            LogLine(program, line);
    }

    static void LogLine(const std::string& program, const std::string& text) {
        kv8::log(LOG_INFO, "%s: %s\n", program.c_str(), text.c_str());
    }
};
