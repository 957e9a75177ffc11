/*
 * Turns the fixture manifest into test cases and reads files for the tests. Each manifest line is
 * split on whitespace into kind, input name, an optional expected name, and an optional width and
 * height. Names become full paths under the fixture folder.
 */
#include "fixture_manifest.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace image_test {

std::string fixture_path(const std::string& name) { return std::string(SORREL_IMAGE_FIXTURES) + "/" + name; }
std::string temp_path(const std::string& name) { return std::string(SORREL_TEST_TMP) + "/" + name; }

std::vector<std::uint8_t> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A path that cannot be opened yields an empty vector, since the unopened stream gives no bytes.
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<FixtureCase> fixture_cases(const std::string& kind) {
  std::vector<FixtureCase> cases;
  std::ifstream in(fixture_path("manifest.txt"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    FixtureCase c;
    fields >> c.kind >> c.input;
    if (c.kind != kind) continue;
    c.input = fixture_path(c.input);
    // Failing cases list no expected name, so expected stays empty and width and height stay 0.
    if (fields >> c.expected) c.expected = fixture_path(c.expected);
    fields >> c.width >> c.height;
    cases.push_back(c);
  }
  return cases;
}

}  // namespace image_test
