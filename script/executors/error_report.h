#pragma once
// The one rule every catcher of the interpreter follows, so a report is never wrapped twice.

#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "script/sorrel_script.h"

namespace sorrel {

// The text every report begins with.
inline constexpr std::string_view kScriptErrorPrefix = "SorrelScript error:";

// Call from inside a catch handler of `caught`: a finished report (a ScriptReport, or any error
// whose text begins with the report prefix) is rethrown unchanged; any other error becomes a
// report pointing at the interpreter's errorToken, else at `fallbackToken`.
[[noreturn]] void rethrowAsScriptReport(SorrelScript& script, const std::exception& caught,
                                        std::string_view fallbackToken,
                                        const std::vector<std::string>& tokens, std::size_t index);

}  // namespace sorrel
