#pragma once
// Makes the system refuse writes past a few bytes, so a writer's failure part way can be tested
// on a regular file: SIGXFSZ is ignored (the write fails with EFBIG instead of ending the
// process) and the soft file-size limit lowered, both put back when the guard ends, also when an
// assertion leaves the test early.

#include <csignal>
#include <sys/resource.h>

namespace sorrel_test {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    signalSet_ = ::sigaction(SIGXFSZ, &ignore, &previousAction_) == 0;
    if (!signalSet_ || ::getrlimit(RLIMIT_FSIZE, &previousLimit_) != 0) return;
    struct rlimit small = previousLimit_;
    small.rlim_cur = bytes;
    limitSet_ = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
  }
  ~FileSizeLimit() {
    if (limitSet_) ::setrlimit(RLIMIT_FSIZE, &previousLimit_);
    if (signalSet_) ::sigaction(SIGXFSZ, &previousAction_, nullptr);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  bool ok() const { return limitSet_; }

 private:
  struct sigaction previousAction_ = {};
  struct rlimit previousLimit_ = {};
  bool signalSet_ = false;
  bool limitSet_ = false;
};

}  // namespace sorrel_test
