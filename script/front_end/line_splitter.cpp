// Statement splitting: comments, ";" separators, and statements continued over open brackets
// and strings.
#include <algorithm>

#include "script/front_end/line_preparation.h"
#include "script/front_end/tokens.h"
#include "script/sorrel_script.h"

namespace sorrel {
namespace {

// The pending statement's first reservation; most statements are short.
constexpr std::size_t kPendingStatementReserve = 256;

// Quote and bracket state; it lives across physical lines so statements can continue.
struct QuoteState {
  // escaped means the previous character inside the literal was a backslash, so this character
  // cannot close it.
  bool inString = false;
  bool escaped = false;
  char quote = '\0';
  // Depths clamp at zero, so a stray closer cannot cancel a later opener. For ")(", round ends at
  // 1, not 0.
  std::int32_t round = 0;
  std::int32_t square = 0;
  std::int32_t curly = 0;

  // True where a statement may end: at a ";" or at the end of a physical line.
  bool balanced() const { return !inString && round == 0 && square == 0 && curly == 0; }

  // Inside a literal only escapes and the matching quote count. Brackets there are ignored:
  // feeding 'a(b' leaves round at 0.
  void feed(char c) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == quote) {
        inString = false;
      }
      return;
    }
    switch (c) {
      case '"':
      case '\'':
        inString = true;
        quote = c;
        break;
      case '(':
        ++round;
        break;
      case ')':
        round = std::max(0, round - 1);
        break;
      case '[':
        ++square;
        break;
      case ']':
        square = std::max(0, square - 1);
        break;
      case '{':
        ++curly;
        break;
      case '}':
        curly = std::max(0, curly - 1);
        break;
      default:
        break;
    }
  }
};

}  // namespace

// Trims only spaces and tabs, so a "\r" left by a CRLF line ending stays part of the text. For
// example, " \tx \r" gives "x \r".
std::string_view trimView(std::string_view text) {
  std::size_t b = 0;
  std::size_t e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
  return text.substr(b, e - b);
}

// Uses the same quote and escape rules as QuoteState, but starts outside any string on each call.
// A literal opened on an earlier line is therefore unknown to it.
std::size_t findInlineCommentStart(std::string_view line) {
  bool inString = false;
  bool escaped = false;
  char quote = '\0';
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == quote) {
        inString = false;
      }
      continue;
    }
    if (c == '"' || c == '\'') {
      inString = true;
      quote = c;
    } else if (c == '@' && i + 1 < line.size() && line[i + 1] == '@') {
      return i;
    }
  }
  return std::string_view::npos;
}

// A statement continued over several physical lines gives one entry, at the index of its first
// line. A blank or comment-only line with nothing pending gives an empty entry. The reserve of
// newline count + 1 is the most entries a text can give without ";" separators.
std::vector<ParsedScriptLine> splitStatements(const std::string& source) {
  std::vector<ParsedScriptLine> result;
  result.reserve(static_cast<std::size_t>(std::count(source.begin(), source.end(), '\n')) + 1);

  std::string pending;
  pending.reserve(std::min(source.size(), kPendingStatementReserve));
  std::size_t pendingLine = 0;
  QuoteState state;

  // Pieces of one statement are joined with a single space. pendingLine is taken only from the
  // first non-empty piece, so the statement reports the line where it starts.
  auto appendSegment = [&](std::string_view segment, std::size_t lineIndex) {
    const std::string_view trimmed = trimView(segment);
    if (trimmed.empty()) return;
    if (pending.empty()) {
      pendingLine = lineIndex;
    } else {
      pending += ' ';
    }
    pending.append(trimmed);
  };
  auto emit = [&]() {
    ParsedScriptLine line;
    line.text = pending;
    line.line = pendingLine;
    result.push_back(std::move(line));
    pending.clear();
  };
  auto emitEmpty = [&](std::size_t lineIndex) {
    ParsedScriptLine line;
    line.line = lineIndex;
    result.push_back(std::move(line));
  };

  std::size_t counter = 0;
  std::size_t lineStart = 0;
  while (lineStart < source.size()) {
    std::size_t lineEnd = source.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = source.size();
    const std::string_view physical(source.data() + lineStart, lineEnd - lineStart);
    // On the last line without a newline, lineEnd is size(), so lineStart passes the end and the
    // loop stops. A trailing "\n" therefore adds no extra empty entry.
    lineStart = lineEnd + 1;
    ++counter;
    const std::size_t lineIndex = counter - 1;

    // An empty line in the middle of a continued statement adds nothing and makes no entry.
    if (pending.empty() && physical.empty()) {
      emitEmpty(lineIndex);
      continue;
    }

    std::size_t segmentStart = 0;
    std::size_t codeEnd = physical.size();
    for (std::size_t i = 0; i < physical.size(); ++i) {
      const char c = physical[i];
      // state.inString carries over from earlier lines, so "@@" inside a string that spans lines
      // is kept as text, not taken as a comment.
      if (!state.inString && c == '@' && i + 1 < physical.size() && physical[i + 1] == '@') {
        codeEnd = i;
        break;
      }
      // A ";" splits only at bracket depth zero outside strings. "f(a; b)" stays one statement.
      // The ";" itself is never fed to state.
      if (state.balanced() && c == ';') {
        appendSegment(physical.substr(segmentStart, i - segmentStart), lineIndex);
        if (!pending.empty()) emit();
        segmentStart = i + 1;
        continue;
      }
      state.feed(c);
    }

    // A line whose code is all comment (codeEnd 0) and that continues nothing is recorded as an
    // empty entry.
    if (pending.empty() && codeEnd == 0) {
      emitEmpty(lineIndex);
      continue;
    }
    if (segmentStart < codeEnd) {
      appendSegment(physical.substr(segmentStart, codeEnd - segmentStart), lineIndex);
    }
    // While a bracket or string is open, the statement waits for the next line. "x = f(1," then
    // "2)" becomes "x = f(1, 2)" at the first line's index.
    if (!pending.empty() && state.balanced()) emit();
  }
  // A statement still open at the end of the text (an unclosed bracket or quote) is emitted as it
  // stands.
  if (!pending.empty()) emit();
  return result;
}

// ---- Interpreter member -----------------------------------------------------------------------

std::vector<ParsedScriptLine> SorrelScript::parseLines(const std::string& source,
                                                       OneShotLines oneShot) {
  std::vector<ParsedScriptLine> lines = splitStatements(source);
  // Keep tokenises every line first and then prepares them all together.
  if (oneShot == OneShotLines::Keep) {
    for (ParsedScriptLine& line : lines) {
      if (!line.text.empty()) fillLineTokens(line);
    }
    prepareParsedLines(lines);
    return lines;
  }
  // Each line is prepared as soon as it is cut, and a one-shot line's records go at once, so a
  // long text never holds them all.
  TopLevelLines topLevel;
  for (ParsedScriptLine& line : lines) {
    if (!line.text.empty()) fillLineTokens(line);
    prepareParsedLine(line);
    // topLevel.outside comes first in the test so it sees every line's kind in order; its block
    // tracking depends on that. Only plain statements outside every block drop their records.
    // Block headers and lines inside a block keep theirs.
    if (topLevel.outside(line.kind) && line.kind == ParsedLineKind::Statement &&
        !line.tokens.empty()) {
      dropLineRecords(line);
    }
  }
  // Linking runs after the loop, once every line's kind is known.
  linkParsedLines(lines);
  return lines;
}

}  // namespace sorrel
