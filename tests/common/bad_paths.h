#pragma once
// Paths every reader that takes a path must refuse, each with the reader's own failure, without
// blocking or reading forever: a directory, a FIFO with no writer, an endless device, a file its
// permissions hide and a regular file whose read fails even for root.

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/common/scratch_dir.h"

namespace sorrel_test {

struct BadPath {
  std::string what;
  std::string path;
};

// Makes the cases inside `scratch`. The permission case is left out when running as root, who
// reads any file whatever its mode; /proc/self/mem covers a failing read for root too (its first
// page is never mapped, so the read fails with an I/O error).
inline std::vector<BadPath> badPaths(const ScratchDir& scratch) {
  std::vector<BadPath> cases;
  cases.push_back({"directory", scratch.dir()});
  const std::string fifo = scratch.file("no-writer.fifo");
  EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  cases.push_back({"fifo without a writer", fifo});
  cases.push_back({"endless device", "/dev/zero"});
  cases.push_back({"failing read", "/proc/self/mem"});
  if (::geteuid() != 0) {
    const std::string hidden = scratch.write("hidden.bin", "secret");
    EXPECT_EQ(::chmod(hidden.c_str(), 0), 0);
    cases.push_back({"unreadable file", hidden});
  }
  return cases;
}

}  // namespace sorrel_test
