#include "common/number_text.h"

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <system_error>

namespace sorrel {
namespace {

// Large enough for any double in fixed notation with the decimals the engine asks for.
constexpr std::size_t kNumberTextBuffer = 512;

locale_t cLocale() noexcept {
  // Built once, thread-safely; never freed, it lives as long as the process.
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

}  // namespace

std::string formatFixed(double value, int decimals) {
  char buf[kNumberTextBuffer];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (r.ec != std::errc{}) return "inf";
  return std::string(buf, r.ptr);
}

std::string formatGeneral(double value, int precision) {
  char buf[kNumberTextBuffer];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, precision);
  if (r.ec != std::errc{}) return "inf";
  return std::string(buf, r.ptr);
}

std::string formatInteger(long long value) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

double strtodC(const char* text, char** end) noexcept { return strtod_l(text, end, cLocale()); }

float strtofC(const char* text, char** end) noexcept { return strtof_l(text, end, cLocale()); }

}  // namespace sorrel
