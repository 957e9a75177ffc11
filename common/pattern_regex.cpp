// ECMAScript expressions checked by the standard library and matched by PCRE2 with the standard
// library's meanings.
#include "common/pattern_regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <string>

namespace sorrel {
namespace {

// Interpreter frames start small and grow on the heap; PCRE2 counts this limit in KiB.
constexpr std::size_t kHeapLimitKiB = kMaxRegexBacktrackBytes / 1024;
// The JIT stack starts at one page group and grows up to the backtrack limit on demand.
constexpr std::size_t kJitStackStartBytes = 32 * 1024;
// Brackets wrapped in (?-i:...) and repetitions wrapped in (?:...) nest deeper than the groups the
// checking compiler accepted; PCRE2's own default of 250 would refuse some of those.
constexpr std::uint32_t kParensNestLimit = 4 * kMaxRegexGroupDepth + 64;

// The JIT stack is per thread: PCRE2 must never share one between concurrent matches.
pcre2_jit_stack* threadJitStack(void*) {
  struct Holder {
    pcre2_jit_stack* stack = pcre2_jit_stack_create(kJitStackStartBytes, kMaxRegexBacktrackBytes, nullptr);
    ~Holder() { pcre2_jit_stack_free(stack); }
  };
  thread_local Holder holder;
  return holder.stack;
}

pcre2_match_context* matchContext() {
  static pcre2_match_context* context = [] {
    pcre2_match_context* c = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(c, kMaxRegexMatchSteps);
    pcre2_set_depth_limit(c, kMaxRegexMatchSteps);
    pcre2_set_heap_limit(c, static_cast<std::uint32_t>(kHeapLimitKiB));
    pcre2_jit_stack_assign(c, threadJitStack, nullptr);
    return c;
  }();
  return context;
}

// Match data big enough for `groups`, reused by every search of the thread.
pcre2_match_data* threadMatchData(std::size_t groups) {
  struct Holder {
    pcre2_match_data* data = nullptr;
    std::size_t groups = 0;
    ~Holder() { pcre2_match_data_free(data); }
  };
  thread_local Holder holder;
  if (holder.groups < groups) {
    pcre2_match_data_free(holder.data);
    holder.data = pcre2_match_data_create(static_cast<std::uint32_t>(groups), nullptr);
    holder.groups = groups;
  }
  return holder.data;
}

void appendHexByte(std::string& out, unsigned char c) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x{";
  out += kDigits[c >> 4];
  out += kDigits[c & 15];
  out += '}';
}

void appendLiteral(std::string& out, unsigned char c) {
  const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (alnum) {
    out += static_cast<char>(c);
  } else {
    appendHexByte(out, c);
  }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Rewrites an expression the checking compiler accepted, token by token as its scanner reads
// them. Whatever could mean something else to PCRE2 is written out: literals as hex bytes, every
// bracket and class escape as the exact byte set the standard library gives it (found by asking
// the standard library byte by byte), back-references as \g{n}, and a repetition of a repetition
// as a repetition of a group.
class Transcoder {
 public:
  Transcoder(const std::string& in, bool icase) : in_(in), icase_(icase) {}

  std::string run() {
    out_.reserve(in_.size() * 2);
    while (i_ < in_.size()) step();
    return out_;
  }

 private:
  void step() {
    const char c = in_[i_++];
    switch (c) {
      case '\\':
        escape();
        return;
      case '(': {
        groupStarts_.push_back(out_.size());
        out_ += '(';
        if (i_ < in_.size() && in_[i_] == '?') {
          out_ += in_.substr(i_, 2);  // ?: ?= ?!
          i_ += 2;
        }
        lastWasQuantifier_ = false;
        return;
      }
      case ')':
        atomStart_ = groupStarts_.empty() ? 0 : groupStarts_.back();
        if (!groupStarts_.empty()) groupStarts_.pop_back();
        out_ += ')';
        lastWasQuantifier_ = false;
        return;
      case '*': case '+': case '?':
        quantifier(std::string(1, c));
        return;
      case '{': {
        const std::size_t open = i_ - 1;
        i_ = in_.find('}', i_) + 1;
        quantifier(in_.substr(open, i_ - open));
        return;
      }
      case '[':
        bracket();
        return;
      case '.':
        // Spelled out: PCRE2's own '.' follows a newline convention, and every convention that
        // stops it at '\r' also changes where a search may start after "\r\n".
        atomStart_ = out_.size();
        out_ += "[^\\x{0a}\\x{0d}]";
        lastWasQuantifier_ = false;
        return;
      case '|': case '^': case '$':
        atomStart_ = out_.size();
        out_ += c;
        lastWasQuantifier_ = false;
        return;
      default:
        atomStart_ = out_.size();
        appendLiteral(out_, static_cast<unsigned char>(c));
        lastWasQuantifier_ = false;
        return;
    }
  }

  void quantifier(std::string q) {
    if (i_ < in_.size() && in_[i_] == '?') {
      q += '?';
      ++i_;
    }
    if (lastWasQuantifier_) {
      out_.insert(atomStart_, "(?:");
      out_ += ')';
    }
    out_ += q;
    lastWasQuantifier_ = true;
  }

  void escape() {
    const char e = in_[i_++];
    atomStart_ = out_.size();
    lastWasQuantifier_ = false;
    switch (e) {
      case 'b': out_ += "\\b"; return;
      case 'B': out_ += "\\B"; return;
      case '0': appendHexByte(out_, 0); return;
      case 'f': appendHexByte(out_, '\f'); return;
      case 'n': appendHexByte(out_, '\n'); return;
      case 'r': appendHexByte(out_, '\r'); return;
      case 't': appendHexByte(out_, '\t'); return;
      case 'v': appendHexByte(out_, '\v'); return;
      case 'd': case 'D': case 's': case 'S': case 'w': case 'W':
        byteSet(std::string{'\\', e});
        return;
      case 'c':
        // The standard library reads \cX as X itself.
        appendLiteral(out_, static_cast<unsigned char>(in_[i_++]));
        return;
      case 'x': case 'u': {
        const std::size_t n = e == 'x' ? 2 : 4;
        const unsigned long value = std::stoul(in_.substr(i_, n), nullptr, 16);
        i_ += n;
        appendLiteral(out_, static_cast<unsigned char>(value & 0xff));
        return;
      }
      default:
        break;
    }
    if (isDigit(e)) {
      std::size_t j = i_;
      while (j < in_.size() && isDigit(in_[j])) ++j;
      out_ += "\\g{" + in_.substr(i_ - 1, j - i_ + 1) + "}";
      i_ = j;
      return;
    }
    appendLiteral(out_, static_cast<unsigned char>(e));
  }

  // Finds the end of the bracket opened just before i_ as the standard scanner reads it.
  void bracket() {
    const std::size_t open = i_ - 1;
    if (i_ < in_.size() && in_[i_] == '^') ++i_;
    while (i_ < in_.size()) {
      const char c = in_[i_++];
      if (c == ']') break;
      if (c == '[' && i_ < in_.size() && (in_[i_] == '.' || in_[i_] == ':' || in_[i_] == '=')) {
        const char kind = in_[i_++];
        const std::size_t close = in_.find(kind, i_);
        i_ = close + 2;
      } else if (c == '\\') {
        const char e = in_[i_++];
        if (e == 'c') {
          ++i_;
        } else if (e == 'x' || e == 'u') {
          i_ += e == 'x' ? 2 : 4;
        } else if (isDigit(e) && e != '0') {
          while (i_ < in_.size() && isDigit(in_[i_])) ++i_;
        }
      }
    }
    atomStart_ = out_.size();
    lastWasQuantifier_ = false;
    byteSet(in_.substr(open, i_ - open));
  }

  // Writes the bytes the standard library matches with `expression` (one bracket or class) as
  // one case-exact PCRE2 class.
  void byteSet(const std::string& expression) {
    const auto flags = std::regex_constants::ECMAScript |
                       (icase_ ? std::regex_constants::icase : std::regex_constants::syntax_option_type{});
    const std::regex single(expression, flags);
    std::array<bool, 256> member{};
    bool any = false;
    char text[1];
    for (int b = 0; b < 256; ++b) {
      text[0] = static_cast<char>(b);
      member[static_cast<std::size_t>(b)] = std::regex_match(text, text + 1, single);
      any = any || member[static_cast<std::size_t>(b)];
    }
    if (!any) {
      out_ += "(?!)";
      return;
    }
    out_ += icase_ ? "(?-i:[" : "[";
    for (int b = 0; b < 256;) {
      if (!member[static_cast<std::size_t>(b)]) {
        ++b;
        continue;
      }
      int last = b;
      while (last + 1 < 256 && member[static_cast<std::size_t>(last + 1)]) ++last;
      appendHexByte(out_, static_cast<unsigned char>(b));
      if (last > b) {
        out_ += '-';
        appendHexByte(out_, static_cast<unsigned char>(last));
      }
      b = last + 1;
    }
    out_ += icase_ ? "])" : "]";
  }

  const std::string& in_;
  bool icase_;
  std::size_t i_ = 0;
  std::string out_;
  std::vector<std::size_t> groupStarts_;
  // Where in the output the item a following repetition applies to begins.
  std::size_t atomStart_ = 0;
  bool lastWasQuantifier_ = false;
};

}  // namespace

struct CompiledRegex::Code {
  pcre2_code* code = nullptr;
  ~Code() { pcre2_code_free(code); }
};

namespace {

enum class RegexPatternVerdict { Fits, TooComplex, BackReferenceTooLong };

// One pass over the pattern for everything the checking compiler cannot take safely.
RegexPatternVerdict scanRegexPattern(const std::string& pattern) {
  if (pattern.size() > kMaxRegexPatternBytes) return RegexPatternVerdict::TooComplex;
  std::size_t depth = 0;
  bool inClass = false;
  bool backReferenceTooLong = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\') {
      // A back-reference longer than any group count the pattern can have; that compiler would
      // read it into an overflowing number.
      std::size_t digits = 0;
      while (i + 1 + digits < pattern.size() && isDigit(pattern[i + 1 + digits])) ++digits;
      if (!inClass && digits > kMaxRegexBackReferenceDigits && pattern[i + 1] != '0') {
        backReferenceTooLong = true;
      }
      ++i;
      continue;
    }
    if (inClass) {
      if (c == ']') inClass = false;
      continue;
    }
    if (c == '[') {
      inClass = true;
    } else if (c == '(') {
      if (++depth > kMaxRegexGroupDepth) return RegexPatternVerdict::TooComplex;
    } else if (c == ')') {
      if (depth > 0) --depth;
    } else if (c == '{') {
      // Every run of digits inside braces is a count (or literal text, harmless to bound too).
      long count = 0;
      for (std::size_t j = i + 1; j < pattern.size() && pattern[j] != '}'; ++j) {
        const char d = pattern[j];
        if (isDigit(d)) {
          count = count * 10 + (d - '0');
          if (count > kMaxRegexRepeatCount) return RegexPatternVerdict::TooComplex;
        } else {
          count = 0;
        }
      }
    }
  }
  return backReferenceTooLong ? RegexPatternVerdict::BackReferenceTooLong : RegexPatternVerdict::Fits;
}

}  // namespace

std::string regexTooComplexText() {
  return "pattern is too complex: at most " + std::to_string(kMaxRegexPatternBytes) + " bytes once translated, " +
         std::to_string(kMaxRegexGroupDepth) + " nested groups and counts up to " +
         std::to_string(kMaxRegexRepeatCount);
}

bool regexPatternIsBounded(const std::string& pattern) {
  return scanRegexPattern(pattern) != RegexPatternVerdict::TooComplex;
}

std::string transcodeEcmaScriptRegex(const std::string& ecmaScript, bool icase) {
  return Transcoder(ecmaScript, icase).run();
}

CompiledRegex::CompiledRegex(const std::string& ecmaScript, bool icase) : code_(std::make_unique<Code>()) {
  switch (scanRegexPattern(ecmaScript)) {
    case RegexPatternVerdict::TooComplex:
      throw std::regex_error(std::regex_constants::error_complexity);
    case RegexPatternVerdict::BackReferenceTooLong:
      throw std::regex_error(std::regex_constants::error_backref);
    case RegexPatternVerdict::Fits:
      break;
  }
  const auto flags = std::regex_constants::ECMAScript |
                     (icase ? std::regex_constants::icase : std::regex_constants::syntax_option_type{});
  // Malformed expressions fail here, with the standard library's own error.
  { const std::regex check(ecmaScript, flags); }
  const std::string pcre = transcodeEcmaScriptRegex(ecmaScript, icase);

  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  pcre2_set_parens_nest_limit(context, kParensNestLimit);
  const std::uint32_t options = PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_UTF |
                                PCRE2_NEVER_UCP | PCRE2_NEVER_BACKSLASH_C |
                                (icase ? PCRE2_CASELESS : 0u);
  int error = 0;
  PCRE2_SIZE offset = 0;
  code_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pcre.data()), pcre.size(), options, &error,
                              &offset, context);
  pcre2_compile_context_free(context);
  // Only sizes the checking compiler let through can fail here.
  if (!code_->code) throw std::regex_error(std::regex_constants::error_complexity);
  // Without the JIT (an unsupported machine) the interpreter gives the same results, slower.
  pcre2_jit_compile(code_->code, PCRE2_JIT_COMPLETE);
  std::uint32_t captures = 0;
  pcre2_pattern_info(code_->code, PCRE2_INFO_CAPTURECOUNT, &captures);
  groups_ = captures + 1;
}

CompiledRegex::~CompiledRegex() = default;
CompiledRegex::CompiledRegex(CompiledRegex&&) noexcept = default;
CompiledRegex& CompiledRegex::operator=(CompiledRegex&&) noexcept = default;

bool CompiledRegex::search(std::string_view subject, std::size_t from, RegexMatch& out,
                           bool notEmptyAt) const {
  if (from > subject.size()) return false;
  pcre2_match_data* data = threadMatchData(groups_);
  const std::uint32_t options = notEmptyAt ? (PCRE2_ANCHORED | PCRE2_NOTEMPTY_ATSTART) : 0u;
  const int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                             from, options, data, matchContext());
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  if (rc < 0) {
    throw RegexWorkLimitError("pattern match gave up: more than " + std::to_string(kMaxRegexMatchSteps) +
                              " backtracking steps or " +
                              std::to_string(kMaxRegexBacktrackBytes >> 20) +
                              " MB of backtracking state");
  }
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  out.bounds.resize(2 * groups_);
  for (std::size_t g = 0; g < 2 * groups_; ++g) {
    // Groups past the highest that took part are not written by the match.
    const bool written = g < 2 * static_cast<std::size_t>(rc);
    out.bounds[g] = written && ovector[g] != PCRE2_UNSET ? ovector[g] : RegexMatch::kUnset;
  }
  return true;
}

}  // namespace sorrel
