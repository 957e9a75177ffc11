/*
 * Tests the bytecode bundle format. makeBytecodeBundle is checked against exact byte layouts, and
 * unpackBytecodeBundle is checked for a round trip and for the message of each malformed input.
 * readFileBytes and writeFileBytes are checked for round trips and open or write failures. fromHex
 * and unpackError turn hex cases into bytes and into the thrown message.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "lua/internal/bundle.h"

using namespace sorrel::lua;

namespace {

// Layouts written with Python's struct module: b'SLBC' + pack('<I', 1) + pack('<I', len) + bytes...
std::vector<std::uint8_t> fromHex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  // Two digits are read per byte, and an odd final digit is skipped because the loop needs both
  // characters of a pair.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::string unpackError(std::vector<std::uint8_t> bytes) {
  try {
    unpackBytecodeBundle(LuaBytecode{std::move(bytes)});
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  // Returning a marker instead of an empty string makes a missing error show up readably in
  // EXPECT_EQ output.
  return "(no error)";
}

std::string tempPath(const char* name) {
  return (std::filesystem::temp_directory_path() / name).string();
}

}  // namespace

TEST(LuaBundle, LayoutIsByteExact) {
  EXPECT_EQ(makeBytecodeBundle("main", "return 1").bytes,
            fromHex("534c424301000000040000006d61696e0800000072657475726e2031"));
  // Empty name and source give 16 bytes: the four-byte tag, the version and two zero lengths.
  EXPECT_EQ(makeBytecodeBundle("", "").bytes, fromHex("534c4243010000000000000000000000"));
  auto [name, source] = unpackBytecodeBundle(makeBytecodeBundle("main", "return 1"));
  EXPECT_EQ(name, "main");
  EXPECT_EQ(source, "return 1");
  // The source holds an embedded NUL, so the lengths must come from the prefixes and not from
  // string terminators.
  auto trailing = makeBytecodeBundle("n", std::string("a\0b", 3));
  // One extra byte after the last string must be ignored, not rejected.
  trailing.bytes.push_back(0xff);
  auto [n2, s2] = unpackBytecodeBundle(trailing);
  EXPECT_EQ(n2, "n");
  EXPECT_EQ(s2, std::string("a\0b", 3));
}

TEST(LuaBundle, MalformedBundlesFailWithTheirMessages) {
  struct Case {
    std::string hex;
    std::string expected;
  };
  const Case cases[] = {
      {"534c4243010000", "bytecode file is too small"},
      {"", "bytecode file is too small"},
      {"534c424301000000", "bytecode is truncated"},
      {"534c42430100000000000000", "bytecode is truncated"},
      {"534c424301000000ffffffff", "bytecode string exceeds file size"},
      {"534c42430200000000000000000000000", "unsupported SorrelLua bytecode version"},
      {"584c424302000000", "invalid SorrelLua bytecode header"},
      {"534c424301000000020000006d61", "bytecode is truncated"},
      {"534c4243010000000200000061", "bytecode string exceeds file size"},
  };
  for (const Case& c : cases) EXPECT_EQ(unpackError(fromHex(c.hex)), c.expected) << c.hex;
}

TEST(LuaBundle, FilesRoundTripAndReportFailures) {
  std::string path = tempPath("sorrel_lua_bundle_test.slbc");
  auto bytes = makeBytecodeBundle("c", "x = 1").bytes;
  writeFileBytes(path, bytes);
  EXPECT_EQ(readFileBytes(path), bytes);
  // Writing an empty vector truncates the file, so reading it back gives zero bytes and the
  // too-small error.
  writeFileBytes(path, {});
  EXPECT_TRUE(readFileBytes(path).empty());
  EXPECT_EQ(unpackError(readFileBytes(path)), "bytecode file is too small");
  std::remove(path.c_str());

  try {
    readFileBytes("/no/such/dir/file.slbc");
    // Reached only if the call returns without throwing.
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "failed to open file: /no/such/dir/file.slbc");
  }
  try {
    writeFileBytes("/no/such/dir/file.slbc", bytes);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "failed to open file for writing: /no/such/dir/file.slbc");
  }
  // A full device: the bytes stay buffered until the flush, which must be reported.
  if (std::filesystem::exists("/dev/full")) {
    try {
      writeFileBytes("/dev/full", bytes);
      FAIL();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "failed to write file: /dev/full");
    }
  }
}
