// Finding the start script from the program's own path, and the statement that runs it.
#include "common/file_reading.h"
#include "engine/natives.h"

namespace sorrel {

std::string runtimeDirectory(int argc, const char* const* argv) {
  if (argc < 1 || argv == nullptr || argv[0] == nullptr) return "./";
  const std::string self = argv[0];
  const std::size_t slash = self.rfind('/');
  if (slash == std::string::npos) return "./";
  return self.substr(0, slash + 1);
}

std::string chooseStartScript(const std::string& runtimeDir) {
  const std::string candidates[] = {
      runtimeDir + "../Resources/lua.ss",
      std::string("SorrelDawn") + ".app/Contents/Resources/lua.ss",
  };
  for (const std::string& candidate : candidates) {
    if (isRegularFile(candidate)) return candidate;
  }
  return "lua.ss";
}

std::string escapeForSingleQuotes(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (const char c : text) {
    switch (c) {
      case '\\':
      case '\'':
        out += '\\';
        out += c;
        break;
      // A raw line break would end the statement in the middle of the string.
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
        break;
    }
  }
  return out;
}

std::string startScriptStatement(const std::string& scriptPath) {
  return "runFile('" + escapeForSingleQuotes(scriptPath) + "')";
}

}  // namespace sorrel
