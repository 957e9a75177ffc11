#pragma once
// What every fuzz target shares: quiet standard output (scripts print) and the cap on how much
// source a run target takes, so a run stays short enough for the fuzzer's time-out.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include <unistd.h>

namespace sorrel::fuzz {

// Run targets execute what they read; longer texts mostly add loops, not new paths.
constexpr std::size_t kMaxRunSourceBytes = 512;

inline void silenceStandardOutput() {
  static const bool done = [] {
    return std::freopen("/dev/null", "w", stdout) != nullptr;
  }();
  (void)done;
}

inline std::string textOf(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// A run target skips sources that can loop without end: a loop that runs until the time-out is
// not a finding. Recursion needs no filter, the native-stack guard ends it. Whole words only, so
// "format" or "until_x" still run.
inline bool mayLoopForever(std::string_view source) {
  auto isWordByte = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  for (std::string_view word : {"while", "repeat", "until", "for", "goto", "loop"}) {
    for (std::size_t at = source.find(word); at != std::string_view::npos;
         at = source.find(word, at + 1)) {
      const bool startsWord = at == 0 || !isWordByte(source[at - 1]);
      const std::size_t end = at + word.size();
      const bool endsWord = end == source.size() || !isWordByte(source[end]);
      if (startsWord && endsWord) return true;
    }
  }
  return false;
}

// Loaders that take only a path read the input from this process's own scratch file.
inline std::string writeScratchFile(const std::uint8_t* data, std::size_t size, const char* suffix) {
  const std::string path = "/tmp/sorrel-fuzz-" + std::to_string(::getpid()) + suffix;
  if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
    if (size != 0) std::fwrite(data, 1, size, file);
    std::fclose(file);
  }
  return path;
}

}  // namespace sorrel::fuzz
