// File and process io beyond what the golden script covers: paths relative to the running script,
// a stream whose writes fail, the lifetime of a handle and the checks of the handle argument.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "library_test_support.h"
#include "script/sorrel_script.h"
#include "tests/common/bad_paths.h"
#include "tests/common/bad_write_targets.h"
#include "tests/common/file_size_limit.h"

namespace sorrel {
namespace {

namespace fs = std::filesystem;
using test::capture;

class FileIo : public ::testing::Test {
 protected:
  SorrelScript s;
  std::string root;

  void SetUp() override {
    char pattern[] = "/tmp/sorrel-fileio-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
  }
  void TearDown() override { fs::remove_all(root); }

  void write(const std::string& relative, const std::string& text) {
    const fs::path path = fs::path(root) / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  std::string contents(const std::string& relative) {
    std::ifstream in(fs::path(root) / relative, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  Variable open(const std::string& path, const std::string& mode) {
    return test::callObject(s, "io.open", {Variable(path), Variable(mode)});
  }
  static Variable call(const Variable& object, const std::string& name,
                       std::vector<Variable> args = {}) {
    return object.table()->at(name).callable()->function(args);
  }
  static std::size_t openDescriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
  }
};

TEST_F(FileIo, RelativePathsFollowTheRunningScript) {
  write("sub/data.txt", "from the script folder\n");
  write("sub/main.ss",
        "got = io['open']('data.txt')['read']()\n"
        "f = io['open']('out.txt', 'w')\n"
        "f['write']('made', 1)\n"
        "f['close']()\n");
  s.runScript("runFile('" + root + "/sub/main.ss')");
  EXPECT_EQ(s.pullVariable("got").toString(), "from the script folder");
  EXPECT_EQ(contents("sub/out.txt"), "made1");
}

TEST_F(FileIo, WriteToAFailingStreamReportsFalse) {
  // The file-size limit makes the system refuse the write of a regular file part way.
  const Variable limited = open(root + "/limited.txt", "w");
  ASSERT_EQ(limited.type, VarType::Table);
  std::string first;
  std::string second;
  {
    const sorrel_test::FileSizeLimit limit(4);
    ASSERT_TRUE(limit.ok());
    first = call(limited, "write", {Variable("more than four bytes")}).toString();
    second = call(limited, "write", {Variable("y")}).toString();
  }
  EXPECT_EQ(first, "false");
  EXPECT_EQ(second, "false");
  EXPECT_EQ(call(limited, "close").toString(), "true");
  EXPECT_EQ(call(limited, "close").toString(), "true");
}

TEST_F(FileIo, AHandleLivesAsLongAsOneOfItsFunctions) {
  write("a.txt", "one\ntwo\n");
  const std::size_t before = openDescriptors();
  Variable read;
  {
    const Variable object = open(root + "/a.txt", "r");
    ASSERT_EQ(object.type, VarType::Table);
    EXPECT_EQ(openDescriptors(), before + 1);
    read = object.table()->at("read");
  }
  EXPECT_EQ(read.callable()->function({}).toString(), "one");
  read = Variable();
  EXPECT_EQ(openDescriptors(), before);

  const Variable pipe = test::callObject(s, "io.popen", {Variable("echo hi")});
  EXPECT_EQ(openDescriptors(), before + 1);
  EXPECT_EQ(call(pipe, "close").toString(), "true");
  EXPECT_EQ(openDescriptors(), before);
}

TEST_F(FileIo, HandlesOpenRegularFilesOnly) {
  // Every mode refuses at once, without blocking on the FIFO or reading the device forever; a
  // file that does not exist yet is still created by the modes that write.
  const sorrel_test::ScratchDir scratch;
  for (const sorrel_test::BadPath& bad : sorrel_test::badPaths(scratch)) {
    if (bad.what == "failing read") {
      // A regular file to the system: it opens, and its failing read gives nil, not the empty
      // text of an end of file (as lua5.4 gives nil too).
      const Variable mem = open(bad.path, "r");
      ASSERT_EQ(mem.type, VarType::Table);
      EXPECT_EQ(call(mem, "read", {Variable("*a")}).type, VarType::Nil);
      EXPECT_EQ(call(mem, "read").type, VarType::Nil);
      continue;
    }
    for (const char* mode : {"r", "rb", "r+", "w", "wb", "a", "w+", "a+", "x"}) {
      EXPECT_EQ(open(bad.path, mode).type, VarType::Nil) << bad.what << " " << mode;
    }
  }
  // Write-only modes on a FIFO whose reader is there (so an open would not block but pour the
  // text into it), the full-disk and null devices and a directory: refused, the node kept.
  const sorrel_test::BadWriteTargets targets(scratch);
  for (const sorrel_test::BadWriteTarget& target : targets.cases()) {
    for (const char* mode : {"w", "wb", "a", "ab"}) {
      EXPECT_EQ(open(target.path, mode).type, VarType::Nil) << target.what << " " << mode;
    }
    sorrel_test::BadWriteTargets::expectUnchanged(target);
  }
  for (const char* mode : {"w", "a", "w+", "a+"}) {
    const std::string made = root + "/new-" + mode + ".txt";
    const Variable f = open(made, mode);
    ASSERT_EQ(f.type, VarType::Table) << mode;
    EXPECT_EQ(call(f, "write", {Variable("x")}).toString(), "true");
    EXPECT_EQ(call(f, "close").toString(), "true");
    EXPECT_TRUE(fs::is_regular_file(made)) << mode;
  }
}

TEST_F(FileIo, HandleArgumentsAreChecked) {
  void* const none = nullptr;
  struct Case {
    std::vector<Variable> args;
    Variable (SorrelScript::*member)(const std::vector<Variable>&);
    std::string expected;  // the error, or the result's display text
  };
  const std::vector<Case> cases = {
      {{}, &SorrelScript::fileReadFunction, "file['read'] requires a valid file handle"},
      {{Variable(none)}, &SorrelScript::fileReadFunction, "file['read'] requires a valid file handle"},
      {{Variable("f")}, &SorrelScript::fileReadFunction, "file['read'] requires a valid file handle"},
      {{Variable(none)}, &SorrelScript::fileWriteFunction,
       "file['write'] requires a valid file handle and at least one value"},
      {{Variable(none), Variable(1)}, &SorrelScript::fileWriteFunction,
       "file['write'] requires a writable file handle"},
      {{}, &SorrelScript::fileCloseFunction, "file['close'] requires a valid file handle"},
      {{Variable(none)}, &SorrelScript::fileCloseFunction, "false"},
  };
  for (const Case& c : cases) {
    const test::Outcome o = capture([&] { return (s.*c.member)(c.args); });
    EXPECT_EQ(o.error.empty() ? o.text : o.error, c.expected);
  }
}

}  // namespace
}  // namespace sorrel
