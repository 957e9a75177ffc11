// Runtime directory, start-script choice and the statement that runs it, without starting the
// program (the program itself is tested as a process in program_tests.cpp).
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// The directory is argv[0] up to and including its last slash. With no slash, an empty string,
// argc 0 or a null argv, it is "./".
TEST(StartUp, RuntimeDirectoryIsArgumentZeroUpToItsLastSlash) {
  struct Case {
    int argc;
    const char* zero;
    const char* expected;
  };
  const Case cases[] = {
      {1, "/opt/game/bin/engine", "/opt/game/bin/"},
      {1, "engine", "./"},
      {1, "./SorrelDawn", "./"},
      {1, "a/b/", "a/b/"},
      {1, "/", "/"},
      {1, "", "./"},
      {0, "ignored/x", "./"},
  };
  for (const Case& c : cases) {
    const char* argv[] = {c.zero, nullptr};
    EXPECT_EQ(sorrel::runtimeDirectory(c.argc, argv), c.expected) << c.zero;
  }
  // A null argv with argc 1 must not be read and gives the default directory.
  EXPECT_EQ(sorrel::runtimeDirectory(1, nullptr), "./");
}

// Backslashes, single quotes, newlines and carriage returns are each escaped with a backslash, so
// any path stays a single quoted argument to runFile.
TEST(StartUp, PathsAreEscapedForOneSingleQuotedString) {
  struct Case {
    std::string path;
    std::string statement;
  };
  const Case cases[] = {
      {"/opt/game/bin/../Resources/lua.ss", "runFile('/opt/game/bin/../Resources/lua.ss')"},
      {"it's", "runFile('it\\'s')"},
      {"C:\\games\\x", "runFile('C:\\\\games\\\\x')"},
      {"a\nb\rc", "runFile('a\\nb\\rc')"},
      {"\\'", "runFile('\\\\\\'')"},
      {"", "runFile('')"},
  };
  for (const Case& c : cases) EXPECT_EQ(sorrel::startScriptStatement(c.path), c.statement);
}

// The candidates are tried in order: runtime + "../Resources/lua.ss", then the app-bundle path
// relative to the working directory, then the bare "lua.ss", which is returned without checking
// that it exists.
TEST(StartUp, FirstCandidateThatOpensIsChosen) {
  const fs::path root = fs::temp_directory_path() / ("sorrel_start_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "game/bin");
  fs::create_directories(root / "work");
  const fs::path previous = fs::current_path();
  // Relative candidates resolve against the working directory, so the test moves into a scratch
  // folder and restores the previous one at the end.
  fs::current_path(root / "work");
  const std::string runtime = (root / "game/bin/").string();

  EXPECT_EQ(sorrel::chooseStartScript(runtime), "lua.ss");  // taken without a test
  fs::create_directories("SorrelDawn.app/Contents/Resources");
  std::ofstream("SorrelDawn.app/Contents/Resources/lua.ss") << "x";
  EXPECT_EQ(sorrel::chooseStartScript(runtime), "SorrelDawn.app/Contents/Resources/lua.ss");
  fs::create_directories(root / "game/Resources");
  std::ofstream(root / "game/Resources/lua.ss") << "x";
  EXPECT_EQ(sorrel::chooseStartScript(runtime), runtime + "../Resources/lua.ss");

  fs::current_path(previous);
  fs::remove_all(root);
}

// A directory in the first candidate's place does not open as a file, and with no bundle path
// under root the choice falls through to the bare name.
TEST(StartUp, ADirectoryNamedLikeTheStartScriptIsPassedOver) {
  const fs::path root = fs::temp_directory_path() / ("sorrel_start_dir_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "game/bin");
  fs::create_directories(root / "game/Resources/lua.ss");
  const std::string runtime = (root / "game/bin/").string();
  const fs::path previous = fs::current_path();
  fs::current_path(root);
  EXPECT_EQ(sorrel::chooseStartScript(runtime), "lua.ss");
  fs::current_path(previous);
  fs::remove_all(root);
}

}  // namespace
