// The Lua subset's lexer, parser and resolver on any text.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "fuzz/fuzz_support.h"
#include "lua/internal/lexer.h"
#include "lua/internal/parser.h"
#include "lua/internal/resolver.h"

// Each stage takes the previous one's output, tokens to the parser and the chunk to the resolver;
// exceptions mark rejected input and are swallowed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    sorrel::lua::Lexer lexer(sorrel::fuzz::textOf(data, size), "fuzz");
    sorrel::lua::Parser parser(lexer.scanTokens(), "fuzz");
    sorrel::lua::Resolver resolver("fuzz");
    resolver.resolve(parser.parseChunk());
  } catch (const std::exception&) {
  }
  return 0;
}
