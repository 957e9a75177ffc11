// The public interpreter object: globals, run results, files and bytecode.
#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ruby/ruby_vm.h"
#include "tests/common/bad_paths.h"
#include "tests/common/bad_write_targets.h"
#include "tests/common/file_size_limit.h"

namespace sorrel::ruby {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary directory, named from the run's random seed and the test name
// so that tests and parallel runs share no files. SetUp creates it, and TearDown removes it with
// all its contents.
class RubyFacade : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("sorrelbrix-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  static void write(const std::string& path, const std::string& bytes) {
    // Binary mode keeps the bytes as given, so \r\n line ends reach the script reader unchanged;
    // the temporary stream closes at the end of the statement.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses keep the first argument from being parsed as a function declaration.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  fs::path dir_;
};

TEST_F(RubyFacade, GlobalsPersistAcrossRuns) {
  RubyVM vm;
  RubyValue v;
  // getGlobal is false for a name never set, but true for one set to nil.
  EXPECT_FALSE(vm.getGlobal("x", v));
  vm.setGlobal("n", RubyValue());
  ASSERT_TRUE(vm.getGlobal("n", v));
  EXPECT_EQ(v.type, RubyValueType::Nil);

  // A run's value is that of its last expression; an assignment yields the assigned value, and an
  // empty script yields nil.
  RubyResult r = vm.runScriptString("x = 1", "a");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value.asInteger(), 1);
  ASSERT_TRUE(vm.getGlobal("x", v));
  EXPECT_EQ(v.asInteger(), 1);
  r = vm.runScriptString("x + 2", "b");
  EXPECT_EQ(r.value.asInteger(), 3);
  EXPECT_TRUE(r.error.empty());

  r = vm.runScriptString("", "e");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value.type, RubyValueType::Nil);

  // A compile error runs nothing, so y stays unset, and the message carries the chunk name, line
  // and column.
  r = vm.runScriptString("y = 1\nz = (", "bad");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "bad:2:6: expected expression");
  EXPECT_FALSE(vm.getGlobal("y", v));

  // A runtime error keeps the stores made before it and skips those after it; it returns nil and
  // is located by line only.
  r = vm.runScriptString("y = 2\nz = 1 / 0\nw = 1", "rt");
  EXPECT_EQ(r.error, "rt:2: division by zero");
  EXPECT_EQ(r.value.type, RubyValueType::Nil);
  ASSERT_TRUE(vm.getGlobal("y", v));
  EXPECT_EQ(v.asInteger(), 2);
  EXPECT_FALSE(vm.getGlobal("w", v));

  // Functions defined by one run stay callable by later runs.
  ASSERT_TRUE(vm.runScriptString("def later(a) q = a\nreturn q + 1 end", "d").ok);
  EXPECT_EQ(vm.runScriptString("later(4)", "c").value.asInteger(), 5);
}

// The callback receives the VM that runs the script, so after move construction and after move
// assignment it sees the new owner rather than the moved-from object.
TEST_F(RubyFacade, BoundFunctionsAndBuiltinNames) {
  RubyVM vm;
  RubyVM* seen = nullptr;
  vm.bindFunction("host", [&](RubyVM& owner, const std::vector<RubyValue>& args) {
    seen = &owner;
    return RubyValue(static_cast<std::int64_t>(args.size()));
  });
  EXPECT_EQ(vm.runScriptString("host(1, 2)", "c").value.asInteger(), 2);
  EXPECT_EQ(seen, &vm);

  RubyVM moved(std::move(vm));
  EXPECT_EQ(moved.runScriptString("host()", "c").value.asInteger(), 0);
  EXPECT_EQ(seen, &moved);
  RubyVM target;
  target = std::move(moved);
  target.runScriptString("host()", "c");
  EXPECT_EQ(seen, &target);

  // A host function bound under a builtin's name is never invoked: the VM runs the builtin.
  bool called = false;
  auto marker = [&](RubyVM&, const std::vector<RubyValue>&) {
    called = true;
    return RubyValue(1);
  };
  target.bindFunction("error", marker);
  EXPECT_EQ(target.runScriptString("error('x')", "c").error, "x");
  target.bindFunction("pcall", marker);
  // Named without a call, error is a function value: here pcall receives it as its argument, and
  // on its own it prints as the value instead of being called.
  EXPECT_EQ(target.runScriptString("pcall(error)", "c").value.toString(), "[false, error]");
  target.bindFunction("table_set", marker);
  // table_set at index 1 on an empty array fills index 0 with nil.
  EXPECT_EQ(target.runScriptString("a = []\ntable_set(a, 1, 2)\na", "c").value.toString(), "[nil, 2]");
  EXPECT_FALSE(called);
  EXPECT_EQ(target.runScriptString("error", "c").value.toString(), "[function error]");
}

// Builtins are ordinary global function values whose native callable the host can invoke with a VM
// and an argument vector. pcall turns a raised error or a non-function first argument into [false,
// message], but with no arguments pcall itself throws.
TEST_F(RubyFacade, HostCallsTheRegisteredObjectsDirectly) {
  RubyVM vm;
  RubyValue pcallValue, errorValue, tableSetValue, lenValue;
  ASSERT_TRUE(vm.getGlobal("pcall", pcallValue));
  ASSERT_TRUE(vm.getGlobal("error", errorValue));
  ASSERT_TRUE(vm.getGlobal("table_set", tableSetValue));
  ASSERT_TRUE(vm.getGlobal("len", lenValue));
  auto native = [](const RubyValue& f) {
    return f.functionHandle()->native;
  };
  EXPECT_EQ(native(pcallValue)(vm, {lenValue, RubyValue("abc")}).toString(), "[true, 3]");
  EXPECT_EQ(native(pcallValue)(vm, {errorValue, RubyValue("m")}).toString(), "[false, m]");
  EXPECT_EQ(native(pcallValue)(vm, {RubyValue(1)}).toString(), "[false, pcall expects a function]");
  try {
    native(pcallValue)(vm, {});
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "pcall expects at least 1 arguments");
  }
  // array shares storage with the value given to table_set, so the store two past the end of an
  // empty array shows through it, with nil filling the gap.
  RubyValue array = RubyValue::makeArray();
  EXPECT_EQ(native(tableSetValue)(vm, {array, RubyValue(2), RubyValue("v")}).toString(), "v");
  EXPECT_EQ(array.toString(), "[nil, nil, v]");
}

// A function value handed to another interpreter reads and writes that interpreter's globals,
// whose slot numbers differ, also when the two interpreters run the same function nested.
TEST_F(RubyFacade, FunctionValuesUseTheCallingInterpretersGlobals) {
  // g sits at a different global slot in each interpreter: pad1 and pad2 precede it in a, while in
  // b g comes first, followed by x1 and x2 holding "wrong", which a function still using a's slot
  // numbers in b would read. read_g's local keeps it off the single-return shape that fast_g has,
  // so both roads are covered; chunk comes from load and appends "!" to g.
  RubyVM a;
  RubyVM b;
  const RubyResult defined = a.runScriptString(
      "pad1 = 0\npad2 = 0\ng = \"A\"\n"
      "def read_g() t = g\nreturn t end\n"
      "def fast_g() return g end\n"
      "chunk = load(\"g = g + \\\"!\\\"\")\n"
      "def both(depth)\nout = []\ni = 0\nwhile i < 2 do\n"
      "if depth > 0 and i == 1 then out = out + [hop()] end\n"
      "out = out + [g]\ni = i + 1\nend\nreturn out\nend\n"
      "[read_g(), fast_g(), chunk(), g]",
      "a");
  ASSERT_TRUE(defined.ok) << defined.error;
  // Elements evaluate left to right, so chunk() changes g before the last element reads it.
  EXPECT_EQ(defined.value.toString(), "[A, A, A!, A!]");

  // The function values are copied into b's globals; calls made from b must use b's g and leave x1
  // and x2 untouched.
  ASSERT_TRUE(b.runScriptString("g = \"B\"\nx1 = \"wrong\"\nx2 = \"wrong\"", "b").ok);
  for (const char* name : {"read_g", "fast_g", "chunk", "both"}) {
    RubyValue f;
    ASSERT_TRUE(a.getGlobal(name, f)) << name;
    b.setGlobal(name, f);
  }
  const RubyResult inB = b.runScriptString("[read_g(), fast_g(), chunk(), g, x1, x2]", "b");
  ASSERT_TRUE(inB.ok) << inB.error;
  EXPECT_EQ(inB.value.toString(), "[B, B, B!, B!, wrong, wrong]");

  // hop runs both(0) in b from inside both(1) in a, so the same function runs nested in both
  // interpreters. The inner list holds b's B!, and afterwards a's next read sees A! again, with
  // pad1 still 0.
  a.bindFunction("hop", [&b](RubyVM&, const std::vector<RubyValue>&) {
    return b.runScriptString("both(0)", "b").value;
  });
  const RubyResult back = a.runScriptString("[read_g(), fast_g(), both(1), pad1]", "a");
  ASSERT_TRUE(back.ok) << back.error;
  EXPECT_EQ(back.value.toString(), "[A!, A!, [A!, [B!, B!], A!], 0]");
}

TEST_F(RubyFacade, Files) {
  RubyVM vm;
  // A missing file and a directory both report that the script could not be opened.
  RubyResult r = vm.runScriptFile(path("missing.rb"));
  EXPECT_EQ(r.error, "unable to open script file: " + path("missing.rb"));
  r = vm.runScriptFile(dir_.string());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "unable to open script file: " + dir_.string());
  write(path("s.rb"), "x = 2\r\ny = x * 3\r\nputs(1 / 0)");
  r = vm.runScriptFile(path("s.rb"));
  EXPECT_EQ(r.error, path("s.rb") + ":3: division by zero");

  write(path("empty.srbc"), "");
  EXPECT_EQ(vm.runBytecodeFile(path("empty.srbc")).error, "bytecode file is too small");
  EXPECT_EQ(vm.runBytecodeFile(path("none.srbc")).error, "unable to open bytecode file: " + path("none.srbc"));
  EXPECT_EQ(vm.runBytecodeFile(dir_.string()).error, "unable to open bytecode file: " + dir_.string());

  std::string error;
  // The written file holds exactly the bytes that compileScript returns for the same source and
  // chunk name.
  ASSERT_TRUE(vm.writeBytecodeFile("z = 40 + 2", path("z.srbc"), "zc", &error)) << error;
  EXPECT_EQ(read(path("z.srbc")), std::string(reinterpret_cast<const char*>(
                                                  vm.compileScript("z = 40 + 2", "zc").bytes.data()),
                                              vm.compileScript("z = 40 + 2", "zc").bytes.size()));
  r = vm.runScriptFromBytecodeFile(path("z.srbc"));
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value.asInteger(), 42);
  // The free function runRubyBytecodeFile runs the same file with the same result.
  EXPECT_EQ(runRubyBytecodeFile(vm, path("z.srbc")).value.asInteger(), 42);

  // A script with errors leaves an existing output untouched.
  EXPECT_FALSE(vm.writeBytecodeFile("z = (", path("z.srbc"), "zc", &error));
  EXPECT_EQ(error, "zc:1:6: expected expression");
  // A null error pointer is accepted, and the call still fails.
  EXPECT_FALSE(vm.writeBytecodeFile("z = (", path("z.srbc"), "zc", nullptr));
  EXPECT_TRUE(vm.runBytecodeFile(path("z.srbc")).ok);

  // A missing parent directory fails at open and a full device fails at write; the device case is
  // checked only where /dev/full exists.
  EXPECT_FALSE(vm.writeBytecodeFile("1", path("no/such/dir.srbc"), "c", &error));
  EXPECT_EQ(error, "unable to open bytecode output file: " + path("no/such/dir.srbc"));
  if (fs::exists("/dev/full")) {
    EXPECT_FALSE(vm.writeBytecodeFile("1", "/dev/full", "c", &error));
    EXPECT_EQ(error, "unable to write bytecode output file: /dev/full");
  }
}

// A directory, a FIFO with its reader there, the full-disk and null devices: refused at once,
// the node left as it was; a write that fails part way keeps the previous file whole.
TEST_F(RubyFacade, BytecodeWriterRefusesWhatIsNoRegularFile) {
  sorrel_test::ScratchDir scratch;
  const sorrel_test::BadWriteTargets targets(scratch);
  RubyVM vm;
  std::string error;
  for (const sorrel_test::BadWriteTarget& target : targets.cases()) {
    // Each bad target is refused with the write message and must be left as it was, which
    // expectUnchanged checks per case.
    EXPECT_FALSE(vm.writeBytecodeFile("1", target.path, "c", &error)) << target.what;
    EXPECT_EQ(error, "unable to write bytecode output file: " + target.path);
    sorrel_test::BadWriteTargets::expectUnchanged(target);
  }

  const std::string kept = path("kept.srbc");
  ASSERT_TRUE(vm.writeBytecodeFile("40 + 2", kept, "kept", &error)) << error;
  const std::string before = read(kept);
  bool written = true;
  {
    // The limit applies only inside this block, so the reads and the run after it are not limited.
    const sorrel_test::FileSizeLimit limit(8);  // fewer bytes than any bytecode file
    ASSERT_TRUE(limit.ok());
    written = vm.writeBytecodeFile("'a longer program' * 2", kept, "kept", &error);
  }
  EXPECT_FALSE(written);
  EXPECT_EQ(error, "unable to write bytecode output file: " + kept);
  // After the failed write, the old file is byte-for-byte intact and still runs to 42, and it is
  // the only entry left in the test directory.
  EXPECT_EQ(read(kept), before);
  EXPECT_EQ(vm.runBytecodeFile(kept).value.asInteger(), 42);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(RubyFacade, BytecodeRunsLikeSource) {
  const char* sources[] = {"def f(a) return a * 3 end\nf(5)", "x = [1, 'a']\nx", "1 / 0", "y"};
  // Each source runs in two fresh VMs, once directly and once through compileScript and
  // runRubyBytecode, under the same chunk name so that the error texts can match; the rows include
  // a runtime error and a read of an unset name.
  for (const char* source : sources) {
    RubyVM a, b;
    const RubyResult fromSource = a.runScriptString(source, "same");
    const RubyResult fromBytes = runRubyBytecode(b, b.compileScript(source, "same"));
    EXPECT_EQ(fromSource.ok, fromBytes.ok) << source;
    EXPECT_EQ(fromSource.value.toString(), fromBytes.value.toString()) << source;
    EXPECT_EQ(fromSource.error, fromBytes.error) << source;
  }
  RubyVM vm;
  // compileScript returns no error result: it throws runtime_error carrying the located message.
  try {
    vm.compileScript("(", "t");
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "t:1:2: expected expression");
  }
  RubyBytecode junk;
  // A header whose version field this VM does not read is rejected before anything runs.
  junk.bytes = {'S', 'R', 'B', 'C', 2, 0, 0, 0};
  EXPECT_EQ(vm.runBytecode(junk).error, "unsupported bytecode version");
}

}  // namespace
}  // namespace sorrel::ruby

namespace sorrel::ruby {
namespace {

TEST(RubyFacadeLocale, NumberTextAndParsingIgnoreTheProcessLocale) {
  // Parsing, formatting and printing numbers must use '.' whatever the process locale; where no
  // comma-decimal locale exists, the test is skipped.
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "no comma-decimal locale";
  RubyVM vm;
  const RubyResult r =
      vm.runScriptString("[2.5 + to_number('0.25'), string_format('%f', 1.5), to_s(0.1)]", "l");
  // The locale goes back to C before the assertions, so a failing ASSERT cannot leave it set for
  // later tests.
  std::setlocale(LC_ALL, "C");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value.toString(), "[2.75, 1.5, 0.1]");
}

// The loop keeps the entry a constant key found in a map; a host that removes entries through
// asMap must not leave it reading a freed entry.
TEST_F(RubyFacade, MapReadsFollowEntriesTheHostRemoves) {
  // get assigns a local, so it runs on the instruction loop, and first = get(m) has already read k
  // once before the host erases it.
  RubyVM vm;
  ASSERT_TRUE(vm.runScriptString("m = map_new()\ntable_set(m, \"k\", 1)\n"
                                 "def get(x) v = x[\"k\"] return v end\nfirst = get(m)",
                                 "t").ok);
  RubyValue m;
  ASSERT_TRUE(vm.getGlobal("m", m));
  m.asMap().erase("k");
  RubyResult r = vm.runScriptString("get(m)", "t");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value.type, RubyValueType::Nil);
  m.asMap().clear();
  m.asMap()["k"] = RubyValue(5);
  r = vm.runScriptString("get(m)", "t");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value.toString(), "5");
  // A new map in the freed one's place.
  m = RubyValue();
  r = vm.runScriptString("m = map_new()\ntable_set(m, \"k\", 7)\nget(m)", "t");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value.toString(), "7");
}

TEST_F(RubyFacade, MapStoresFollowEntriesTheHostRemoves) {
  // Two puts use the same store before the host erases k and adds another key; the next put must
  // insert k afresh and leave the other entry, giving two entries.
  RubyVM vm;
  ASSERT_TRUE(vm.runScriptString("m = map_new()\ndef put(x, v) table_set(x, \"k\", v) end\n"
                                 "put(m, 1)\nput(m, 2)",
                                 "t").ok);
  RubyValue m;
  ASSERT_TRUE(vm.getGlobal("m", m));
  m.asMap().erase("k");
  m.asMap()["other"] = RubyValue(9);
  RubyResult r = vm.runScriptString("put(m, 3)\nm[\"k\"]", "t");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value.toString(), "3");
  EXPECT_EQ(m.asMap().size(), 2u);
  EXPECT_EQ(m.asMap().at("other").toString(), "9");
}

// A host keeps the map's reference across runs, as a host holding on to a script's object does,
// and changes it between them: every way of taking an entry out or replacing it must leave the
// loop's kept entry unused (under the address sanitiser a stale one is a use after free).
TEST_F(RubyFacade, KeptMapReferenceChangesReachTheNextRun) {
  struct Case {
    const char* name;
    void (*change)(RubyMap& kept);
    const char* expected;  // what the script's m["k"] reads afterwards
  };
  // Each row is one way to remove or replace the entry behind kept, paired with what get reads
  // afterwards; swap is found through argument-dependent lookup.
  const Case cases[] = {
      {"erase key", [](RubyMap& m) { m.erase("k"); }, "nil"},
      {"erase key then store it again", [](RubyMap& m) { m.erase("k"); m["k"] = RubyValue(2); }, "2"},
      {"erase iterator", [](RubyMap& m) { m.erase(m.find("k")); }, "nil"},
      {"erase range", [](RubyMap& m) { m.erase(m.begin(), m.end()); }, "nil"},
      {"clear", [](RubyMap& m) { m.clear(); }, "nil"},
      {"extract", [](RubyMap& m) { auto node = m.extract("k"); }, "nil"},
      {"copy assignment", [](RubyMap& m) { RubyMap other; other["k"] = RubyValue(3); m = other; }, "3"},
      {"move assignment", [](RubyMap& m) { RubyMap other; other["k"] = RubyValue(4); m = std::move(other); }, "4"},
      {"list assignment", [](RubyMap& m) { m = {{"k", RubyValue(5)}}; }, "5"},
      {"swap", [](RubyMap& m) { RubyMap other; other["k"] = RubyValue(6); swap(m, other); }, "6"},
      {"member swap", [](RubyMap& m) { RubyMap other; m.swap(other); }, "nil"},
      {"moved out", [](RubyMap& m) { RubyMap taken(std::move(m)); }, "nil"},
      {"merged into another", [](RubyMap& m) { RubyMap other; other.merge(m); }, "nil"},
  };
  for (const Case& c : cases) {
    // A fresh VM for each row keeps one row's kept entries out of the next.
    RubyVM vm;
    ASSERT_TRUE(vm.runScriptString("m = map_new()\n"
                                   "def get(x) v = x[\"k\"] return v end\n"
                                   "def put(x, v) table_set(x, \"k\", v) end",
                                   "t").ok);
    RubyValue value;
    ASSERT_TRUE(vm.getGlobal("m", value));
    // value stays in scope for the whole row, so kept is used between runs, as a host would use
    // it.
    RubyMap& kept = value.asMap();
    // The read road: runs after the reference was taken fill the loop's cache, then the host
    // changes the map through it.
    RubyResult r = vm.runScriptString("put(m, 1)\nget(m)\nget(m)", "t");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.value.toString(), "1") << c.name;
    c.change(kept);
    r = vm.runScriptString("get(m)", "t");
    ASSERT_TRUE(r.ok) << c.name << ": " << r.error;
    // A nil result is compared as the word nil so that rows can name it.
    EXPECT_EQ(r.value.type == RubyValueType::Nil ? std::string("nil") : r.value.toString(), c.expected) << c.name;
    // The store road keeps the entry it stored into.
    r = vm.runScriptString("put(m, 1)\nput(m, 1)", "t");
    ASSERT_TRUE(r.ok) << r.error;
    c.change(kept);
    // After the second change, put(m, 8) must store into the map kept names now, leaving exactly
    // one k there, holding 8.
    r = vm.runScriptString("put(m, 8)\nget(m)", "t");
    ASSERT_TRUE(r.ok) << c.name << ": " << r.error;
    EXPECT_EQ(r.value.toString(), "8") << c.name;
    ASSERT_EQ(kept.count("k"), 1u) << c.name;
    EXPECT_EQ(kept.at("k").toString(), "8") << c.name;
  }
}

}  // namespace

TEST(RubyFiles, RunnersRefuseWhatIsNoReadableFile) {
  sorrel_test::ScratchDir scratch;
  RubyVM vm;
  // Both runners must refuse each path that is no readable file with a message naming it; only the
  // case whose open succeeds but whose read fails says "read".
  for (const sorrel_test::BadPath& bad : sorrel_test::badPaths(scratch)) {
    // A file that opened but failed to read says so; anything else could not be opened.
    const std::string verb = bad.what == "failing read" ? "read" : "open";
    EXPECT_EQ(vm.runScriptFile(bad.path).error, "unable to " + verb + " script file: " + bad.path);
    EXPECT_EQ(vm.runBytecodeFile(bad.path).error,
              "unable to " + verb + " bytecode file: " + bad.path);
  }
}

}  // namespace sorrel::ruby
