// Drive hand-over times: from the controller state's change to the drive
// being the host's (plug) or mounted here again (unplug), through the
// settling second. mount and umount are played on a mounts file of our own,
// so nothing is mounted; prints p50/p99 (goal for the hand-back: < 1.5 s).
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "mass_storage.h"
#include "usbgadget_host.h"

namespace {

using Clock = std::chrono::steady_clock;

// Takes the samples by value, so the sort leaves the caller's order alone. They must not be empty,
// since an element is read in every case.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  // The index is p times the count, cut to a whole number and capped at the last element. With 20
  // samples p50 reads index 10, and p99 reads index 19 (from 19.8), which is the slowest round.
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is no number gives 0 and is raised to 1, so percentile() has at least one sample per
  // direction.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  char tmpl[] = "/tmp/drive-bench-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const std::string mounts = dir + "/mounts", mnt = dir + "/msc";
  std::ofstream(mounts).flush();
  usbgadget::Host host(usbgadget::GadgetFiles::InFolder(dir + "/gadget"), "/dev/mmcblk0p3", dir + "/drive");
  host.Create();

  // Serves as both runners of the drive. A command other than mount and umount does nothing and
  // reports success.
  CommandRunner run = [&](const std::vector<std::string>& args) {
    if (args[0] == "mount") {
      std::ofstream(mounts, std::ios::trunc) << "/dev/mmcblk0p3 " << mnt << " vfat rw 0 0\n";
      ::mkdir(mnt.c_str(), 0755);
    } else if (args[0] == "umount") {
      std::ofstream(mounts, std::ios::trunc).flush();
    }
    return 0;
  };
  MassStoragePaths paths;
  paths.lunFile = dir + "/gadget/file";
  paths.udcState = dir + "/gadget/state";
  paths.mountsFile = mounts;
  std::mutex mtx;
  std::condition_variable cv;
  bool connected = false;
  {
    // Lives in an inner scope so that it is gone before the folder is removed, and before the
    // mutex, condition and flag its callback uses.
    MassStorage drive("/dev/mmcblk0p3", mnt, paths, run, run);
    // Set before Enable(), so that no change is reported without a listener.
    drive.ConnectedChanged = [&](bool c) {
      std::lock_guard<std::mutex> lk(mtx);
      connected = c;
      cv.notify_all();
    };
    drive.Enable();
    std::vector<double> toHost, back;
    for (int i = 0; i < rounds; ++i) {
      // Plug comes first and unplug second, so each round ends with connected false, as it began.
      // Otherwise the next wait would be met by the old state and measure nothing.
      for (bool plug : {true, false}) {
        const auto t0 = Clock::now();
        plug ? host.Plug() : host.Unplug();
        std::unique_lock<std::mutex> lk(mtx);
        // The predicate looks at the flag itself, so a change reported before this wait begins is
        // not lost.
        if (!cv.wait_for(lk, std::chrono::seconds(10), [&] { return connected == plug; })) {
          std::fprintf(stderr, "no hand-over within 10 s\n");
          return 1;
        }
        (plug ? toHost : back).push_back(std::chrono::duration<double>(Clock::now() - t0).count());
      }
    }
    std::printf("drive hand-over, %d rounds (settling time 1 s included)\n", rounds);
    std::printf("  to the host:  p50 %.3f s  p99 %.3f s\n", percentile(toHost, 0.5), percentile(toHost, 0.99));
    std::printf("  hand-back:    p50 %.3f s  p99 %.3f s  (goal < 1.5 s)\n", percentile(back, 0.5),
                percentile(back, 0.99));
  }
  const std::string rm = "rm -rf '" + dir + "'";
  return std::system(rm.c_str()) == 0 ? 0 : 1;
}
