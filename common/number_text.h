#pragma once
// Number text that does not depend on the process locale: Qt sets the locale from the environment
// once the window exists, and a comma decimal separator must never reach script output or parsing.

#include <string>
#include <string_view>

namespace sorrel {

// printf("%.*f", decimals, value) as in the C locale.
std::string formatFixed(double value, int decimals);
// printf("%.*g", precision, value) as in the C locale.
std::string formatGeneral(double value, int precision);
// Decimal text of an integer.
std::string formatInteger(long long value);

// strtod/strtof as in the C locale: same accepted forms (leading blanks, sign, hex, inf, nan),
// `end` receives the first unconsumed character.
double strtodC(const char* text, char** end) noexcept;
float strtofC(const char* text, char** end) noexcept;

}  // namespace sorrel
