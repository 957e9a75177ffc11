/*
 * Write and read whole files in binary mode for the AI tests.
 */
#pragma once
// Scratch files for the AI tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include "tests/common/scratch_dir.h"

namespace ai_test {

using sorrel_test::ScratchDir;

inline void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  // ASSERT_TRUE returns from this helper only; the calling test keeps running with the failure
  // recorded.
  ASSERT_TRUE(out.good()) << path;
}

inline std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace ai_test
