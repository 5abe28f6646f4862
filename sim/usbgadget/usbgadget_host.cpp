/*
 * Plays the computer side of a USB mass-storage gadget through two plain files, one for the
 * controller state and one for the backing device name. Create must come first where the files do
 * not exist yet, since SetState opens without creating. Put works just while the backing file
 * names the expected partition. Lock and Unlock put a read-only bind mount over the backing file
 * and take it away again.
 */
#include "usbgadget_host.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "file_utils.h"

namespace usbgadget {

namespace {

const char kController[] = "/sys/devices/soc0/soc/30800000.aips-bus/30b10000.usb/ci_hdrc.0";

std::string dirOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

}  // namespace

GadgetFiles GadgetFiles::Under(const std::string& root) {
  const std::string c = root + kController;
  return {c + "/udc/ci_hdrc.0/state", c + "/gadget/lun0/file"};
}

GadgetFiles GadgetFiles::InFolder(const std::string& dir) { return {dir + "/state", dir + "/file"}; }

Host::Host(GadgetFiles f, std::string p, std::string d)
    : files(std::move(f)), partition(std::move(p)), drive(std::move(d)) {}

void Host::Create() {
  FileUtils::CreateDirectory(dirOf(files.state), 0755);
  FileUtils::CreateDirectory(dirOf(files.lun), 0755);
  // A lone line feed reads back as an empty name, which means no medium as long as the partition
  // name is not empty.
  std::ofstream(files.lun, std::ios::trunc) << "\n";
  std::ofstream(files.state, std::ios::trunc);
  Unplug();
}

void Host::SetState(const std::string& text) {
  const int fd = ::open(files.state.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) fail("cannot open " + files.state);
  const std::string line = text + "\n";
  // Writing before cutting keeps the file from being empty in between. The cut is needed when the
  // text gets shorter: "configured" over "not attached" would otherwise leave "d" and a line feed
  // behind.
  const bool ok = ::pwrite(fd, line.data(), line.size(), 0) == static_cast<ssize_t>(line.size()) &&
                  ::ftruncate(fd, static_cast<off_t>(line.size())) == 0;
  // close may change errno, and fail builds its message from it.
  const int err = errno;
  ::close(fd);
  errno = err;
  if (!ok) fail("cannot write " + files.state);
}

std::string Host::State() const {
  std::string s = readAll(files.state);
  if (!s.empty()) s.pop_back();
  return s;
}

std::string Host::Backing() const {
  std::string s = readAll(files.lun);
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

void Host::Put(const std::string& file, const std::string& name) {
  // The name becomes one path component under "update", so separators and the dot entries are
  // refused.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
    throw std::runtime_error("bad name on the drive: '" + name + "'");
  if (!HasMedium()) throw std::runtime_error("the computer sees no drive (the device has not given it)");
  const std::string dir = drive + "/update";
  FileUtils::CreateDirectory(dir, 0755);
  FileUtils::CopyFile(file, dir + "/" + name, false);
  std::ofstream out(dir + "/" + name + ".md5", std::ios::trunc);
  // The digest is taken from the copy on the drive, so it describes the bytes the device will find
  // there.
  out << MD5Util::FromFile(dir + "/" + name) << "\n";
  if (!out.flush()) throw std::runtime_error("cannot write " + dir + "/" + name + ".md5");
}

void Host::Lock() {
  // Linux ignores the read-only flag when a bind mount is made, so it takes a second call that
  // remounts the bind.
  if (::mount(files.lun.c_str(), files.lun.c_str(), nullptr, MS_BIND, nullptr) != 0) fail("cannot bind " + files.lun);
  if (::mount(nullptr, files.lun.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    // The bind is undone if the remount fails, and errno is kept so that the message names the
    // remount's error.
    const int err = errno;
    ::umount2(files.lun.c_str(), MNT_DETACH);
    errno = err;
    fail("cannot make " + files.lun + " read-only");
  }
}

void Host::Unlock() {
  if (::umount2(files.lun.c_str(), 0) != 0) fail("cannot unlock " + files.lun);
}

}  // namespace usbgadget
