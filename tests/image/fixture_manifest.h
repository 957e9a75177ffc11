#pragma once
// Reads the fixture manifest written by make_fixtures.py, and small file helpers for the tests.

#include <cstdint>
#include <string>
#include <vector>

namespace image_test {

struct FixtureCase {
  std::string kind;   // inflate-ok, inflate-bad, png-ok, png-bad
  std::string input;  // full path
  std::string expected;  // full path of the expected bytes, empty for failing cases
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

std::vector<FixtureCase> fixture_cases(const std::string& kind);
std::vector<std::uint8_t> file_bytes(const std::string& path);
std::string fixture_path(const std::string& name);
std::string temp_path(const std::string& name);

}  // namespace image_test
