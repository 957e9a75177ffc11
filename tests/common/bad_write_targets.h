#pragma once
// Targets every writer that takes a path must refuse with its own failure, without blocking and
// without replacing the node: a directory, a FIFO (a reader is held open, so a writer that opened
// it straight would not block but pour the bytes into it and report success), the full-disk
// device and the null device.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/common/scratch_dir.h"

namespace sorrel_test {

struct BadWriteTarget {
  std::string what;
  std::string path;
  mode_t kind;  // the node type the target must still have afterwards
};

// Holds the FIFO's reader open for as long as the cases are in use.
class BadWriteTargets {
 public:
  explicit BadWriteTargets(const ScratchDir& scratch) {
    cases_.push_back({"directory", scratch.dir(), S_IFDIR});
    const std::string fifo = scratch.file("target.fifo");
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    reader_ = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    EXPECT_GE(reader_, 0);
    cases_.push_back({"fifo with a reader", fifo, S_IFIFO});
    if (::access("/dev/full", W_OK) == 0) cases_.push_back({"full disk", "/dev/full", S_IFCHR});
    if (::access("/dev/null", W_OK) == 0) cases_.push_back({"null device", "/dev/null", S_IFCHR});
  }
  ~BadWriteTargets() {
    if (reader_ >= 0) ::close(reader_);
  }
  BadWriteTargets(const BadWriteTargets&) = delete;
  BadWriteTargets& operator=(const BadWriteTargets&) = delete;

  const std::vector<BadWriteTarget>& cases() const { return cases_; }

  // The node is still what it was: nothing renamed over it.
  static void expectUnchanged(const BadWriteTarget& target) {
    struct stat info {};
    ASSERT_EQ(::lstat(target.path.c_str(), &info), 0) << target.what;
    EXPECT_EQ(info.st_mode & S_IFMT, target.kind) << target.what;
  }

 private:
  std::vector<BadWriteTarget> cases_;
  int reader_ = -1;
};

}  // namespace sorrel_test
