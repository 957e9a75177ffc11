// Decoding 2048 x 2048 BMP and TGA files against ImageMagick's convert to raw RGBA on the same files,
// as a ratio of the best of three runs each.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/image.h"

namespace {

// Best of this many runs per side, so one disturbed run on a shared machine does not decide.
constexpr int kRuns = 3;

template <typename Work>
double best_seconds(Work work) {
  double best = 1e30;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!work()) return -1.0;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (took.count() < best) best = took.count();
  }
  return best;
}

}  // namespace

int main() {
  const std::string prefix = SORREL_BENCH_FORMATS;
  std::ifstream in(prefix + ".rgba", std::ios::binary);
  const std::vector<std::uint8_t> source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int status = 0;
  // "memory ms" is the decode alone from bytes already read: on a machine where fresh pages are dear,
  // the whole load is mostly the file's bytes and the pixels arriving in new memory.
  std::printf("%-10s %12s %12s %12s %8s\n", "file", "memory ms", "engine ms", "convert ms", "ratio");
  for (const char* suffix : {"_24.bmp", "_32.bmp", "_raw.tga", "_rle.tga"}) {
    const std::string path = prefix + suffix;
    sd::png::Image image;
    // The whole load, file read included, as convert reads the file too.
    const double ours = best_seconds([&] { return sd::png::load_file(path.c_str(), image); });
    std::vector<std::uint8_t> expected = source;
    if (std::string(suffix) == "_24.bmp") {
      for (std::size_t i = 3; i < expected.size(); i += 4) expected[i] = 255;
    }
    if (ours < 0 || image.rgba != expected) {
      std::printf("%-10s decode failed or differs from the source\n", suffix);
      status = 1;
      continue;
    }
    std::ifstream file(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const double decode = best_seconds([&] { return sd::png::load_memory(bytes.data(), bytes.size(), image); });
    const std::string command = std::string(SORREL_CONVERT) + " '" + path + "' -depth 8 rgba:/dev/null";
    const double theirs = best_seconds([&] { return std::system(command.c_str()) == 0; });
    std::printf("%-10s %12.2f %12.2f %12.2f %8.3f\n", suffix, decode * 1e3, ours * 1e3, theirs * 1e3, ours / theirs);
  }
  return status;
}
