#pragma once
// The outline source for Type 1 fonts, segmented or text form: explicit encoding from the clear
// text, eexec-encrypted private part, and a charstring interpreter for glyphs made of straight
// lines. A glyph that needs any other operator draws nothing but keeps its advance.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "font/internal/font_engine.h"

namespace sd::font {

class Type1Backend final : public FontBackend {
 public:
  bool load(const Bytes& bytes) override;
  GlyphBitmap rasterize(std::uint32_t codepoint, double scale) override;
  double units_per_em() const override { return unitsPerEm; }
  double ascent() const override { return ascentUnits; }
  double descent() const override { return descentUnits; }
  double line_gap() const override { return 0.0; }
  bool metric_rounding() const override { return true; }

  static bool extract_sections(const Bytes& data, Bytes& clear, Bytes& encrypted);
  static Bytes decrypt_eexec(const Bytes& bytes);
  static Bytes decrypt_charstring(const Bytes& bytes, int lenIV);

  // Reachable for tests.
  const std::string& glyph_name_for_codepoint(std::uint32_t codepoint) const;
  std::size_t subroutine_count() const { return subrs.size(); }
  int charstring_key_length() const { return lenIV; }

  class Type1Interpreter {
   public:
    Type1Interpreter(const Type1Backend& backend, double scale);
    bool execute(const Bytes& charstring, int depth);
    OutlineBuilder& builder() { return outline; }
    double advance() const { return advanceWidth; }

   private:
    double read_number(std::uint8_t first, const Bytes& charstring, std::size_t& pos) const;
    void push_number(double value) { stack.push_back(value); }
    bool handle_operator(std::uint8_t op, int depth);
    bool handle_escaped(std::uint8_t op);
    bool handle_hsbw();
    bool handle_sbw();
    bool handle_rmoveto();
    bool handle_hmoveto();
    bool handle_vmoveto();
    bool handle_rlineto();
    bool handle_hlineto();
    bool handle_vlineto();
    bool handle_callsubr(int depth);
    void move_to_current();
    void line_to_current();
    void close_path();
    Point scale_point(double x, double y) const;
    // The n operands from the top of the stack, first pushed first; false when fewer are there.
    bool take_operands(std::size_t n, double* out);

    const Type1Backend& backend;
    double scale;  // pixels per font unit
    std::vector<double> stack;
    OutlineBuilder outline;
    double currentX = 0.0, currentY = 0.0;      // font units
    double pathStartX = 0.0, pathStartY = 0.0;  // where a line with no open path begins
    double advanceWidth = 0.0;                  // pixels
    bool pathOpen = false;
    bool returned = false;
    bool ended = false;
  };

 private:
  bool parse_clear_text(const Bytes& clear);
  bool parse_private_section(const Bytes& p);

  double unitsPerEm = 1000.0;  // the font matrix is not read
  double ascentUnits = 800.0;
  double descentUnits = 200.0;
  int lenIV = 4;
  std::array<std::string, 256> encoding;
  std::vector<Bytes> subrs;  // missing indices are empty programs
  std::unordered_map<std::string, Bytes> charStrings;
};

}  // namespace sd::font
