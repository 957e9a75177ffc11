#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <locale.h>
#include <regex>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "common/file_reading.h"
#include "common/file_writing.h"
#include "common/number_text.h"
#include "common/pattern_regex.h"
#include "common/saturating.h"
#include "common/stack_guard.h"
#include "tests/common/bad_paths.h"
#include "tests/common/bad_write_targets.h"
#include "tests/common/scratch_dir.h"

namespace {

TEST(SaturatingCast, ClampsTruncatesAndZeroesNaN) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double in;
    std::int32_t want;
  };
  const Case cases[] = {
      {0.0, 0},          {1.9, 1},           {-1.9, -1},
      {2147483647.0, 2147483647}, {2147483647.9, 2147483647}, {2147483648.0, 2147483647},
      {-2147483648.0, INT32_MIN}, {-2147483649.0, INT32_MIN}, {1e300, INT32_MAX},
      {-1e300, INT32_MIN}, {inf, INT32_MAX}, {-inf, INT32_MIN},
      {std::nan(""), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(sorrel::saturatingCast<std::int32_t>(c.in), c.want) << c.in;

  EXPECT_EQ(sorrel::saturatingCast<std::int64_t>(9.3e18), INT64_MAX);
  EXPECT_EQ(sorrel::saturatingCast<std::int64_t>(-9.3e18), INT64_MIN);
  EXPECT_EQ(sorrel::saturatingCast<std::uint8_t>(-3.0), 0);
  EXPECT_EQ(sorrel::saturatingCast<std::uint8_t>(255.5), 255);
  EXPECT_EQ(sorrel::saturatingCast<std::uint8_t>(256.0), 255);
  EXPECT_EQ(sorrel::saturatingCast<std::uint64_t>(1.8446744073709552e19), UINT64_MAX);
}

// A comma-decimal locale must not change number text or parsing.
TEST(NumberText, IndependentOfProcessLocale) {
  const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"};
  bool comma = false;
  for (const char* name : names)
    if (std::setlocale(LC_ALL, name)) {
      comma = true;
      break;
    }
  if (!comma) GTEST_SKIP() << "no comma-decimal locale on this machine (scripts/test generates one)";
  ASSERT_EQ(*std::localeconv()->decimal_point, ',');

  EXPECT_EQ(sorrel::formatFixed(1.5, 6), "1.500000");
  EXPECT_EQ(sorrel::formatFixed(-0.0000004, 6), "-0.000000");
  EXPECT_EQ(sorrel::formatFixed(16777216.0f, 6), "16777216.000000");
  EXPECT_EQ(sorrel::formatGeneral(0.1, 14), "0.1");
  EXPECT_EQ(sorrel::formatGeneral(1e20, 14), "1e+20");
  EXPECT_EQ(sorrel::formatGeneral(123456789012345678.0, 14), "1.2345678901235e+17");
  EXPECT_EQ(sorrel::formatInteger(-42), "-42");

  char* end = nullptr;
  const char* text = " 2.5e1xyz";
  EXPECT_EQ(sorrel::strtodC(text, &end), 25.0);
  EXPECT_STREQ(end, "xyz");
  EXPECT_EQ(sorrel::strtofC("3.25", nullptr), 3.25f);
  EXPECT_EQ(sorrel::strtodC("0x10", nullptr), 16.0);
  std::setlocale(LC_ALL, "C");
}

int recurseUntilGuard(int depth) {
  if (sorrel::nativeStackExhausted()) return depth;
  volatile char pad[256];
  pad[0] = static_cast<char>(depth);
  // The pad is read after the call returns, so every level keeps its own frame: read in the same
  // expression it could be read first, and an optimising build turns the calls into a loop that
  // never reaches the guard.
  const int deepest = recurseUntilGuard(depth + 1);
  return deepest + (pad[0] & 0);
}

TEST(StackGuard, StopsDeepRecursionBeforeTheEnd) {
  EXPECT_GT(sorrel::nativeStackRemaining(), sorrel::kNativeStackReserveBytes);
  EXPECT_GT(recurseUntilGuard(0), 100);
  EXPECT_THROW(
      {
        struct R {
          static void go(long depth) {
            sorrel::checkNativeStack("too deep");
            volatile char pad[512];
            pad[0] = 1;
            if (depth < (1L << 40)) go(depth + 1);
            (void)pad[0];
          }
        };
        R::go(0);
      },
      sorrel::NativeStackOverflow);
}

}  // namespace

namespace {

// A back-reference longer than any group count is refused as one, not read into an overflowing
// number by the checking compiler; short ones, classes and \0 escapes keep their meaning.
TEST(PatternRegex, RefusesBackReferencesNoGroupCountReaches) {
  const std::string longReference = "\\" + std::string(60, '3') + "b";
  for (const std::string& p : {longReference, std::string("(a)\\12345")}) {
    try {
      sorrel::CompiledRegex engine(p);
      ADD_FAILURE() << p << " compiled";
    } catch (const std::regex_error& e) {
      EXPECT_EQ(e.code(), std::regex_constants::error_backref) << p;
    }
  }
  sorrel::RegexMatch m;
  EXPECT_TRUE(sorrel::CompiledRegex("(a)\\1").search("xaa", 0, m));
  EXPECT_TRUE(sorrel::CompiledRegex("[\\d]333333").search("7333333", 0, m));
}

// The engine's matcher must agree with the default executor where the default survives, and
// survive a megabyte where the default would not.
TEST(PatternRegex, AgreesWithDefaultExecutorAndSurvivesLongSubjects) {
  const char* patterns[] = {"a+",       "(a|ab)(c|bcd)(d*)", "[0-9]+\\.[0-9]*", "^x.*y$",
                            "(\\w+)=(\\w*)", "a*?b",           "(?:ab)+",         "[^,]*"};
  const char* subjects[] = {"", "aaa", "abcd", "x1y", "key=value, k2=", "12.5 and 3.", "ababab,b"};
  for (const char* p : patterns) {
    std::regex slow(p);
    sorrel::CompiledRegex engine(p);
    for (const char* s : subjects) {
      std::cmatch a;
      sorrel::RegexMatch b;
      bool fa = std::regex_search(s, a, slow);
      bool fb = engine.search(s, 0, b);
      ASSERT_EQ(fa, fb) << p << " on " << s;
      if (!fa) continue;
      ASSERT_EQ(a.size(), b.size());
      for (std::size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(a[i].matched, b.matched(i)) << p << " on " << s << " group " << i;
        if (!a[i].matched) continue;
        EXPECT_EQ(static_cast<std::size_t>(a.position(i)), b.start(i)) << p << " on " << s << " group " << i;
        EXPECT_EQ(static_cast<std::size_t>(a.length(i)), b.length(i)) << p << " on " << s << " group " << i;
      }
    }
  }
  std::string big(1 << 20, 'a');
  sorrel::RegexMatch m;
  ASSERT_TRUE(sorrel::CompiledRegex("a+").search(big, 0, m));
  EXPECT_EQ(m.length(), big.size());
}

}  // namespace

namespace {

TEST(ReadWholeFile, ReadsRegularFilesWhole) {
  sorrel_test::ScratchDir scratch;
  std::string big(200000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + 3);
  struct Case {
    std::string name;
    std::string bytes;
  };
  const Case cases[] = {{"empty", ""}, {"one", "x"}, {"binary", std::string("a\0b\xff", 4)},
                        {"big", big}};
  for (const Case& c : cases) {
    std::string text = "stale";
    std::vector<std::uint8_t> bytes{1, 2};
    const std::string path = scratch.write(c.name, c.bytes);
    EXPECT_TRUE(sorrel::readWholeFile(path, text)) << c.name;
    EXPECT_EQ(text, c.bytes) << c.name;
    EXPECT_TRUE(sorrel::readWholeFile(path, bytes)) << c.name;
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.bytes) << c.name;
    EXPECT_TRUE(sorrel::isRegularFile(path)) << c.name;
  }
}

TEST(ReadWholeFile, ReadsFilesThatReportNoSize) {
  // /proc files report size 0 yet hold text; the reader goes on to the end.
  std::string text;
  ASSERT_TRUE(sorrel::readWholeFile("/proc/self/status", text));
  EXPECT_NE(text.find("Pid:"), std::string::npos);
}

TEST(ReadWholeFile, RefusesWhatIsNotAReadableRegularFile) {
  sorrel_test::ScratchDir scratch;
  for (const sorrel_test::BadPath& bad : sorrel_test::badPaths(scratch)) {
    std::string text = "stale";
    const sorrel::FileReadStatus status = sorrel::readWholeFile(bad.path, text);
    EXPECT_FALSE(status) << bad.what;
    EXPECT_TRUE(text.empty()) << bad.what;
    EXPECT_FALSE(sorrel::describeFileReadError(status).empty()) << bad.what;
  }
  std::string text;
  EXPECT_EQ(sorrel::readWholeFile(scratch.dir(), text).error, sorrel::FileReadError::Directory);
  EXPECT_EQ(sorrel::describeFileReadError(sorrel::readWholeFile(scratch.dir(), text)),
            "Is a directory");
  EXPECT_EQ(sorrel::readWholeFile("/dev/zero", text).error, sorrel::FileReadError::NotRegularFile);
  EXPECT_EQ(sorrel::readWholeFile("/proc/self/mem", text).error, sorrel::FileReadError::ReadFailed);
  EXPECT_EQ(sorrel::readWholeFile(scratch.file("missing"), text).error,
            sorrel::FileReadError::OpenFailed);
  EXPECT_EQ(sorrel::readWholeFile(static_cast<const char*>(nullptr), text).error,
            sorrel::FileReadError::OpenFailed);
  EXPECT_FALSE(sorrel::isRegularFile(scratch.dir()));
  EXPECT_FALSE(sorrel::isRegularFile("/dev/zero"));
  EXPECT_FALSE(sorrel::isRegularFile(scratch.file("missing")));
}

TEST(ReadWholeFile, RefusesFilesAboveTheLimitBeforeReading) {
  sorrel_test::ScratchDir scratch;
  const std::string path = scratch.write("ten", "0123456789");
  std::string text;
  EXPECT_TRUE(sorrel::readWholeFile(path, text, 10));
  EXPECT_EQ(sorrel::readWholeFile(path, text, 9).error, sorrel::FileReadError::TooLarge);
  EXPECT_TRUE(text.empty());
  // A file that reports no size is held to the limit while it is read.
  EXPECT_EQ(sorrel::readWholeFile("/proc/self/status", text, 8).error,
            sorrel::FileReadError::TooLarge);
}

// An unsized file longer than the limit is refused even when the limit is past the first read
// step: reading stops at the limit only after seeing there is more, never with the first bytes
// passed off as the whole file. /proc/self/smaps holds about a kilobyte per mapping; pages of
// alternating protection make a thousand mappings.
TEST(ReadWholeFile, RefusesUnsizedFilesLongerThanALargeLimit) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  constexpr std::size_t kPages = 2048;
  constexpr std::uint64_t kLimit = 100000;
  void* area = ::mmap(nullptr, kPages * page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  for (std::size_t i = 0; i < kPages; i += 2) {
    ASSERT_EQ(::mprotect(static_cast<char*>(area) + i * page, page, PROT_NONE), 0);
  }
  std::string whole;
  ASSERT_TRUE(sorrel::readWholeFile("/proc/self/smaps", whole));
  ASSERT_GT(whole.size(), 4 * kLimit);
  std::string text = "stale";
  EXPECT_EQ(sorrel::readWholeFile("/proc/self/smaps", text, kLimit).error,
            sorrel::FileReadError::TooLarge);
  EXPECT_TRUE(text.empty());
  std::vector<std::uint8_t> bytes{1};
  EXPECT_EQ(sorrel::readWholeFile("/proc/self/smaps", bytes, kLimit).error,
            sorrel::FileReadError::TooLarge);
  EXPECT_TRUE(bytes.empty());
  ::munmap(area, kPages * page);
}

TEST(WriteWholeFile, ReplacesRegularFilesAndLeavesNothingBeside) {
  sorrel_test::ScratchDir scratch;
  const std::string path = scratch.write("old", std::string(5000, 'o'));
  const std::string bytes("new\0bytes", 9);
  ASSERT_TRUE(sorrel::writeWholeFile(path, bytes.data(), bytes.size()));
  std::string back;
  ASSERT_TRUE(sorrel::readWholeFile(path, back));
  EXPECT_EQ(back, bytes);  // replaced, not written over the front of the old bytes
  ASSERT_TRUE(sorrel::writeWholeFile(scratch.file("empty"), nullptr, 0));
  ASSERT_TRUE(sorrel::readWholeFile(scratch.file("empty"), back));
  EXPECT_TRUE(back.empty());
  // Writers report a folder that takes no new file apart from a failed write.
  EXPECT_EQ(sorrel::writeWholeFileResult(scratch.file("no/such/folder/x"), "x", 1),
            sorrel::FileWriteResult::OpenFailed);
  EXPECT_FALSE(sorrel::writeWholeFile(static_cast<const char*>(nullptr), "x", 1));
  EXPECT_FALSE(sorrel::writeWholeFile(scratch.file("null-bytes"), nullptr, 4));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(scratch.dir())) {
    ++entries;
  }
  EXPECT_EQ(entries, 2u);  // "old" and "empty": no temporary left behind
}

TEST(WriteWholeFile, RefusesTargetsThatAreNotRegularFiles) {
  sorrel_test::ScratchDir scratch;
  const sorrel_test::BadWriteTargets targets(scratch);
  for (const sorrel_test::BadWriteTarget& target : targets.cases()) {
    EXPECT_EQ(sorrel::writeWholeFileResult(target.path, "abc", 3),
              sorrel::FileWriteResult::WriteFailed)
        << target.what;
    sorrel_test::BadWriteTargets::expectUnchanged(target);
  }
}

}  // namespace
