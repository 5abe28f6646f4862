#include "archive_check.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "kv8exceptions.h"
#include "kv8log.h"
#include "log_text.h"
#include "utils/sysutils.h"

namespace {

constexpr size_t BLOCK = 512;
// Long names and pax records a real archive needs fit many times over.
constexpr unsigned long long MAX_KEPT = 64 * 1024;
const char KEYWORD_CHARACTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._";

unsigned long long padded(unsigned long long n) { return (n + BLOCK - 1) / BLOCK * BLOCK; }

constexpr unsigned long long MAX_SIZE = 0x7fffffffffffffffULL;  // tar's off_t

// A numeric field as tar reads it, or false where tar would read it otherwise
// or not at all (it then skips the block and reads on, which would part our
// reading from its): octal, blank-led, NUL or blank ended, or all NUL (0);
// base-256 when the first byte is 0x80 and `octalOnly` is false.
bool number(const char* field, size_t len, unsigned long long* out, bool octalOnly = false) {
  unsigned long long v = 0;
  if (field[0] == '\0') {
    // tar passes over a leading NUL and reads on.
    for (size_t i = 1; i < len; ++i)
      if (field[i] != '\0') return false;
    *out = 0;
    return true;
  }
  if (static_cast<unsigned char>(field[0]) & 0x80) {
    if (octalOnly || static_cast<unsigned char>(field[0]) != 0x80) return false;  // negative or too large
    for (size_t i = 1; i < len; ++i) {
      if (v >> 55) return false;
      v = (v << 8) | static_cast<unsigned char>(field[i]);
    }
    *out = v;
    return v <= MAX_SIZE;
  }
  size_t i = 0;
  while (i < len && field[i] == ' ') ++i;
  bool digits = false;
  for (; i < len && field[i] >= '0' && field[i] <= '7'; ++i) {
    if (v >> 60) return false;
    v = v * 8 + static_cast<unsigned>(field[i] - '0');
    digits = true;
  }
  if (i < len && field[i] != '\0' && field[i] != ' ') return false;
  *out = v;
  // All blanks is no number to tar.
  return (digits || (i < len && field[i] == '\0')) && v <= MAX_SIZE;
}

std::string text(const char* field, size_t len) { return std::string(field, strnlen(field, len)); }

// The path's steps without empty and "." ones; false for an absolute path
// or one with a ".." step.
bool steps(const std::string& path, std::vector<std::string>* out, std::string* why) {
  if (path.empty()) {
    *why = "empty name";
    return false;
  }
  if (path[0] == '/') {
    *why = "absolute name";
    return false;
  }
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    const std::string step = path.substr(start, slash - start);
    if (step == "..") {
      *why = "name with a \"..\" step";
      return false;
    }
    if (!step.empty() && step != ".") out->push_back(step);
    start = slash + 1;
  }
  return true;
}

}  // namespace

TarScanner::State TarScanner::Refuse(const std::string& why, const std::string& name) {
  reason = why;
  member = name;
  state = State::Refused;
  return state;
}

TarScanner::State TarScanner::Feed(const char* data, size_t size) {
  while (state == State::More && size > 0) {
    if (skip > 0) {
      const size_t n = static_cast<size_t>(std::min<unsigned long long>(skip, size));
      if (keepLeft > 0) {
        const size_t k = static_cast<size_t>(std::min<unsigned long long>(keepLeft, n));
        kept.append(data, k);
        keepLeft -= k;
      }
      skip -= n;
      data += n;
      size -= n;
      if (skip == 0 && keepType) {
        if (keepType == 'L') longName = text(kept.data(), kept.size());
        if (keepType == 'K') longLink = text(kept.data(), kept.size());
        if (keepType == 'x' || keepType == 'g') PaxRecords(kept, keepType == 'g');
        keepType = 0;
        kept.clear();
      }
      continue;
    }
    const size_t n = std::min(BLOCK - block.size(), size);
    block.append(data, n);
    data += n;
    size -= n;
    if (block.size() == BLOCK) {
      Header(block.data());
      block.clear();
    }
  }
  return state;
}

TarScanner::State TarScanner::Finish() {
  if (state != State::More) return state;
  if (skip > 0 || !block.empty()) return Refuse("archive cut short", member);
  state = State::End;
  return state;
}

void TarScanner::PaxRecords(const std::string& records, bool global) {
  size_t pos = 0;
  while (state == State::More && pos < records.size()) {
    const size_t space = records.find(' ', pos);
    unsigned long long len = 0;
    bool ok = space != std::string::npos && space > pos && space - pos < 10;
    for (size_t i = pos; ok && i < space; ++i) {
      ok = records[i] >= '0' && records[i] <= '9';
      len = len * 10 + static_cast<unsigned>(records[i] - '0');
    }
    ok = ok && len > space - pos + 1 && pos + len <= records.size() && records[pos + len - 1] == '\n';
    const std::string record = ok ? records.substr(space + 1, pos + len - 1 - (space + 1)) : std::string();
    const size_t eq = record.find('=');
    const std::string key = ok && eq != std::string::npos ? record.substr(0, eq) : std::string();
    // tar stops reading the records at a malformed one (also at a NUL
    // before the '='), and skips blanks after the length that a plain
    // reading would take into the keyword: any keyword but the plain kind
    // is refused.
    if (key.empty() || key.find_first_not_of(KEYWORD_CHARACTERS) != std::string::npos) {
      Refuse("malformed extended header", member);
      return;
    }
    // Values are C strings to tar.
    const std::string value = text(record.data() + eq + 1, record.size() - eq - 1);
    if (key.compare(0, 11, "GNU.sparse.") == 0) {
      // Its own name and a map of the data: not read here.
      Refuse("sparse member", member);
      return;
    }
    if (global && (key == "path" || key == "linkpath" || key == "size")) {
      // tar would apply it to every member that follows.
      Refuse("member name or size in a global header", member);
      return;
    }
    if (key == "path") paxPath = value;
    if (key == "linkpath") paxLink = value;
    if (key == "size") {
      // Digits only, in range: tar ignores any other value and reads the
      // header's size instead.
      havePaxSize = !value.empty() && value.size() <= 19 && value.find_first_not_of("0123456789") == std::string::npos;
      paxSize = havePaxSize ? std::stoull(value) : 0;
      if (!havePaxSize || paxSize > MAX_SIZE) {
        Refuse("malformed extended header", member);
        return;
      }
    }
    pos += len;
  }
}

TarScanner::State TarScanner::Header(const char* h) {
  bool zero = true;
  for (size_t i = 0; i < BLOCK && zero; ++i) zero = h[i] == 0;
  // tar ends at the first zero block; what may follow is not unpacked.
  if (zero) {
    state = State::End;
    return state;
  }
  unsigned long long sum = 0;
  if (!number(h + 148, 8, &sum, true)) return Refuse("bad header", member);
  unsigned long long unsignedSum = 0;
  long long signedSum = 0;
  for (size_t i = 0; i < BLOCK; ++i) {
    const bool field = i >= 148 && i < 156;
    unsignedSum += field ? ' ' : static_cast<unsigned char>(h[i]);
    signedSum += field ? ' ' : static_cast<signed char>(h[i]);
  }
  if (sum != unsignedSum && static_cast<long long>(sum) != signedSum) return Refuse("bad header checksum", member);

  char type = h[156];
  unsigned long long size = 0;
  if (!number(h + 124, 12, &size)) return Refuse("bad header", member);
  // Old GNU sparse members are followed by map blocks their size leaves out.
  if (type == 'S') return Refuse("sparse member", text(h, 100));
  if (type == 'L' || type == 'K' || type == 'x' || type == 'X' || type == 'g') {
    if (size > MAX_KEPT) return Refuse("extended header too long", member);
    // A later extended header replaces an earlier one (tar's Solaris
    // variant is read the same way).
    if (type == 'x' || type == 'X') {
      paxPath.clear();
      paxLink.clear();
      havePaxSize = false;
    }
    keepType = type == 'X' ? 'x' : type;
    keepLeft = size;
    skip = padded(size);
    if (skip == 0) keepType = 0;
    return state;
  }

  const bool posix = std::memcmp(h + 257, "ustar\0", 6) == 0;
  std::string name = text(h, 100);
  if (posix && h[345]) name = text(h + 345, 155) + "/" + name;
  if (!longName.empty()) name = longName;
  if (!paxPath.empty()) name = paxPath;
  std::string link = text(h + 157, 100);
  if (!longLink.empty()) link = longLink;
  if (!paxLink.empty()) link = paxLink;
  if (havePaxSize) size = paxSize;
  longName.clear();
  longLink.clear();
  paxPath.clear();
  paxLink.clear();
  havePaxSize = false;

  member = name;
  // tar unpacks a file whose name ends in '/' as a folder, and reads no data.
  const bool regular = type == '0' || type == '\0' || type == '7';
  if (regular && !name.empty() && name.back() == '/') {
    if (size > 0) return Refuse("folder with data", name);
    type = '5';
  }
  const bool noData = type >= '1' && type <= '6';
  skip = noData ? 0 : padded(size);
  return Check(type, name, link);
}

TarScanner::State TarScanner::Check(char type, const std::string& name, const std::string& link) {
  std::string why;
  std::vector<std::string> path;
  if (!steps(name, &path, &why)) return Refuse(why, name);
  // A step through a link of the archive would write where the link points.
  std::string prefix;
  for (size_t i = 0; i < path.size(); ++i) {
    prefix += (i ? "/" : "") + path[i];
    if (!links.count(prefix)) continue;
    if (i + 1 < path.size()) return Refuse("name through a symbolic link of the archive", name);
    if (type == '5') return Refuse("directory in the place of a symbolic link", name);
  }
  if (path.empty() && type != '5') return Refuse("empty name", name);
  bool isLink = type == '2';
  if (type == '1') {
    std::vector<std::string> target;
    if (!steps(link, &target, &why)) return Refuse("hard link to an " + why, name);
    std::string t;
    for (size_t i = 0; i < target.size(); ++i) {
      t += (i ? "/" : "") + target[i];
      if (!links.count(t)) continue;
      if (i + 1 < target.size()) return Refuse("hard link through a symbolic link of the archive", name);
      // A hard link to a symbolic link is another name of that link.
      isLink = true;
    }
  }
  if (isLink) {
    // Each is kept to the end of the archive: their number and names are
    // bounded by what a package may sensibly hold.
    if (links.size() >= MAX_LINKS || linkBytes + prefix.size() > MAX_LINK_BYTES)
      return Refuse("too many symbolic links", name);
    if (links.insert(prefix).second) linkBytes += prefix.size();
  }
  return state;
}

namespace {

// Starts args[0] with `in` and `out` as its standard input and output (-1:
// inherited); -1 when it cannot be forked.
pid_t spawn(const std::vector<std::string>& args, int in, int out) {
  const std::vector<std::string> paths = SysUtils::ExecCandidates(args[0]);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // Only async-signal-safe calls until exec.
  if ((in >= 0 && ::dup2(in, STDIN_FILENO) < 0) || (out >= 0 && ::dup2(out, STDOUT_FILENO) < 0)) ::_exit(127);
  for (const auto& p : paths) ::execv(p.c_str(), argv.data());
  ::_exit(127);
}

int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes all; false when the reader has gone.
bool sendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int UnpackChecked(const std::string& archive, const std::string& destination, std::vector<std::string> tar) {
  const std::string failure = "Failed extracting tar archive " + archive;
  tar.insert(tar.end(), {"-xf", "-", "-C", destination});
  // xz writes into a pipe; tar reads from a socket, so a tar that has gone
  // gives us an error to read, not a SIGPIPE. Both above the standard
  // descriptors: a child's dup2 onto them must not meet its own end.
  int fromXz[2] = {-1, -1}, toTar[2] = {-1, -1};
  if (!SysUtils::HighPipe(fromXz) || !SysUtils::HighPipe(toTar, true)) {
    const int err = errno;
    for (int fd : {fromXz[0], fromXz[1], toTar[0], toTar[1]})
      if (fd >= 0) ::close(fd);
    throw kv8::SysException(failure, err);
  }
  const pid_t xz = spawn({"xz", "-dc", "--", archive}, -1, fromXz[1]);
  const pid_t tarPid = xz < 0 ? -1 : spawn(tar, toTar[1], -1);
  ::close(fromXz[1]);
  ::close(toTar[1]);
  if (xz < 0 || tarPid < 0) {
    const int err = errno;
    ::close(fromXz[0]);
    ::close(toTar[0]);
    if (xz > 0) {
      ::kill(xz, SIGKILL);
      waitFor(xz);
    }
    throw kv8::SysException(failure, err);
  }

  TarScanner scanner;
  bool tarGone = false;
  std::vector<char> buf(1 << 16);
  size_t held = 0;  // bytes in buf not yet checked and passed on
  for (;;) {
    const ssize_t n = ::read(fromXz[0], buf.data() + held, buf.size() - held);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    held += static_cast<size_t>(n);
    // Whole blocks only: a header is passed on once it was checked.
    size_t done = 0;
    while (held - done >= 512 && scanner.Current() != TarScanner::State::Refused) {
      if (scanner.Current() == TarScanner::State::More) scanner.Feed(buf.data() + done, 512);
      if (scanner.Current() == TarScanner::State::Refused) break;
      done += 512;
    }
    if (scanner.Current() == TarScanner::State::Refused) break;
    if (!tarGone && !sendAll(toTar[0], buf.data(), done)) tarGone = true;
    std::memmove(buf.data(), buf.data() + done, held - done);
    held -= done;
  }
  const bool refused = scanner.Current() == TarScanner::State::Refused;
  if (!refused && held > 0 && !tarGone) {
    // A stream that does not end on a block: tar says what it makes of it.
    if (scanner.Current() == TarScanner::State::More) scanner.Feed(buf.data(), held);
    if (scanner.Current() != TarScanner::State::Refused) sendAll(toTar[0], buf.data(), held);
  }
  ::close(fromXz[0]);
  ::close(toTar[0]);
  if (refused) ::kill(xz, SIGKILL);
  const int xzCode = waitFor(xz);
  const int tarCode = waitFor(tarPid);
  if (refused) {
    kv8::log(LOG_ERR, "Archive %s refused: %s, member %s\n", archive.c_str(), scanner.Reason().c_str(),
             LogText(scanner.Member(), 256).c_str());
    throw kv8::SysException(failure, EPERM);
  }
  return tarCode != 0 ? tarCode : xzCode;
}
