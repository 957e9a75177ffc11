#pragma once
// The paths of bad_paths.h for readers that check a file name's extension before anything else:
// every case ends in the given suffix, the device and the failing file reached through symbolic
// links of that name (the target is what counts).

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/common/bad_paths.h"

namespace sorrel_test {

inline std::vector<BadPath> badPathsNamed(const ScratchDir& scratch, const std::string& suffix) {
  std::vector<BadPath> cases;
  const std::string dir = scratch.file("folder" + suffix);
  EXPECT_EQ(::mkdir(dir.c_str(), 0700), 0);
  cases.push_back({"directory", dir});
  const std::string fifo = scratch.file("no-writer" + suffix);
  EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  cases.push_back({"fifo without a writer", fifo});
  const auto reach = [&](const std::string& target, const std::string& name) {
    const std::string link = scratch.file(name + suffix);
    EXPECT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    return link;
  };
  cases.push_back({"endless device", reach("/dev/zero", "zero")});
  cases.push_back({"failing read", reach("/proc/self/mem", "mem")});
  if (::geteuid() != 0) {
    const std::string hidden = scratch.write("hidden" + suffix, "secret");
    EXPECT_EQ(::chmod(hidden.c_str(), 0), 0);
    cases.push_back({"unreadable file", hidden});
  }
  return cases;
}

}  // namespace sorrel_test
