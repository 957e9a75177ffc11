// Type 1 fonts: file sections, eexec and charstring decryption, the clear and private parts, and
// the charstring interpreter for straight-line glyphs.
#include "font/internal/type1_backend.h"

#include <cmath>
#include <exception>
#include <new>

#include "common/saturating.h"

namespace sd::font {

namespace {

// Segmented files are a run of headers, each the marker byte, a type byte and a 32-bit
// little-endian length (six bytes in all), followed by that many body bytes; type 3 ends the run.
constexpr std::uint8_t kSegmentMarker = 0x80;
constexpr std::size_t kSegmentHeaderBytes = 6;
constexpr std::uint8_t kSegmentClear = 1;
constexpr std::uint8_t kSegmentEncrypted = 2;
constexpr std::uint8_t kSegmentEnd = 3;
// The format's two encryption keys and its multiplier and increment.
constexpr std::uint16_t kEexecKey = 55665;
constexpr std::uint16_t kCharstringKey = 4330;
constexpr std::uint32_t kCipherMultiplier = 52845;
constexpr std::uint32_t kCipherIncrement = 22719;
// Random bytes that open the decrypted private part.
constexpr std::size_t kEexecPrefixBytes = 4;
// Subroutine indices are 16-bit in every producer; a larger index in a file is noise, and growing
// the list to it would let one number claim gigabytes.
constexpr std::size_t kMaxSubroutines = 65536;
// Subroutine calls nest this deep at most; deeper means a loop.
constexpr int kMaxCallDepth = 16;
// Charstring bytes: 12 escapes a second operator byte, 0 to 31 are operators, the rest numbers.
constexpr std::uint8_t kEscape = 12;
constexpr std::uint8_t kFirstNumberByte = 32;
// Number encodings: one byte up to 246 (value - 139), two bytes up to 254 (+-108 to +-1131),
// and 255 followed by a 32-bit integer.
constexpr std::uint8_t kLastOneByteNumber = 246;
// Two-byte numbers: 247 to 250 are positive and 251 to 254 negative; for example 247 0 reads as
// 108 and 250 255 as 3 * 256 + 255 + 108 = 1131.
constexpr std::uint8_t kLastPositiveTwoByte = 250;
constexpr std::uint8_t kLastTwoByteNumber = 254;
constexpr int kOneByteBias = 139;
constexpr int kTwoByteBias = 108;
constexpr std::uint8_t kFirstPositiveTwoByte = 247;
constexpr std::uint8_t kFirstNegativeTwoByte = 251;

// Fallback glyph name; glyph_name_for_codepoint returns a reference to it.
const std::string kNotdef = ".notdef";

bool is_hex_digit(std::uint8_t b) {
  return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F');
}

// Expects a byte already accepted by is_hex_digit; anything else falls through to the uppercase
// branch.
std::uint8_t hex_value(std::uint8_t b) {
  if (b >= '0' && b <= '9') return static_cast<std::uint8_t>(b - '0');
  if (b >= 'a' && b <= 'f') return static_cast<std::uint8_t>(b - 'a' + 10);
  return static_cast<std::uint8_t>(b - 'A' + 10);
}

// Runs the cipher over every byte but keeps only those at index drop and later; the dropped bytes
// still advance the state, since each output depends on all the ciphertext before it. Input no
// longer than drop gives an empty result.
Bytes decrypt(const Bytes& bytes, std::uint16_t key, std::size_t drop) {
  std::uint32_t r = key;
  Bytes plain;
  if (bytes.size() <= drop) return plain;
  plain.reserve(bytes.size() - drop);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint8_t c = bytes[i];
    if (i >= drop) plain.push_back(static_cast<std::uint8_t>(c ^ (r >> 8)));
    // The state advances with the ciphertext byte, not the plain one, and stays 16 bits wide; the
    // plain byte is the cipher byte XORed with the state's high byte.
    r = ((c + r) * kCipherMultiplier + kCipherIncrement) & 0xFFFFu;
  }
  return plain;
}

// "RD" and the one optional space after it; pos is left on the first program byte.
bool read_rd_token(const Bytes& data, std::size_t& pos) {
  skip_spaces(data, pos);
  if (!can_read(data, pos, 2) || data[pos] != 'R' || data[pos + 1] != 'D') return false;
  pos += 2;
  // Only one separator byte is consumed because the program that follows is binary and may itself
  // begin with a space-valued byte.
  if (pos < data.size() && is_space_byte(data[pos])) ++pos;
  return true;
}

}  // namespace

// ---- File sections and decryption --------------------------------------------------------------

bool Type1Backend::extract_sections(const Bytes& data, Bytes& clear, Bytes& encrypted) {
  clear.clear();
  encrypted.clear();
  // A leading marker byte selects the segmented layout; anything else is read as the plain-text
  // layout with a hex-encoded encrypted part.
  if (data.size() >= 2 && data[0] == kSegmentMarker) {
    bool sawEncrypted = false;
    std::size_t pos = 0;
    // Stops at the end segment, at a byte that is not the marker, or when fewer than six header
    // bytes remain; bodies of the same type are joined in file order and other types are skipped
    // over.
    while (can_read(data, pos, kSegmentHeaderBytes) && data[pos] == kSegmentMarker) {
      const std::uint8_t type = data[pos + 1];
      if (type == kSegmentEnd) break;
      const std::uint32_t length = read_u32_le(data, pos + 2);
      pos += kSegmentHeaderBytes;
      // A body that runs past the data fails the whole extraction.
      if (!can_read(data, pos, length)) return false;
      if (type == kSegmentClear) clear.insert(clear.end(), data.begin() + pos, data.begin() + pos + length);
      if (type == kSegmentEncrypted) {
        encrypted.insert(encrypted.end(), data.begin() + pos, data.begin() + pos + length);
        sawEncrypted = true;
      }
      pos += length;
    }
    return !clear.empty() && sawEncrypted && !encrypted.empty();
  }

  // The clear part ends after the line holding this marker, including every line-break byte that
  // follows, so CR, LF and CRLF endings all leave pos on the hex text.
  const std::size_t marker = find_bytes(data, "currentfile eexec", 0);
  if (marker == kNotFound) return false;
  std::size_t pos = marker;
  while (pos < data.size() && data[pos] != '\n' && data[pos] != '\r') ++pos;
  while (pos < data.size() && (data[pos] == '\n' || data[pos] == '\r')) ++pos;
  clear.assign(data.begin(), data.begin() + pos);
  // Hex text runs up to cleartomark, or to the end of the data when it is absent.
  std::size_t end = find_bytes(data, "cleartomark", pos);
  if (end == kNotFound) end = data.size();
  bool haveHigh = false;
  std::uint8_t high = 0;
  // Non-hex bytes such as spaces and line breaks are skipped; each pair of hex digits makes one
  // byte, so "a3" gives 0xA3, and a lone last digit is dropped.
  for (std::size_t i = pos; i < end; ++i) {
    if (!is_hex_digit(data[i])) continue;
    if (!haveHigh) {
      high = hex_value(data[i]);
      haveHigh = true;
    } else {
      encrypted.push_back(static_cast<std::uint8_t>(high << 4 | hex_value(data[i])));
      haveHigh = false;
    }
  }
  return !clear.empty() && !encrypted.empty();
}

Bytes Type1Backend::decrypt_eexec(const Bytes& bytes) {
  // Four bytes or fewer leave nothing once the random prefix is gone.
  if (bytes.size() <= kEexecPrefixBytes) return {};
  return decrypt(bytes, kEexecKey, kEexecPrefixBytes);
}

Bytes Type1Backend::decrypt_charstring(const Bytes& bytes, int lenIV) {
  // A negative lenIV drops no bytes, but the program is still decrypted.
  const std::size_t drop = lenIV < 0 ? 0 : static_cast<std::size_t>(lenIV);
  return decrypt(bytes, kCharstringKey, drop);
}

// ---- Clear text and private part ---------------------------------------------------------------

bool Type1Backend::parse_clear_text(const Bytes& clear) {
  // FontBBox holds left, bottom, right, top; ascent is the top and descent the negated bottom,
  // each floored at zero, so {-50 -210 1000 880} gives ascent 880 and descent 210. Fewer than four
  // numbers leave the defaults set by load.
  const std::size_t box = find_bytes(clear, "/FontBBox", 0);
  if (box != kNotFound) {
    std::size_t pos = box;
    while (pos < clear.size() && clear[pos] != '{' && clear[pos] != '[') ++pos;
    if (pos < clear.size()) {
      ++pos;
      double values[4] = {};
      int read = 0;
      while (read < 4 && parse_ascii_double(clear, pos, values[read])) ++read;
      if (read == 4) {
        ascentUnits = values[3] > 0 ? values[3] : 0.0;
        descentUnits = -values[1] > 0 ? -values[1] : 0.0;
      }
    }
  }

  // Each "dup <code> /<name>" with code 0 to 255 maps that code to the name, e.g. "dup 65 /A put"
  // sets entry 65 to "A"; the name ends at the first space byte. Other uses of dup are skipped and
  // the search resumes three bytes on. The result is always true.
  std::size_t dup = find_bytes(clear, "dup", 0);
  while (dup != kNotFound) {
    std::size_t pos = dup + 3;
    int code = -1;
    bool entry = parse_ascii_int(clear, pos, code) && code >= 0 && code <= 255;
    if (entry) {
      skip_spaces(clear, pos);
      entry = pos < clear.size() && clear[pos] == '/';
    }
    if (!entry) {
      dup = find_bytes(clear, "dup", dup + 3);
      continue;
    }
    const std::size_t nameStart = pos + 1;
    std::size_t nameEnd = nameStart;
    while (nameEnd < clear.size() && !is_space_byte(clear[nameEnd])) ++nameEnd;
    encoding[static_cast<std::size_t>(code)].assign(clear.begin() + nameStart, clear.begin() + nameEnd);
    // Resuming after the name keeps a name containing "dup" from being read as a new entry.
    dup = find_bytes(clear, "dup", nameEnd);
  }
  return true;
}

bool Type1Backend::parse_private_section(const Bytes& p) {
  // lenIV must be read before any program is decrypted below, since subroutines and glyph programs
  // both use it; when it is absent or unreadable the value set by load stays.
  const std::size_t lenIVAt = find_bytes(p, "/lenIV", 0);
  if (lenIVAt != kNotFound) {
    std::size_t pos = lenIVAt + 6;
    int value = 0;
    if (parse_ascii_int(p, pos, value)) lenIV = value;
  }
  const std::size_t s = find_bytes(p, "/Subrs", 0);
  const std::size_t c = find_bytes(p, "/CharStrings", 0);
  // Both dictionaries are required and Subrs must come first, because subroutine entries are
  // searched only between the two.
  if (s == kNotFound || c == kNotFound || s >= c) return false;

  // Indices at or past the declared count are ignored, as are those past the 16-bit range.
  std::size_t bound = kMaxSubroutines;
  {
    // Skips the six bytes of "/Subrs" to read the declared count; "/Subrs 5 array" sets bound to
    // 5, so only indices 0 to 4 are kept. An unreadable, negative or oversized count keeps the
    // 65536 cap.
    std::size_t pos = s + 6;
    int declared = 0;
    if (parse_ascii_int(p, pos, declared) && declared >= 0 &&
        static_cast<std::size_t>(declared) < bound) {
      bound = static_cast<std::size_t>(declared);
    }
  }
  std::size_t dup = find_bytes(p, "dup", s);
  while (dup != kNotFound && dup < c) {
    std::size_t pos = dup + 3;
    int index = 0;
    int count = 0;
    // An entry is "dup <index> <count> RD" followed by count program bytes; one that does not
    // match is skipped and the search resumes just past its dup.
    if (!parse_ascii_int(p, pos, index) || !parse_ascii_int(p, pos, count) || count < 0 ||
        !read_rd_token(p, pos)) {
      dup = find_bytes(p, "dup", dup + 3);
      continue;
    }
    const std::size_t length = static_cast<std::size_t>(count);
    // Truncated program bytes fail the whole private part.
    if (!can_read(p, pos, length)) return false;
    if (index >= 0 && static_cast<std::size_t>(index) < bound) {
      const std::size_t slot = static_cast<std::size_t>(index);
      // The list grows to index + 1; skipped indices stay as empty programs, which execute as
      // nothing.
      if (subrs.size() <= slot) subrs.resize(slot + 1);
      subrs[slot] = decrypt_charstring(Bytes(p.begin() + pos, p.begin() + pos + length), lenIV);
    }
    // Searching resumes after the program bytes so binary data inside them is never taken for
    // another dup.
    dup = find_bytes(p, "dup", pos + length);
  }

  // Glyph programs are read as "/<name> <count> RD <bytes>" from the CharStrings key onward; slash
  // names that fail the count or RD check, the CharStrings key among them, are passed over.
  std::size_t pos = c;
  for (;;) {
    std::size_t slash = pos;
    while (slash < p.size() && p[slash] != '/') ++slash;
    // Running out of slashes is the normal end, so the scan goes on to the end of the private
    // part.
    if (slash >= p.size()) return true;
    const std::size_t nameStart = slash + 1;
    std::size_t nameEnd = nameStart;
    while (nameEnd < p.size() && !is_space_byte(p[nameEnd]) && p[nameEnd] != '/') ++nameEnd;
    // An empty name, as in "//", is skipped by restarting after its slash, which keeps the loop
    // moving.
    if (nameEnd == nameStart) {
      pos = nameStart;
      continue;
    }
    pos = nameEnd;
    int count = 0;
    // On failure pos is at or past the name's end, so the next pass looks for a later slash.
    if (!parse_ascii_int(p, pos, count) || count < 0 || !read_rd_token(p, pos)) continue;
    const std::size_t length = static_cast<std::size_t>(count);
    if (!can_read(p, pos, length)) return false;
    // A name that appears twice keeps the later program.
    charStrings[std::string(p.begin() + nameStart, p.begin() + nameEnd)] =
        decrypt_charstring(Bytes(p.begin() + pos, p.begin() + pos + length), lenIV);
    // Skipping the program bytes keeps slashes inside the binary data from being read as names.
    pos += length;
  }
}

bool Type1Backend::load(const Bytes& bytes) {
  // Every field is reset first so a failed or repeated load never keeps glyphs, subroutines or
  // metrics from an earlier font; the defaults are 1000 units per em, ascent 800, descent 200 and
  // lenIV 4.
  unitsPerEm = 1000.0;
  ascentUnits = 800.0;
  descentUnits = 200.0;
  lenIV = 4;
  encoding = {};
  subrs.clear();
  charStrings.clear();
  try {
    Bytes clear;
    Bytes encrypted;
    // Order matters: extraction yields both parts, and the private part can only be parsed once
    // eexec decryption has run on the encrypted one.
    if (!extract_sections(bytes, clear, encrypted)) return false;
    if (!parse_clear_text(clear)) return false;
    const Bytes privatePart = decrypt_eexec(encrypted);
    // An encrypted part of four bytes or fewer decrypts to nothing.
    if (privatePart.empty()) return false;
    if (!parse_private_section(privatePart)) return false;
    // Loading succeeds only when at least one glyph program was found.
    return !charStrings.empty();
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Codepoints past the encoding table or mapped to no name fall back to ".notdef".
const std::string& Type1Backend::glyph_name_for_codepoint(std::uint32_t codepoint) const {
  if (codepoint < encoding.size() && !encoding[codepoint].empty()) return encoding[codepoint];
  return kNotdef;
}

// Looks up the glyph program by name, falling back to the ".notdef" program; with neither, the
// empty bitmap is returned.
GlyphBitmap Type1Backend::rasterize(std::uint32_t codepoint, double scale) {
  GlyphBitmap empty;
  auto program = charStrings.find(glyph_name_for_codepoint(codepoint));
  if (program == charStrings.end()) program = charStrings.find(kNotdef);
  if (program == charStrings.end()) return empty;
  try {
    Type1Interpreter interpreter(*this, scale);
    // A program that fails, for example by using a curve operator, still reports the advance it
    // set, so text spacing stays right.
    if (!interpreter.execute(program->second, 0)) {
      empty.advance = interpreter.advance();
      return empty;
    }
    GlyphBitmap bitmap = rasterize_outline(interpreter.builder(), interpreter.advance());
    // Trimming runs before the advance is stored, so the advance is the one from hsbw or sbw.
    trim_transparent_edges(bitmap);
    bitmap.advance = interpreter.advance();
    return bitmap;
  } catch (const std::bad_alloc&) {
    return empty;  // an outline too large to hold draws nothing
  }
}

// ---- Charstring interpreter --------------------------------------------------------------------

Type1Backend::Type1Interpreter::Type1Interpreter(const Type1Backend& owner, double pixelsPerUnit)
    : backend(owner), scale(pixelsPerUnit) {}

// Each nested subroutine call adds one to depth, so a 17th level of nesting fails the glyph.
bool Type1Backend::Type1Interpreter::execute(const Bytes& charstring, int depth) {
  if (depth > kMaxCallDepth) return false;
  std::size_t pos = 0;
  while (pos < charstring.size()) {
    const std::uint8_t v = charstring[pos++];
    if (v == kEscape) {
      // An escape byte at the end of the program has no operator and fails.
      if (pos >= charstring.size()) return false;
      if (!handle_escaped(charstring[pos++])) return false;
    } else if (v >= kFirstNumberByte) {
      push_number(read_number(v, charstring, pos));
    } else {
      if (!handle_operator(v, depth)) return false;
      // endchar or return ends this program; endchar stays set, so it also ends every caller.
      if (ended || returned) return true;
    }
  }
  // Running off the end without endchar still counts as success.
  return true;
}

double Type1Backend::Type1Interpreter::read_number(std::uint8_t first, const Bytes& charstring,
                                                   std::size_t& pos) const {
  // One-byte numbers: 32 gives -107, 139 gives 0 and 246 gives 107.
  if (first <= kLastOneByteNumber) return static_cast<double>(first) - kOneByteBias;
  if (first <= kLastTwoByteNumber) {
    // A two-byte number cut off at the end reads as 0.
    if (pos >= charstring.size()) return 0.0;
    const int next = charstring[pos++];
    if (first <= kLastPositiveTwoByte) return (first - kFirstPositiveTwoByte) * 256 + next + kTwoByteBias;
    // For example 251 0 reads as -108 and 254 255 as -1131.
    return -(first - kFirstNegativeTwoByte) * 256 - next - kTwoByteBias;
  }
  if (!can_read(charstring, pos, 4)) {
    // A cut-off 32-bit number reads as 0 and moves pos to the end, so execution stops.
    pos = charstring.size();
    return 0.0;
  }
  const std::int32_t value = read_s32_be(charstring, pos);
  pos += 4;
  return value;
}

// Copies the top n values in push order, then clears the whole stack, so extra operands below them
// are dropped; with stack 5, 10, 20 and n = 2, out is 10, 20. Too few values fail and leave the
// stack as it was.
bool Type1Backend::Type1Interpreter::take_operands(std::size_t n, double* out) {
  if (stack.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i) out[i] = stack[stack.size() - n + i];
  stack.clear();
  return true;
}

bool Type1Backend::Type1Interpreter::handle_operator(std::uint8_t op, int depth) {
  switch (op) {
    // Hints are not used; their operands are discarded.
    case 1:   // hstem
    case 3:   // vstem
      stack.clear();
      return true;
    case 4: return handle_vmoveto();
    case 5: return handle_rlineto();
    case 6: return handle_hlineto();
    case 7: return handle_vlineto();
    case 9:  // closepath
      close_path();
      stack.clear();
      return true;
    case 10: return handle_callsubr(depth);
    case 11:  // return
      // execute stops at this flag, and handle_callsubr clears it so the caller continues.
      returned = true;
      stack.clear();
      return true;
    case 13: return handle_hsbw();
    case 14:  // endchar
      close_path();
      ended = true;
      stack.clear();
      return true;
    case 21: return handle_rmoveto();
    case 22: return handle_hmoveto();
    default: return false;  // curves and everything else this interpreter does not draw
  }
}

bool Type1Backend::Type1Interpreter::handle_escaped(std::uint8_t op) {
  switch (op) {
    // 7 is sbw; callothersubr, pop and setcurrentpoint only discard operands, so pop pushes
    // nothing.
    case 7: return handle_sbw();
    case 16:  // callothersubr
    case 17:  // pop
    case 33:  // setcurrentpoint
      stack.clear();
      return true;
    default: return false;
  }
}

// Starts the point at the left side bearing with y = 0 and stores the advance already in pixels;
// points stay in font units until scale_point.
bool Type1Backend::Type1Interpreter::handle_hsbw() {
  double v[2];
  if (!take_operands(2, v)) return false;
  currentX = pathStartX = v[0];
  currentY = pathStartY = 0.0;
  pathOpen = false;
  advanceWidth = v[1] * scale;
  return true;
}

// Like hsbw but with a vertical side bearing; the vertical advance in v[3] is not used.
bool Type1Backend::Type1Interpreter::handle_sbw() {
  double v[4];
  if (!take_operands(4, v)) return false;
  currentX = pathStartX = v[0];
  currentY = pathStartY = v[1];
  pathOpen = false;
  advanceWidth = v[2] * scale;
  return true;
}

bool Type1Backend::Type1Interpreter::handle_rmoveto() {
  double v[2];
  if (!take_operands(2, v)) return false;
  currentX += v[0];
  currentY += v[1];
  move_to_current();
  return true;
}

bool Type1Backend::Type1Interpreter::handle_hmoveto() {
  double v[1];
  if (!take_operands(1, v)) return false;
  currentX += v[0];
  move_to_current();
  return true;
}

bool Type1Backend::Type1Interpreter::handle_vmoveto() {
  double v[1];
  if (!take_operands(1, v)) return false;
  currentY += v[0];
  move_to_current();
  return true;
}

bool Type1Backend::Type1Interpreter::handle_rlineto() {
  double v[2];
  if (!take_operands(2, v)) return false;
  currentX += v[0];
  currentY += v[1];
  line_to_current();
  return true;
}

bool Type1Backend::Type1Interpreter::handle_hlineto() {
  double v[1];
  if (!take_operands(1, v)) return false;
  currentX += v[0];
  line_to_current();
  return true;
}

bool Type1Backend::Type1Interpreter::handle_vlineto() {
  double v[1];
  if (!take_operands(1, v)) return false;
  currentY += v[0];
  line_to_current();
  return true;
}

bool Type1Backend::Type1Interpreter::handle_callsubr(int depth) {
  double v[1];
  if (!take_operands(1, v)) return false;  // the subroutine receives no operands
  // The operand is rounded to the nearest integer and saturated so a huge value cannot overflow
  // the cast; 2.6 calls subroutine 3, and an index outside the list fails.
  const std::int64_t index = sorrel::saturatingCast<std::int64_t>(std::round(v[0]));
  if (index < 0 || static_cast<std::uint64_t>(index) >= backend.subrs.size()) return false;
  if (!execute(backend.subrs[static_cast<std::size_t>(index)], depth + 1)) return false;
  returned = false;  // the caller goes on; an endchar inside stays in force
  return true;
}

// Closes any open contour first, so each moveto starts a new contour, and records the new start
// point.
void Type1Backend::Type1Interpreter::move_to_current() {
  close_path();
  outline.move_to(scale_point(currentX, currentY));
  pathStartX = currentX;
  pathStartY = currentY;
  pathOpen = true;
}

// A line with no moveto since hsbw, sbw or closepath first opens a contour at the recorded start
// point.
void Type1Backend::Type1Interpreter::line_to_current() {
  if (!pathOpen) {
    outline.move_to(scale_point(pathStartX, pathStartY));
    pathOpen = true;
  }
  outline.line_to(scale_point(currentX, currentY));
}

void Type1Backend::Type1Interpreter::close_path() {
  outline.close_contour();
  pathOpen = false;
}

// Converts font units to pixels; the y axis is not flipped here.
Point Type1Backend::Type1Interpreter::scale_point(double x, double y) const {
  return {x * scale, y * scale};
}

}  // namespace sd::font
