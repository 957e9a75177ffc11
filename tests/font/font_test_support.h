#pragma once
// Shared helpers of the font engine tests: fixture files, the generated manifest of expected
// values, grey images and a small Type 1 font writer for hand-made glyph programs.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "font/internal/font_engine.h"

namespace font_test {

using Bytes = sd::font::Bytes;

Bytes read_file(const std::string& path);
std::string fixture(const std::string& name);

// Manifest lines split into fields, keyed by their first field.
std::vector<std::vector<std::string>> manifest_lines(const std::string& key);

struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};
GreyImage read_pgm(const std::string& path);

std::string from_hex(const std::string& hex);

// Charstring bytes: numbers encoded as the format does, operators as given.
struct Charstring {
  Bytes bytes;
  Charstring& num(int value);
  Charstring& op(int code);
  Charstring& escaped(int code);
};

struct Type1Glyph {
  std::string name;
  Bytes program;  // plain charstring, encrypted by the writer
};

struct Type1Spec {
  std::map<int, std::string> encoding;  // code -> glyph name
  std::vector<std::pair<int, Bytes>> subrs;  // index -> plain program
  std::vector<Type1Glyph> glyphs;
  int lenIV = 4;
  bool writeLenIV = false;
  std::string subrsCount;  // the text after "/Subrs", the declared count by default
  std::string fontBBox = "{-10 -250 1000 900}";
};

Bytes encrypt(const Bytes& plain, std::uint16_t key, std::size_t randomPrefix);
// The private part as it is before eexec encryption.
Bytes type1_private_part(const Type1Spec& spec);
std::string type1_clear_text(const Type1Spec& spec);
// Text form: clear text, hexadecimal eexec part in lines of 64 digits, trailer.
Bytes type1_text_font(const Type1Spec& spec);
// Segmented form with 0x80 segment headers.
Bytes type1_segmented_font(const Type1Spec& spec);

}  // namespace font_test
