// The SorrelDawn program as a process: where it finds its start script, how it escapes the path,
// what it prints and which status it ends with. Argument zero is chosen freely, as a shell would
// pass it; the program never looks at its real location.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class ProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("sorrel_program_" + std::to_string(::getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "empty");
  }
  void TearDown() override { fs::remove_all(root); }

  static void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }

  // A game folder as installed: bin/ beside Resources/ holding the start script. bin/ must exist,
  // since the first candidate path goes through it ("bin/../Resources/lua.ss").
  static std::string install(const fs::path& base, const std::string& script) {
    fs::create_directories(base / "bin");
    write(base / "Resources/lua.ss", script);
    return (base / "bin/SorrelDawn").string();
  }

  // Runs the program with the given argument zero in the given working directory; with
  // detectLeaks, the child reports what it leaves behind (and fails on it).
  Outcome run(const std::string& argumentZero, const fs::path& workingDirectory,
              bool detectLeaks = false) {
    const fs::path out = root / "stdout.txt";
    const fs::path err = root / "stderr.txt";
    const pid_t child = ::fork();
    if (child == 0) {
      if (::chdir(workingDirectory.c_str()) != 0) ::_exit(126);
      if (detectLeaks) ::setenv("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=1", 1);
      if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr)) {
        ::_exit(126);
      }
      char* const argv[] = {const_cast<char*>(argumentZero.c_str()), nullptr};
      ::execv(SORREL_PROGRAM, argv);
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    Outcome outcome;
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.out = slurp(out);
    outcome.err = slurp(err);
    return outcome;
  }

  fs::path root;
};

TEST_F(ProgramTest, StartScriptBesideTheProgramComesFirst) {
  const std::string self =
      install(root / "game", "print('rule one')\nprint(Sorrel['getPath']())\n");
  write(root / "empty/SorrelDawn.app/Contents/Resources/lua.ss", "print('rule two')\n");
  write(root / "empty/lua.ss", "print('rule three')\n");
  const Outcome o = run(self, root / "empty");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "rule one\n" + (root / "game/bin/").string() + "\n");
  EXPECT_EQ(o.err, "");
}

TEST_F(ProgramTest, ThenTheBundleLayoutThenTheWorkingDirectory) {
  write(root / "empty/SorrelDawn.app/Contents/Resources/lua.ss", "print('rule two')\n");
  write(root / "empty/lua.ss", "print('rule three')\n");
  Outcome o = run((root / "nowhere/bin/SorrelDawn").string(), root / "empty");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "rule two\n");
  fs::remove_all(root / "empty/SorrelDawn.app");
  // Without a "/" the runtime directory is "./"; ./../Resources/lua.ss does not exist here.
  o = run("SorrelDawn", root / "empty");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "rule three\n");
}

TEST_F(ProgramTest, NoStartScriptIsAStartupError) {
  const Outcome o = run((root / "nowhere/SorrelDawn").string(), root / "empty");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err.rfind("SorrelDawn startup error: ", 0), 0u) << o.err;
  const std::size_t failed = o.err.find("Failed to open script file: ");
  ASSERT_NE(failed, std::string::npos) << o.err;
  EXPECT_NE(o.err.find("lua.ss", failed), std::string::npos) << o.err;
}

TEST_F(ProgramTest, PathsWithQuotesBackslashesAndLineBreaksReachTheScript) {
  for (const std::string dir : {"it's", "back\\slash", "two\nlines", "cr\rhere", "both ' \\"}) {
    SCOPED_TRACE(dir);
    const Outcome o = run(install(root / dir, "print('found')\n"), root / "empty");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "found\n");
  }
}

TEST_F(ProgramTest, LuaCyclesAreFreedBeforeTheProgramEnds) {
  // A ring the chunk leaves behind and one the interpreter's globals keep to the end.
  const std::string self = install(
      root / "game",
      "Lua['runScript']('local cyc = {} cyc.c = cyc')\n"
      "Lua['runScript']('kept = {} kept.self = kept function kept.f() return kept end')\n"
      "print(Lua['runScript']('return 6 * 7'))\n");
  const Outcome o = run(self, root / "empty", true);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "42\n");
  EXPECT_EQ(o.err, "");
}

TEST_F(ProgramTest, ScriptErrorEndsTheProgramWithItsReport) {
  const std::string self =
      install(root / "game", "print('before')\nerror('boom')\nprint('after')\n");
  const Outcome o = run(self, root / "empty");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "before\n");
  EXPECT_EQ(o.err.rfind("SorrelDawn startup error: SorrelScript error:", 0), 0u) << o.err;
  EXPECT_NE(o.err.find("boom"), std::string::npos) << o.err;
  EXPECT_EQ(o.err.back(), '\n');
}

TEST_F(ProgramTest, NativeErrorsCarryTheNativeName) {
  const Outcome o = run(install(root / "game", "Metal['renderImage'](nil)\n"), root / "empty");
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("Metal.renderImage: image must be a valid image"), std::string::npos)
      << o.err;
}

TEST_F(ProgramTest, TheStartScriptSeesTheRegisteredApi) {
  const std::string self = install(root / "game",
        "print(SORREL_NAME)\n"
        "print(add(16777217, 0))\n"
        "print(SORREL_GAME_TARGET == SORREL_GAME_VISUAL_NOVEL)\n"
        "print(SORREL_MOUSE_X)\n"
        "print(Sorrel['checksum']('abc'))\n"
        "ok, message = pcall(Sorrel['readFile'], 'missing.txt')\n"
        "print(message)\n");
  const Outcome o = run(self, root / "empty");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out,
            "25\n16777216\ntrue\n-1\n8073\n"
            "Sorrel.readFile: failed to read file: missing.txt\n");
}

TEST_F(ProgramTest, BundledStartScriptOpensTheWindowAndEnds) {
  // The copy the build placed beside the program's output directory.
  const fs::path program(SORREL_PROGRAM);
  ASSERT_TRUE(fs::exists(program.parent_path() / "../Resources/lua.ss"));
  const Outcome o = run(SORREL_PROGRAM, root / "empty");
  EXPECT_EQ(o.status, 0) << o.err;
}

}  // namespace
