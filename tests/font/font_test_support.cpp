// Fixture access, manifest parsing, PGM reading and the Type 1 test-font writer.
#include "font_test_support.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace font_test {

// Opening or reading errors are not reported; a missing file simply gives empty Bytes.
Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string fixture(const std::string& name) { return std::string(SORREL_FONT_FIXTURES) + "/" + name; }

// Re-reads the manifest on every call and splits each line on whitespace. The key itself stays as
// field 0 of each returned line, and blank lines are skipped. A missing manifest gives an empty
// result.
std::vector<std::vector<std::string>> manifest_lines(const std::string& key) {
  std::ifstream in(fixture("manifest.txt"));
  std::vector<std::vector<std::string>> out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> parts;
    std::string part;
    while (fields >> part) parts.push_back(part);
    if (!parts.empty() && parts[0] == key) out.push_back(parts);
  }
  return out;
}

// Only binary greymaps with a maximum value of 255 are accepted; anything else returns an empty 0
// by 0 image. The single in.get() consumes the one whitespace byte between the header and the
// pixels.
GreyImage read_pgm(const std::string& path) {
  GreyImage image;
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxValue = 0;
  in >> magic >> image.width >> image.height >> maxValue;
  in.get();
  if (magic != "P5" || maxValue != 255) return GreyImage{};
  // resize zero-fills, so a file shorter than width times height leaves its missing pixels at 0.
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
  in.read(reinterpret_cast<char*>(image.pixels.data()), static_cast<std::streamsize>(image.pixels.size()));
  return image;
}

// Turns each pair of hex digits into one character, and a trailing odd digit is dropped: "414"
// gives one character, 0x41.
std::string from_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Numbers take the shortest encoding. For example, 0 becomes 139. 500 becomes 248, 136, since w =
// 392 and 392 / 256 = 1. -500 becomes 252, 136. Values beyond ±1131 become 255 followed by four
// big-endian bytes of two's complement.
Charstring& Charstring::num(int v) {
  if (v >= -107 && v <= 107) {
    bytes.push_back(static_cast<std::uint8_t>(v + 139));
  } else if (v >= 108 && v <= 1131) {
    const int w = v - 108;
    bytes.push_back(static_cast<std::uint8_t>(247 + w / 256));
    bytes.push_back(static_cast<std::uint8_t>(w % 256));
  } else if (v <= -108 && v >= -1131) {
    const int w = -v - 108;
    bytes.push_back(static_cast<std::uint8_t>(251 + w / 256));
    bytes.push_back(static_cast<std::uint8_t>(w % 256));
  } else {
    const auto u = static_cast<std::uint32_t>(v);
    bytes.push_back(255);
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(u >> shift));
  }
  return *this;
}

Charstring& Charstring::op(int code) {
  bytes.push_back(static_cast<std::uint8_t>(code));
  return *this;
}

// Two-byte operators are written as the escape byte 12 followed by the code.
Charstring& Charstring::escaped(int code) {
  bytes.push_back(12);
  bytes.push_back(static_cast<std::uint8_t>(code));
  return *this;
}

// The prefix bytes are a fixed 0x5A rather than random, so the same input always encrypts to the
// same bytes. Each output byte is the input XOR the high byte of r. r is then advanced from the
// cipher byte, so decryption can follow it by reading the same bytes.
Bytes encrypt(const Bytes& plain, std::uint16_t key, std::size_t randomPrefix) {
  Bytes input(randomPrefix, 0x5A);
  input.insert(input.end(), plain.begin(), plain.end());
  Bytes out;
  std::uint32_t r = key;
  for (const std::uint8_t p : input) {
    const std::uint8_t c = static_cast<std::uint8_t>(p ^ (r >> 8));
    out.push_back(c);
    // The product is computed in 32 bits and then masked back to the 16-bit key state.
    r = ((c + r) * 52845u + 22719u) & 0xFFFFu;
  }
  return out;
}

namespace {

void append(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

// Each glyph and subroutine program is encrypted with key 4330. A negative lenIV is written with
// no prefix bytes.
Bytes encrypted_program(const Bytes& plain, int lenIV) {
  return encrypt(plain, 4330, lenIV < 0 ? 0 : static_cast<std::size_t>(lenIV));
}

}  // namespace

// Every encoding slot is first set to .notdef, and then the spec's codes are written over it. The
// text ends at "currentfile eexec", where the encrypted part begins.
std::string type1_clear_text(const Type1Spec& spec) {
  std::string text = "%!PS-AdobeFont-1.0: TestFont 001\n/FontName /TestFont def\n";
  text += "/FontBBox " + spec.fontBBox + " readonly def\n";
  text += "/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\n";
  for (const auto& [code, name] : spec.encoding) text += "dup " + std::to_string(code) + " /" + name + " put\n";
  text += "readonly def\ncurrentfile eexec\n";
  return text;
}

// Each program's written length is the cipher size, lenIV prefix included. subrsCount can replace
// the real count, letting tests declare a count that disagrees with the entries written.
Bytes type1_private_part(const Type1Spec& spec) {
  Bytes p;
  append(p, "dup /Private 8 dict dup begin\n");
  if (spec.writeLenIV) append(p, "/lenIV " + std::to_string(spec.lenIV) + " def\n");
  const std::string count = spec.subrsCount.empty() ? std::to_string(spec.subrs.size()) : spec.subrsCount;
  append(p, "/Subrs " + count + " array\n");
  for (const auto& [index, program] : spec.subrs) {
    const Bytes cipher = encrypted_program(program, spec.lenIV);
    append(p, "dup " + std::to_string(index) + " " + std::to_string(cipher.size()) + " RD ");
    p.insert(p.end(), cipher.begin(), cipher.end());
    append(p, " NP\n");
  }
  append(p, "ND\n2 index /CharStrings " + std::to_string(spec.glyphs.size()) + " dict dup begin\n");
  for (const Type1Glyph& glyph : spec.glyphs) {
    const Bytes cipher = encrypted_program(glyph.program, spec.lenIV);
    append(p, "/" + glyph.name + " " + std::to_string(cipher.size()) + " RD ");
    p.insert(p.end(), cipher.begin(), cipher.end());
    append(p, " ND\n");
  }
  append(p, "end\nend\nreadonly put\nnoaccess put\ndup/FontName get exch definefont pop\n");
  append(p, "mark currentfile closefile\n");
  return p;
}

// A newline follows every 32 cipher bytes, that is 64 hex digits. The 64 zeros and "cleartomark"
// form the usual trailer after the encrypted part.
Bytes type1_text_font(const Type1Spec& spec) {
  Bytes out;
  append(out, type1_clear_text(spec));
  const Bytes cipher = encrypt(type1_private_part(spec), 55665, 4);
  static const char* kHex = "0123456789abcdef";
  for (std::size_t i = 0; i < cipher.size(); ++i) {
    out.push_back(static_cast<std::uint8_t>(kHex[cipher[i] >> 4]));
    out.push_back(static_cast<std::uint8_t>(kHex[cipher[i] & 15]));
    if (i % 32 == 31) out.push_back('\n');
  }
  append(out, "\n" + std::string(64, '0') + "\ncleartomark\n");
  return out;
}

// Writes clear text as type 1, the private part as type 2 and the trailer as another type 1
// segment. It ends with the two-byte marker 0x80 3, which carries no length.
Bytes type1_segmented_font(const Type1Spec& spec) {
  Bytes out;
  auto segment = [&](std::uint8_t type, const Bytes& body) {
    out.push_back(0x80);
    out.push_back(type);
    const auto n = static_cast<std::uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    out.insert(out.end(), body.begin(), body.end());
  };
  const std::string clear = type1_clear_text(spec);
  segment(1, Bytes(clear.begin(), clear.end()));
  segment(2, encrypt(type1_private_part(spec), 55665, 4));
  const std::string trailer = std::string(64, '0') + "\ncleartomark\n";
  segment(1, Bytes(trailer.begin(), trailer.end()));
  out.push_back(0x80);
  out.push_back(3);
  return out;
}

}  // namespace font_test
