/*
 * Tests the zlib inflater against hand-built deflate streams, fixture streams and damaged
 * fixtures, and checks the CRC-32 and Adler-32 helpers against known values. BitWriter packs
 * fields and Huffman codes bit by bit. zlib_wrap then adds the two header bytes and an Adler-32
 * trailer computed by reference_adler, independently of the inflater. Each HandCase records
 * whether inflation must succeed and, if so, the exact output; run checks both. Fixture streams
 * are decoded in one call and again through start, read_exact and finish over split spans.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fixture_manifest.h"
#include "image/internal/inflater.h"

namespace {

using sd::png::Inflater;
using Bytes = std::vector<std::uint8_t>;

// Deflate bits are packed least-significant first; Huffman codes go in from their first bit.
class BitWriter {
 public:
  // Writes the low `count` bits starting at bit 0, the order of deflate header fields and extra
  // bits; code instead writes from the top bit down, so code(2, 5) pushes 0, 0, 0, 1, 0.
  void bits(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) push((value >> i) & 1);
  }
  void code(std::uint32_t value, int length) {
    for (int i = length - 1; i >= 0; --i) push((value >> i) & 1);
  }
  // used_ is 0 only on a byte boundary, so this pads the current byte with zero bits and does
  // nothing when already aligned.
  void align() {
    while (used_ != 0) push(0);
  }
  // Aligns first because stored-block LEN, NLEN and data must start on a byte boundary.
  void byte(std::uint8_t b) {
    align();
    bytes_.push_back(b);
  }
  Bytes take() {
    align();
    return bytes_;
  }

 private:
  void push(std::uint32_t bit) {
    // A fresh zero byte is appended only when the previous one is full, and each bit is ORed in at
    // position used_.
    if (used_ == 0) bytes_.push_back(0);
    bytes_.back() |= static_cast<std::uint8_t>(bit << used_);
    used_ = (used_ + 1) % 8;
  }
  Bytes bytes_;
  int used_ = 0;
};

// Written from the definition of the checksum, independent of the code under test.
std::uint32_t reference_adler(const Bytes& data) {
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t byte : data) {
    // Reducing on every step keeps a and b below the modulus, so neither can overflow.
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

// The trailer is the Adler-32 of `content`, the expected output, not of the deflate bytes. The
// defaults 0x78 0x01 form 0x7801 = 30721 = 31 × 991, so the header check passes.
Bytes zlib_wrap(const Bytes& deflate, const Bytes& content, std::uint8_t cmf = 0x78, std::uint8_t flg = 0x01) {
  Bytes out(deflate.size() + 2);
  out[0] = cmf;
  out[1] = flg;
  std::copy(deflate.begin(), deflate.end(), out.begin() + 2);
  const std::uint32_t adler = reference_adler(content);
  // Shifts 24, 16, 8, 0 store the checksum most significant byte first.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(adler >> shift));
  return out;
}

// Fixed Huffman table: 0–143 use 8-bit codes from 0x30, 144–255 use 9-bit codes from 0x190,
// 256–279 use 7 bits from 0, and 280–287 use 8 bits from 0xC0. For example 'a' (97) is 0x91 in 8
// bits.
void fixed_literal(BitWriter& w, std::uint32_t symbol) {
  if (symbol < 144) {
    w.code(0x30 + symbol, 8);
  } else if (symbol < 256) {
    w.code(0x190 + symbol - 144, 9);
  } else if (symbol < 280) {
    w.code(symbol - 256, 7);
  } else {
    w.code(0xC0 + symbol - 280, 8);
  }
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

bool inflate(const Bytes& stream, Bytes& out) { return Inflater::inflate_bytes(stream.data(), stream.size(), out); }

struct HandCase {
  const char* name;
  Bytes stream;
  bool ok;
  Bytes want;
};

void run(const std::vector<HandCase>& cases) {
  for (const HandCase& c : cases) {
    Bytes out;
    EXPECT_EQ(inflate(c.stream, out), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(out, c.want) << c.name;
    }
  }
}

TEST(Inflater, FixedAndStoredBlocksByHand) {
  std::vector<HandCase> cases;
  {
    BitWriter w;  // "abc", then length 3 at distance 3
    // BFINAL 1, then BTYPE 1 (fixed codes).
    w.bits(1, 1), w.bits(1, 2);
    for (char ch : std::string("abc")) fixed_literal(w, ch);
    // 257 is length 3 with no extra bits, and fixed distance code 2 is distance 3, so "abc" is
    // copied once.
    fixed_literal(w, 257), w.code(2, 5), fixed_literal(w, 256);
    cases.push_back({"fixed match", zlib_wrap(w.take(), text("abcabc")), true, text("abcabc")});
  }
  {
    BitWriter w;  // "ab", then length 5 at distance 2 overlaps itself
    w.bits(1, 1), w.bits(1, 2);
    // 259 is length 5 and distance code 1 is distance 2, so the copy reads bytes it has just
    // written: "ab" becomes "abababa".
    fixed_literal(w, 'a'), fixed_literal(w, 'b'), fixed_literal(w, 259), w.code(1, 5), fixed_literal(w, 256);
    cases.push_back({"overlapping match", zlib_wrap(w.take(), text("abababa")), true, text("abababa")});
  }
  {
    BitWriter w;  // stored "xyz" not final, then a fixed block copying from it
    w.bits(0, 1), w.bits(0, 2);
    // LEN 3 little-endian, then NLEN as its one's complement (0xFFFC).
    w.byte(3), w.byte(0), w.byte(0xFC), w.byte(0xFF), w.byte('x'), w.byte('y'), w.byte('z');
    // The fixed block follows the stored data with no alignment and copies "xyz" from the earlier
    // block.
    w.bits(1, 1), w.bits(1, 2), fixed_literal(w, 257), w.code(2, 5), fixed_literal(w, 256);
    cases.push_back({"history across blocks", zlib_wrap(w.take(), text("xyzxyz")), true, text("xyzxyz")});
  }
  for (std::uint32_t bad_symbol : {286u, 287u}) {
    BitWriter w;
    // 286 and 287 have fixed codes but no defined length, so the stream must be rejected.
    w.bits(1, 1), w.bits(1, 2), fixed_literal(w, 'a'), fixed_literal(w, bad_symbol), w.code(0, 5), fixed_literal(w, 256);
    cases.push_back({"length code 286/287", zlib_wrap(w.take(), text("a")), false, {}});
  }
  for (std::uint32_t bad_distance : {30u, 31u}) {
    BitWriter w;
    w.bits(1, 1), w.bits(1, 2), fixed_literal(w, 'a'), fixed_literal(w, 257), w.code(bad_distance, 5),
        fixed_literal(w, 256);
    cases.push_back({"distance code 30/31", zlib_wrap(w.take(), text("aaaa")), false, {}});
  }
  {
    BitWriter w;  // distance 2 with one byte of history
    // Distance 2 with only 'a' written would copy from before the output's start.
    w.bits(1, 1), w.bits(1, 2), fixed_literal(w, 'a'), fixed_literal(w, 257), w.code(1, 5), fixed_literal(w, 256);
    cases.push_back({"distance before the start", zlib_wrap(w.take(), text("aaaa")), false, {}});
  }
  {
    BitWriter w;
    // BTYPE 3 is reserved.
    w.bits(1, 1), w.bits(3, 2);
    cases.push_back({"block type 3", zlib_wrap(w.take(), {}), false, {}});
  }
  // Final stored block: header byte 0x01 (BFINAL 1, BTYPE 0, padding), LEN 0, NLEN 0xFFFF.
  const Bytes empty_stored = {0x01, 0x00, 0x00, 0xFF, 0xFF};
  cases.push_back({"empty stored block", zlib_wrap(empty_stored, {}), true, {}});
  // 0xF800 = 31 × 2048, so FLG 0 passes the check while CMF carries 15 in its upper four bits.
  cases.push_back({"window size 15 accepted", zlib_wrap(empty_stored, {}, 0xF8, 0x00), true, {}});
  // FLG 0xBB sets the preset-dictionary bit; 0x78BB = 31 × 997, so only that bit can cause the
  // rejection.
  cases.push_back({"preset dictionary", zlib_wrap(empty_stored, {}, 0x78, 0xBB), false, {}});
  // FLG is chosen so CMF·256 + FLG is a multiple of 31: 0x7701 mod 31 is 23, so FLG is 9, giving
  // 0x7709 = 31 × 983.
  cases.push_back({"method 7", zlib_wrap(empty_stored, {}, 0x77, 0x01 + (31 - (0x7701 % 31)) % 31), false, {}});
  // 0x7802 leaves remainder 1 modulo 31.
  cases.push_back({"header not divisible by 31", zlib_wrap(empty_stored, {}, 0x78, 0x02), false, {}});
  // NLEN 0xFFFF is the complement of 0, not of LEN 1.
  cases.push_back({"nlen not complement", zlib_wrap({0x01, 0x01, 0x00, 0xFF, 0xFF, 'q'}, text("q")), false, {}});
  // LEN 5 with a correct NLEN, but only 'q' and the four trailer bytes follow.
  cases.push_back({"stored block cut short", zlib_wrap({0x01, 0x05, 0x00, 0xFA, 0xFF, 'q'}, text("q")), false, {}});
  Bytes extra = empty_stored;
  extra.push_back(0);
  cases.push_back({"bytes between final block and checksum", zlib_wrap(extra, {}), false, {}});
  Bytes wrong_sum = zlib_wrap({0x01, 0x01, 0x00, 0xFE, 0xFF, 'q'}, text("q"));
  // Flips the low bit of the last Adler byte.
  wrong_sum.back() ^= 1;
  cases.push_back({"wrong checksum", wrong_sum, false, {}});
  // Header and the start of a stored block, with no trailer at all.
  cases.push_back({"five bytes", {0x78, 0x01, 0x01, 0x00, 0x00}, false, {}});
  run(cases);
}

// Dynamic block whose code-length code gives all 19 symbols 5 bits, so symbol s has code s.
struct LengthStep {
  std::uint32_t symbol;
  // Repeat-count extra bits, used only for symbols 16, 17 and 18 (2, 3 and 7 bits).
  std::uint32_t extra = 0;
};

// BTYPE 2. HLIT 31 gives 288 literal lengths, HDIST 0 gives one distance length, and HCLEN 15
// gives all 19 code-length lengths, each written as 5. Equal lengths make the canonical code of
// symbol s equal to s.
void dynamic_header(BitWriter& w, std::uint32_t hlit, std::uint32_t hdist, const std::vector<LengthStep>& steps) {
  w.bits(1, 1), w.bits(2, 2);
  w.bits(hlit, 5), w.bits(hdist, 5), w.bits(15, 4);
  for (int i = 0; i < 19; ++i) w.bits(5, 3);
  for (const LengthStep& s : steps) {
    w.code(s.symbol, 5);
    if (s.symbol == 16) w.bits(s.extra, 2);
    if (s.symbol == 17) w.bits(s.extra, 3);
    if (s.symbol == 18) w.bits(s.extra, 7);
  }
}

// 288 literal lengths: 'A' and 'B' get 2 bits (codes 10, 11), end of block 1 bit (code 0).
std::vector<LengthStep> literal_steps_ab(std::uint32_t a_len = 2, std::uint32_t b_len = 2, std::uint32_t end_len = 1) {
  // Zeros 11+54 = 65 cover symbols 0–64, then 'A' and 'B', 138 zeros, 51 zeros, end of block at
  // 256 and 31 zeros. That totals 288, giving EOB code 0 and 'A', 'B' codes 10, 11.
  return {{18, 54}, {a_len}, {b_len}, {18, 127}, {18, 40}, {end_len}, {18, 20}};
}

TEST(Inflater, DynamicBlocksByHand) {
  std::vector<HandCase> cases;
  {
    BitWriter w;
    auto steps = literal_steps_ab();
    steps.push_back({0});  // the one distance length: no distance code at all
    dynamic_header(w, 31, 0, steps);
    // 10, 11, 10, then end of block 0, decoding to "ABA".
    w.code(2, 2), w.code(3, 2), w.code(2, 2), w.code(0, 1);
    cases.push_back({"288 literal lengths, literals only", zlib_wrap(w.take(), text("ABA")), true, text("ABA")});
  }
  {
    BitWriter w;
    auto steps = literal_steps_ab();
    // One length remains, but the 138-zero run passes it; the test expects the run cut at the
    // total and decoding to go on.
    steps.push_back({18, 127});  // 138 zeros where one length remains: cut at the total
    dynamic_header(w, 31, 0, steps);
    w.code(3, 2), w.code(0, 1);
    cases.push_back({"repeat past the total is cut", zlib_wrap(w.take(), text("B")), true, text("B")});
  }
  {
    BitWriter w;
    // Symbol 16 repeats the previous length, and there is none yet.
    dynamic_header(w, 31, 0, {{16, 0}});
    cases.push_back({"repeat as first length", zlib_wrap(w.take(), text("")), false, {}});
  }
  {
    BitWriter w;
    // Three 1-bit codes exceed the two that exist.
    auto steps = literal_steps_ab(1, 1, 1);
    steps.push_back({0});
    dynamic_header(w, 31, 0, steps);
    w.code(0, 1);
    cases.push_back({"over-subscribed lengths", zlib_wrap(w.take(), text("")), false, {}});
  }
  {
    // Incomplete code: end of block 0, 'A' 10, and nothing owns 11.
    auto steps = literal_steps_ab(2, 0, 1);
    steps.push_back({0});
    BitWriter good;
    dynamic_header(good, 31, 0, steps);
    good.code(2, 2), good.code(2, 2), good.code(0, 1);
    cases.push_back({"incomplete code decodes", zlib_wrap(good.take(), text("AA")), true, text("AA")});
    BitWriter bad;
    dynamic_header(bad, 31, 0, steps);
    // Code 11 belongs to no symbol.
    bad.code(2, 2), bad.code(3, 2), bad.code(0, 1);
    cases.push_back({"code outside an incomplete code", zlib_wrap(bad.take(), text("A")), false, {}});
  }
  run(cases);
}

TEST(Inflater, PythonZlibMatrix) {
  const auto good = image_test::fixture_cases("inflate-ok");
  // A lower bound, so an empty or unread manifest cannot pass silently.
  ASSERT_GT(good.size(), 50u);
  for (const auto& c : good) {
    const Bytes stream = image_test::file_bytes(c.input);
    const Bytes want = image_test::file_bytes(c.expected);
    Bytes out;
    ASSERT_TRUE(inflate(stream, out)) << c.input;
    ASSERT_EQ(out, want) << c.input;

    // The reader's road: split spans, rows pulled out in order, nothing left over.
    Inflater inflater;
    const std::size_t third = stream.size() / 3;
    const std::vector<sd::png::ByteSpan> spans = {
        {stream.data(), third}, {stream.data() + third, 0}, {stream.data() + third, stream.size() - third}};
    ASSERT_TRUE(inflater.start(spans, want.size())) << c.input;
    Bytes pulled(want.size());
    const std::size_t half = want.size() / 2;
    EXPECT_TRUE(inflater.read_exact(pulled.data(), half));
    if (!want.empty()) {
      // finish must refuse while output remains unread.
      EXPECT_FALSE(inflater.finish());
    }
    // One byte more than remains fails. The next exact read and the final comparison then require
    // that this failed read consumed nothing and left `pulled` unchanged.
    EXPECT_FALSE(inflater.read_exact(pulled.data(), want.size() - half + 1));
    EXPECT_TRUE(inflater.read_exact(pulled.data() + half, want.size() - half));
    EXPECT_TRUE(inflater.finish());
    EXPECT_EQ(pulled, want) << c.input;
    if (!want.empty()) {
      // A cap one below the true output size must be refused at start.
      EXPECT_FALSE(inflater.start(spans, want.size() - 1)) << "cap below output " << c.input;
    }
  }
}

TEST(Inflater, DamagedStreamsFail) {
  const auto bad = image_test::fixture_cases("inflate-bad");
  ASSERT_GT(bad.size(), 20u);
  for (const auto& c : bad) {
    Bytes out;
    EXPECT_FALSE(inflate(image_test::file_bytes(c.input), out)) << c.input;
  }
  Bytes out{1, 2};
  // Null data with a non-zero size fails, and the test expects out to be cleared.
  EXPECT_FALSE(Inflater::inflate_bytes(nullptr, 4, out));
  EXPECT_TRUE(out.empty());
}

TEST(Checksums, MatchPythonZlib) {
  struct Case {
    const char* text;
    std::uint32_t crc;
    std::uint32_t adler;
  };
  const Case cases[] = {
      {"", 0x0, 0x1},
      {"IEND", 0xAE426082, 0x02D70121},
      {"a", 0xE8B7BE43, 0x00620062},
      {"123456789", 0xCBF43926, 0x091E01DE},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339, 0x5BDC0FDA},
  };
  for (const Case& c : cases) {
    const Bytes b = text(c.text);
    EXPECT_EQ(sd::png::crc32_update(0, b.data(), b.size()), c.crc) << c.text;
    EXPECT_EQ(sd::png::adler32_bytes(b.data(), b.size()), c.adler) << c.text;
  }
  // Without reduction, 100000 bytes of 0xFF would make the running sum b exceed 32 bits.
  const Bytes ff(100000, 0xFF);  // long enough to need the periodic reduction
  EXPECT_EQ(sd::png::adler32_bytes(ff.data(), ff.size()), 0x149A302Cu);
  const Bytes all = text("The quick brown fox jumps over the lazy dog");
  // Continuing from the CRC of the first 10 bytes must equal the one-pass result.
  const std::uint32_t part = sd::png::crc32_update(0, all.data(), 10);
  EXPECT_EQ(sd::png::crc32_update(part, all.data() + 10, all.size() - 10), 0x414FA339u);
}

}  // namespace
