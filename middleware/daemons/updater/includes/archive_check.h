#pragma once
// What a package's tar archive would write, checked as it is unpacked: every
// member must stay inside the unpack folder whatever tar unpacks it.
// Refused: absolute names, names with a ".." step, names that lead through a
// symbolic link of the archive (or a hard link to one, another name of that
// link), hard links to such places, and a directory in the place of such a
// link; and whatever tar would read otherwise than these headers say (sparse
// members, names or sizes in a global header, numbers and records tar reads
// differently or rejects, extended records of any form but the plain one),
// lest a member hide from the check. Other members (files, links, device
// nodes) are left to tar; owners, modes and set-id bits are not looked at
// here: the caller's tar flags keep them from the archive.

#include <cstddef>
#include <set>
#include <string>
#include <vector>

// Reads a tar stream (ustar, GNU and pax headers) in pieces of any size.
class TarScanner {
 public:
  enum class State { More, End, Refused };
  // A package holds far fewer symbolic links (a whole root file system a few
  // thousand); more, or more of their names, and the archive is refused.
  static constexpr size_t MAX_LINKS = 65536;
  static constexpr size_t MAX_LINK_BYTES = 16 << 20;

  State Feed(const char* data, size_t size);
  // After the input ended: a stream cut inside a member is refused.
  State Finish();
  State Current() const { return state; }
  // Why the archive was refused, and the member's name (outside bytes).
  const std::string& Reason() const { return reason; }
  const std::string& Member() const { return member; }

 private:
  State Header(const char* block);
  State Refuse(const std::string& why, const std::string& name);
  State Check(char type, const std::string& name, const std::string& link);
  void PaxRecords(const std::string& text, bool global);

  State state = State::More;
  std::string reason, member;
  std::string block;           // a header being gathered
  unsigned long long skip = 0;  // data bytes (padded) still to pass over
  // Data kept for the next member: GNU long name/link, pax records.
  char keepType = 0;
  unsigned long long keepLeft = 0;
  std::string kept;
  std::string longName, longLink, paxPath, paxLink;
  bool havePaxSize = false;
  unsigned long long paxSize = 0;
  std::set<std::string> links;  // symbolic links of the archive, normalised
  size_t linkBytes = 0;         // the length of their names
};

// Unpacks the archive with `tar` (program and options; "-xf - -C" and the
// destination are added) from "xz -dc" in one pass, each block checked on
// its way: a member that would land outside is never passed on. Returns
// tar's exit code (xz's when tar succeeded but xz did not); throws
// kv8::SysException "Failed extracting tar archive " + archive when a member
// was refused (logged with its reason), or when the programs cannot run.
int UnpackChecked(const std::string& archive, const std::string& destination, std::vector<std::string> tar);
