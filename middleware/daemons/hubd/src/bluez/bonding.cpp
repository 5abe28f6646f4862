/*
 * Keeps a second copy of BlueZ's bonding data, replaced as a whole or not at all. Save builds a
 * fresh tree beside the current copy, syncs its files and folders, and only then renames it into
 * place. A failure while building leaves the previous copy untouched. The tree walks use nftw,
 * whose callbacks get their state through a thread-local pointer.
 */
#include "bluez/bonding.h"

#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "kv8exceptions.h"
#include "kv8log.h"
#include "utils/errtext.h"

namespace hubd::bluez {

namespace {
constexpr mode_t kDirMode = 0700;
constexpr mode_t kFileMode = 0600;
constexpr int kMaxFds = 64;

// Returns 0 even after a failure, since any other value would end the walk and leave the remaining
// entries in place.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  if (::remove(path) != 0) {
    const int err = errno;
    kv8::log(LOG_ERR, "BT: Failed removing file: %s: %s (%i)\n", path, kv8::errorText(err).c_str(), err);
  }
  return 0;
}

bool MakeDir(const std::string& path) {
  if (::mkdir(path.c_str(), kDirMode) == 0) return true;
  if (errno != EEXIST) return false;
  // An existing entry is accepted only if it is a real folder: lstat does not follow a symbolic
  // link, so a link to a folder is refused. The mode is then set again, as the folder may have
  // been made with another one.
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return ::chmod(path.c_str(), kDirMode) == 0;
}

void CopyFile(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) throw kv8::SysException("Error opening file " + from);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kFileMode);
  if (out < 0) {
    const int err = errno;
    ::close(in);
    errno = err;
    throw kv8::SysException("Error opening file " + to);
  }
  // The mode given to open applies only to a newly created file and is cut by the umask; this sets
  // it in either case.
  bool ok = ::fchmod(out, kFileMode) == 0;
  char buf[4096];
  while (ok) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    // A write may take only part of the block. If 1000 of 4096 bytes go out, the next round writes
    // the other 3096 from offset 1000.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
  }
  // On the medium before the copy may replace the previous one.
  if (ok && ::fsync(out) != 0) ok = false;
  // Saved before the closes, which may overwrite errno; SysException is thrown with the saved
  // value restored.
  const int err = errno;
  ::close(in);
  if (::close(out) != 0) ok = false;
  if (!ok) {
    errno = err;
    throw kv8::SysException("Error writing to file " + to);
  }
}

// A folder's entries on the medium; false (logged) when that failed.
bool SyncPath(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    const int err = errno;
    if (fd >= 0) ::close(fd);
    kv8::log(LOG_ERR, "BT: Failed syncing '%s': %s (%i)\n", path.c_str(), kv8::errorText(err).c_str(), err);
    return false;
  }
  ::close(fd);
  return true;
}

// nftw offers no user pointer: the walk's state for the one walk at a time
// (the handler's worker does all bonding work).
struct CopyWalk {
  std::string source;
  std::string destination;
  bool ok = true;
  std::vector<std::string> dirs;  // made, to be synced once filled
};
thread_local CopyWalk* currentWalk = nullptr;

int CopyEntry(const char* cpath, const struct stat* st, int type, struct FTW* ftw) {
  CopyWalk& w = *currentWalk;
  // Level 0 is the source folder itself, whose counterpart Copy has already made.
  if (ftw->level == 0) return FTW_CONTINUE;
  const std::string path(cpath);
  // The rest keeps its leading slash: with source "/s", the path "/s/x/info" gives "/x/info",
  // which is appended to the destination. The source must therefore be given without a trailing
  // slash.
  const std::string rel = path.substr(w.source.size());
  const std::string dest = w.destination + rel;
  const std::string name = path.substr(path.rfind('/') + 1);
  try {
    if (type == FTW_D) {
      // Skipping a subtree works only because Copy passes FTW_ACTIONRETVAL to nftw.
      if (name == "cache") return FTW_SKIP_SUBTREE;
      if (!MakeDir(dest)) throw kv8::SysException("Error creating directory " + dest);
      w.dirs.push_back(dest);
    } else if (type == FTW_F && S_ISREG(st->st_mode) && (name == "info" || name == "attributes")) {
      CopyFile(path, dest);
    } else if (type == FTW_DNR) {
      throw kv8::SysException("Error reading directory " + path);
    }
  } catch (const std::exception& e) {
    kv8::log(LOG_ERR, "Error while saving bonding data, %s\n", e.what());
    // The walk goes on so that further failures are logged too, but Copy then reports failure.
    // Exceptions are caught here because they must not pass through nftw's C code.
    w.ok = false;
  }
  return FTW_CONTINUE;
}
}  // namespace

BondingStore::BondingStore(std::string src, std::string dst) : source(std::move(src)), copy(std::move(dst)) {}

void BondingStore::RemoveTree(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  ::nftw(path.c_str(), RemoveEntry, kMaxFds, FTW_DEPTH | FTW_PHYS);
}

void BondingStore::Clear() {
  kv8::log(LOG_DEBUG, "BT: Removing all bonding data in %s\n", copy.c_str());
  RemoveTree(copy);
}

bool BondingStore::Copy(const std::string& src, const std::string& dst) {
  kv8::log(LOG_DEBUG, "Copying bonding data from '%s' to '%s'\n", src.c_str(), dst.c_str());
  if (!MakeDir(dst)) {
    const int err = errno;
    kv8::log(LOG_ERR, "BT: Failed creating directory '%s': %s (%i)\n", dst.c_str(), kv8::errorText(err).c_str(), err);
    return false;
  }
  CopyWalk walk{src, dst, true, {}};
  currentWalk = &walk;
  const int rc = ::nftw(src.c_str(), CopyEntry, kMaxFds, FTW_PHYS | FTW_ACTIONRETVAL);
  currentWalk = nullptr;
  if (rc != 0) {
    const int err = errno;
    kv8::log(LOG_ERR, "Error while saving bonding data, %s: %s (%i)\n", src.c_str(), kv8::errorText(err).c_str(),
             err);
    return false;
  }
  if (!walk.ok) return false;
  // Each folder's entries are on the medium: the deepest first, the copy's
  // own folder last.
  for (auto it = walk.dirs.rbegin(); it != walk.dirs.rend(); ++it)
    if (!SyncPath(*it)) return false;
  return SyncPath(dst);
}

bool BondingStore::Save() {
  const std::string fresh = copy + ".new";
  const size_t slash = copy.rfind('/');
  // The folder whose entries the rename changes: "/a/b" gives "/a", "/b" gives "/" and "b" gives
  // ".".
  const std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : copy.substr(0, slash));
  // Clears what an interrupted or failed earlier save left under this name, so that no stale files
  // mix into the new copy.
  RemoveTree(fresh);
  if (!Copy(source, fresh)) {
    kv8::log(LOG_ERR, "BT: Bonding data not saved, keeping the previous copy in %s\n", copy.c_str());
    RemoveTree(fresh);
    return false;
  }
  struct stat st;
  if (::lstat(copy.c_str(), &st) == 0) {
    // Swap in one step: at no moment is there no copy.
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, copy.c_str(), RENAME_EXCHANGE) != 0) {
      const int err = errno;
      kv8::log(LOG_ERR, "BT: Failed replacing %s: %s (%i)\n", copy.c_str(), kv8::errorText(err).c_str(), err);
      RemoveTree(fresh);
      return false;
    }
    // The swap is on the medium before the old copy (now under the new
    // name) goes; if that fails the old copy stays beside the new one.
    if (!SyncPath(parent)) return false;
    // After the exchange this name holds the old copy.
    RemoveTree(fresh);
  } else {
    // With no copy yet there is nothing to exchange, and RENAME_EXCHANGE needs both names to
    // exist, so a plain rename does.
    if (::rename(fresh.c_str(), copy.c_str()) != 0) {
      const int err = errno;
      kv8::log(LOG_ERR, "BT: Failed creating %s: %s (%i)\n", copy.c_str(), kv8::errorText(err).c_str(), err);
      RemoveTree(fresh);
      return false;
    }
    if (!SyncPath(parent)) return false;
  }
  return true;
}

}  // namespace hubd::bluez
