// Baseline sequential JPEG reader: segment walk, Huffman decoding, exact inverse DCT, colour conversion.

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "common/saturating.h"
#include "image/internal/byte_io.h"
#include "image/internal/format_readers.h"
#include "image/internal/jpeg.h"

namespace sd::png {
namespace {

constexpr std::uint8_t kMarkerSoi = 0xD8;
constexpr std::uint8_t kMarkerEoi = 0xD9;
constexpr std::uint8_t kMarkerRst0 = 0xD0;
constexpr std::uint8_t kMarkerRst7 = 0xD7;
constexpr std::uint8_t kMarkerTem = 0x01;
constexpr std::uint8_t kMarkerSof0 = 0xC0;
constexpr std::uint8_t kMarkerDht = 0xC4;
constexpr std::uint8_t kMarkerJpg = 0xC8;  // reserved, skipped like any unknown segment
constexpr std::uint8_t kMarkerSof15 = 0xCF;
constexpr std::uint8_t kMarkerDqt = 0xDB;
constexpr std::uint8_t kMarkerDri = 0xDD;
constexpr std::uint8_t kMarkerSos = 0xDA;
constexpr std::uint8_t kMarkerApp0 = 0xE0;
constexpr std::uint8_t kMarkerApp14 = 0xEE;
// Four slots each for quantisation and Huffman tables.
constexpr std::uint32_t kTableSlots = 4;
// Sampling factors are 1 to 4; component counts 1 (grey), 3 (YCbCr) and 4 (CMYK or YCCK).
constexpr std::uint32_t kMaxSampling = 4;
constexpr std::size_t kSofHeaderBytes = 6;
constexpr std::size_t kDhtHeaderBytes = 17;  // class/slot byte and 16 code counts
constexpr std::size_t kMaxHuffmanCodeLength = 16;
// An Adobe APP14 payload: "Adobe", version, two flag words, then the transform byte.
constexpr std::size_t kAdobeTransformOffset = 11;
constexpr std::uint32_t kAdobeTransformNone = 0;
// Component ids 'R', 'G', 'B' mark an RGB file that carries no marker saying so.
constexpr std::uint32_t kRgbComponentIds[3] = {'R', 'G', 'B'};
// A JFIF APP0 payload starts with this identifier, terminator included.
constexpr char kJfifIdentifier[] = "JFIF";
// DC differences are categories 0 to 11 for 8-bit samples.
constexpr std::uint32_t kMaxDcCategory = 11;
constexpr std::uint32_t kZrlSymbol = 0xF0;
constexpr std::uint32_t kZrlRun = 16;
// The shortest Huffman code is one bit and every block codes a DC symbol and at least one AC symbol
// (an EOB at the least), so a block can never take fewer bits than this.
constexpr std::uint64_t kMinBitsPerBlock = 2;
// Green from YCbCr, as the JFIF colour space defines it (red and blue below work in millionths).
constexpr double kCbToG = 0.344136;
constexpr double kCrToG = 0.714136;
constexpr double kSampleCentre = 128.0;

std::uint32_t read_u16_be(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0] << 8 | p[1]); }
bool is_restart_marker(std::uint8_t b) { return b >= kMarkerRst0 && b <= kMarkerRst7; }

// clamp_to_u8(lround(v)) without the library call: truncation plus an exact look at the fraction.
inline std::uint8_t round_to_u8(double v) {
  if (v >= 254.5) return 255;
  if (!(v >= 0.5)) return 0;  // lround gives 0 or less (NaN cannot reach here, but would give 0)
  const int whole = sorrel::saturatingCast<int>(v);
  return static_cast<std::uint8_t>(whole + (v - whole >= 0.5 ? 1 : 0));
}

// The same result as round_to_u8 for |v| below 2^51, in a form the compiler vectorises: no
// floating-point comparison (which blocks it) and no float-to-int conversion. Adding 1.5 x 2^52
// leaves the nearest integer, ties to even, in the low mantissa bits; a tie that went down (the
// remainder is exactly +0.5) is moved up, so ties go away from zero as lround's do; the clamp is on
// integers.
constexpr double kIntegerShift = 6755399441055744.0;
inline std::uint8_t round_to_u8_vector(double v) {
  const double shifted = v + kIntegerShift;
  const double nearest = shifted - kIntegerShift;
  std::int64_t n = std::bit_cast<std::int64_t>(shifted) - std::bit_cast<std::int64_t>(kIntegerShift);
  n += std::bit_cast<std::uint64_t>(v - nearest) == std::bit_cast<std::uint64_t>(0.5) ? 1 : 0;
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(n, 0, 255));
}

struct DctConstants {
  std::array<double, 64> cosines{};       // cos((2i + 1) j pi / 16) at [i * 8 + j]
  std::array<double, 64> by_frequency{};  // the same values at [j * 8 + i], a row per frequency
  std::array<double, 64> scales{};        // C(u) x C(v) at [v * 8 + u], the first product of each term
};

const DctConstants& dct_constants() {
  static const DctConstants constants = [] {
    DctConstants c;
    constexpr double kPi = 3.14159265358979323846;
    for (int i = 0; i < 8; ++i) {
      for (int j = 0; j < 8; ++j) c.cosines[i * 8 + j] = std::cos((2 * i + 1) * j * kPi / 16);
    }
    for (int i = 0; i < 64; ++i) c.by_frequency[(i % 8) * 8 + i / 8] = c.cosines[i];
    for (int v = 0; v < 8; ++v) {
      for (int u = 0; u < 8; ++u) c.scales[v * 8 + u] = (u == 0 ? kJpegDctC0 : 1.0) * (v == 0 ? kJpegDctC0 : 1.0);
    }
    return c;
  }();
  return constants;
}

// The hot loops are also built for wider vectors, picked at run time where the processor has them:
// the same IEEE operations in the same order (fused multiply-add stays off), so the same results.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define SORREL_JPEG_VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define SORREL_JPEG_VECTOR_CLONES
#endif

// The terms of the direct evaluation are summed per sample in natural coefficient order, each one
// (C(u) C(v) F) x cos_x,u x cos_y,v left to right. Terms of zero coefficients add a signed zero and
// change no sum, so visiting only the set bits of `nonzero` in ascending order gives the same doubles.
SORREL_JPEG_VECTOR_CLONES void inverse_dct_terms(const std::int32_t* coefficients, std::uint64_t nonzero,
                                                 std::uint8_t* out, std::size_t stride) {
  const DctConstants& k = dct_constants();
  if ((nonzero & ~std::uint64_t{1}) == 0) {
    // Only the DC term: cos 0 is exactly 1, so every sample has the same sum.
    const double s = 0.0 + k.scales[0] * static_cast<double>(coefficients[0]);
    const std::uint8_t sample = round_to_u8(s * 0.25 + kSampleCentre);
    for (int y = 0; y < 8; ++y) std::memset(out + y * stride, sample, 8);
    return;
  }
  // Coefficients are int32 and each basis product is at most 1 in size, so |sums| stays below
  // 64 x 2^31, far inside the range of round_to_u8_vector.
  // The first term is stored rather than added to 0.0: that changes at most the sign of a zero sum,
  // which rounds the same.
  double sums[64];
  bool first = true;
  while (nonzero != 0) {
    const int index = __builtin_ctzll(nonzero);
    nonzero &= nonzero - 1;
    const double a = k.scales[index] * static_cast<double>(coefficients[index]);
    const double* cos_u = k.by_frequency.data() + (index & 7) * 8;
    const double* cos_v = k.by_frequency.data() + (index >> 3) * 8;
    double row[8];
    for (int x = 0; x < 8; ++x) row[x] = a * cos_u[x];
    for (int y = 0; y < 8; ++y) {
      const double cy = cos_v[y];
      double* s = sums + y * 8;
      if (first) {
        for (int x = 0; x < 8; ++x) s[x] = row[x] * cy;
      } else {
        for (int x = 0; x < 8; ++x) s[x] += row[x] * cy;
      }
    }
    first = false;
  }
  std::uint8_t samples[64];
  for (int i = 0; i < 64; ++i) samples[i] = round_to_u8_vector(sums[i] * 0.25 + kSampleCentre);
  for (int y = 0; y < 8; ++y) std::memcpy(out + y * stride, samples + y * 8, 8);
}

struct BlockTables {
  const JpegHuffmanTable* dc;
  const JpegHuffmanTable* ac;
  const std::uint32_t* quant;
};

bool block_tables(const JpegComponent& component, const JpegDecoder& decoder, BlockTables& tables) {
  if (component.quant_table >= kTableSlots || component.dc_table >= kTableSlots || component.ac_table >= kTableSlots ||
      !decoder.quant_tables[component.quant_table].defined) {
    return false;
  }
  tables = {&decoder.dc_tables[component.dc_table], &decoder.ac_tables[component.ac_table],
            decoder.quant_tables[component.quant_table].values.data()};
  return true;
}

// Huffman-decodes and dequantises one block into `coefficients`, which must be all zero on entry;
// `nonzero` gets a bit per natural index that is not zero, so the caller can clear just those.
bool decode_coefficients(JpegBitReader& reader, JpegComponent& component, const BlockTables& tables,
                         std::int32_t* coefficients, std::uint64_t& nonzero) {
  nonzero = 0;
  std::uint32_t t = 0;
  std::uint32_t bits = 0;
  if (!jpeg_decode_symbol(reader, *tables.dc, t) || t > kMaxDcCategory || !reader.read_bits(t, bits)) return false;
  component.dc_predictor += jpeg_extend(bits, t);
  // Only hostile data leave the int32 range; they are held at its edge rather than wrapped.
  const std::int64_t dc = component.dc_predictor * static_cast<std::int64_t>(tables.quant[0]);
  coefficients[0] = static_cast<std::int32_t>(std::clamp<std::int64_t>(dc, INT32_MIN, INT32_MAX));
  if (coefficients[0] != 0) nonzero = 1;
  for (std::uint32_t k = 1; k < 64;) {
    std::uint32_t symbol = 0;
    if (!jpeg_decode_symbol(reader, *tables.ac, symbol)) return false;
    const std::uint32_t run = symbol >> 4;
    const std::uint32_t size = symbol & 15;
    if (size != 0) {
      k += run;
      if (k > 63 || !reader.read_bits(size, bits)) return false;
      const std::uint32_t natural = kJpegZigZag[k];
      // At most 2^15 x 65535, inside int32.
      coefficients[natural] = jpeg_extend(bits, size) * static_cast<std::int32_t>(tables.quant[natural]);
      if (coefficients[natural] != 0) nonzero |= std::uint64_t{1} << natural;
      ++k;
    } else if (symbol == kZrlSymbol) {
      k += kZrlRun;
    } else {
      break;
    }
  }
  return true;
}

void reset_predictors(JpegDecoder& decoder) {
  for (JpegComponent& c : decoder.components) c.dc_predictor = 0;
}

// Column (or row) of each component's plane for every pixel column: the nearest-neighbour
// upsampling, computed once instead of per pixel.
std::vector<std::uint32_t> sample_map(std::uint32_t pixels, std::uint32_t sampling, std::uint32_t max_sampling,
                                      std::uint32_t plane_size) {
  std::vector<std::uint32_t> map(pixels);
  for (std::uint32_t i = 0; i < pixels; ++i) {
    const std::uint64_t at = static_cast<std::uint64_t>(sampling) * i / max_sampling;
    map[i] = static_cast<std::uint32_t>(std::min<std::uint64_t>(plane_size - 1, at));
  }
  return map;
}

// The conversion in millionths: the constants have six decimals, so Y x 10^6 + 1402000 (Cr - 128) and
// its kin are the exact values of the formulas. Y x 10^6 is a whole number of millions, so the
// rounded sum is Y plus the rounded chroma part: per-chroma tables of small offsets, no floating
// point per pixel. A sum exactly halfway between two integers is the one place where the double
// evaluation can round the other way (its constants are not exact in binary); that happens only for
// green and some (Cb, Cr) pairs, which the green table marks to take the double form.
constexpr std::int32_t kMillion = 1000000;
constexpr std::int32_t kCrToRMillionths = 1402000;
constexpr std::int32_t kCbToGMillionths = 344136;
constexpr std::int32_t kCrToGMillionths = 714136;
constexpr std::int32_t kCbToBMillionths = 1772000;
constexpr std::int16_t kGreenHalfway = INT16_MIN;

// Rounded (half up) millionths, as the offset to add to Y.
std::int16_t rounded_offset(std::int32_t millionths) {
  const std::int32_t n = millionths + kMillion / 2;
  const std::int32_t q = n / kMillion;
  return static_cast<std::int16_t>(n % kMillion < 0 ? q - 1 : q);  // floor division
}

struct ColourTables {
  std::array<std::int16_t, 256> red{};   // by Cr
  std::array<std::int16_t, 256> blue{};  // by Cb
  std::vector<std::int16_t> green;       // by Cb x 256 + Cr
};

const ColourTables& colour_tables() {
  static const ColourTables tables = [] {
    ColourTables t;
    t.green.resize(256 * 256);
    for (int i = 0; i < 256; ++i) {
      t.red[i] = rounded_offset(kCrToRMillionths * (i - 128));
      t.blue[i] = rounded_offset(kCbToBMillionths * (i - 128));
    }
    for (int cb = 0; cb < 256; ++cb) {
      for (int cr = 0; cr < 256; ++cr) {
        const std::int32_t g = -kCbToGMillionths * (cb - 128) - kCrToGMillionths * (cr - 128);
        const bool halfway = ((g % kMillion) + kMillion) % kMillion == kMillion / 2;
        t.green[cb * 256 + cr] = halfway ? kGreenHalfway : rounded_offset(g);
      }
    }
    return t;
  }();
  return tables;
}

// clamp_to_u8, inline for the per-pixel loop.
inline std::uint8_t clamp_sample(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

inline void ycbcr_to_rgb(std::uint8_t y, std::uint8_t cb, std::uint8_t cr, const ColourTables& t, std::uint8_t* rgb) {
  const std::int16_t green = t.green[cb * 256 + cr];
  rgb[0] = clamp_sample(y + t.red[cr]);
  rgb[1] = green != kGreenHalfway
               ? clamp_sample(y + green)
               : round_to_u8(static_cast<double>(y) - kCbToG * (cb - kSampleCentre) - kCrToG * (cr - kSampleCentre));
  rgb[2] = clamp_sample(y + t.blue[cb]);
}

SORREL_JPEG_VECTOR_CLONES void add_chroma_offsets(const std::uint8_t* __restrict luma,
                                                  const std::int16_t* __restrict red,
                                                  const std::int16_t* __restrict green,
                                                  const std::int16_t* __restrict blue, std::uint8_t* __restrict out,
                                                  std::uint32_t width) {
  // One 32-bit store per pixel (bytes R, G, B, A in memory order), which the compiler vectorises.
  for (std::size_t x = 0; x < width; ++x) {
    const int y = luma[x];
    const std::uint32_t r = static_cast<std::uint32_t>(std::clamp(y + red[x], 0, 255));
    const std::uint32_t g = static_cast<std::uint32_t>(std::clamp(y + green[x], 0, 255));
    const std::uint32_t b = static_cast<std::uint32_t>(std::clamp(y + blue[x], 0, 255));
    const std::uint32_t pixel = r | g << 8 | b << 16 | 0xFF000000u;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out + 4 * x, &pixel, 4);
    } else {
      const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                     static_cast<std::uint8_t>(b), 255};
      std::memcpy(out + 4 * x, bytes, 4);
    }
  }
}

// How the samples of a frame are to be read as colours, decided from its markers and component ids
// as the common tools decide it: a JFIF file is YCbCr, an Adobe file says so in its transform byte,
// and otherwise the ids tell RGB from YCbCr.
enum class ColourModel : std::uint8_t { Grey = 0, YCbCr = 1, Rgb = 2, Cmyk = 3, InvertedCmyk = 4, InvertedYcck = 5 };

ColourModel colour_model(const JpegDecoder& decoder) {
  const std::vector<JpegComponent>& c = decoder.components;
  if (c.size() == 1) return ColourModel::Grey;
  if (c.size() == 3) {
    if (decoder.jfif_marker) return ColourModel::YCbCr;
    if (decoder.adobe_marker) {
      return decoder.adobe_transform == kAdobeTransformNone ? ColourModel::Rgb : ColourModel::YCbCr;
    }
    const bool rgb_ids = c[0].id == kRgbComponentIds[0] && c[1].id == kRgbComponentIds[1] &&
                         c[2].id == kRgbComponentIds[2];
    return rgb_ids ? ColourModel::Rgb : ColourModel::YCbCr;
  }
  // Adobe's CMYK is stored inverted (255 is no ink); any transform but "none" is YCCK.
  if (!decoder.adobe_marker) return ColourModel::Cmyk;
  return decoder.adobe_transform == kAdobeTransformNone ? ColourModel::InvertedCmyk : ColourModel::InvertedYcck;
}

// An inverted ink sample times the inverted key, rounded: the share of light both let through.
inline std::uint8_t light_through(std::uint32_t ink, std::uint32_t key) {
  return static_cast<std::uint8_t>((2 * ink * key + 255) / 510);
}

void convert_colours(const JpegDecoder& decoder, std::uint8_t* rgba) {
  const std::size_t n = decoder.components.size();
  const ColourModel model = colour_model(decoder);
  std::vector<std::uint32_t> columns[4];
  for (std::size_t c = 0; c < n; ++c) {
    const JpegComponent& comp = decoder.components[c];
    columns[c] = sample_map(decoder.width, comp.h_sampling, decoder.max_h, comp.plane_width);
  }
  const ColourTables& tables = colour_tables();
  // Per-row state of the three-component path.
  const bool luma_full = n == 3 && decoder.components[0].h_sampling == decoder.max_h;
  std::vector<std::int16_t> red, green, blue;
  std::vector<std::uint8_t> halfway, luma_row;
  if (n == 3) {
    red.resize(decoder.width);
    green.resize(decoder.width);
    blue.resize(decoder.width);
    halfway.resize(decoder.width);
    if (!luma_full) luma_row.resize(decoder.width);
  }
  const std::uint8_t* chroma_rows[2] = {nullptr, nullptr};
  bool row_has_halfway = false;
  for (std::uint32_t y = 0; y < decoder.height; ++y) {
    const std::uint8_t* rows[4] = {};
    for (std::size_t c = 0; c < n; ++c) {
      const JpegComponent& comp = decoder.components[c];
      const std::uint64_t at = static_cast<std::uint64_t>(comp.v_sampling) * y / decoder.max_v;
      rows[c] = comp.plane.data() + std::min<std::uint64_t>(comp.plane_height - 1, at) * comp.plane_width;
    }
    std::uint8_t* out = rgba + static_cast<std::size_t>(y) * decoder.width * 4;
    if (n == 1) {
      for (std::uint32_t x = 0; x < decoder.width; ++x, out += 4) {
        out[0] = out[1] = out[2] = rows[0][columns[0][x]];
        out[3] = 255;
      }
    } else if (model == ColourModel::Rgb) {
      for (std::uint32_t x = 0; x < decoder.width; ++x, out += 4) {
        for (std::size_t c = 0; c < 3; ++c) out[c] = rows[c][columns[c][x]];
        out[3] = 255;
      }
    } else if (n == 3) {
      // Chroma offsets per column, rebuilt only when a chroma row changes (every second row for
      // 4:2:0); the per-pixel loop then adds them to Y and vectorises.
      if (rows[1] != chroma_rows[0] || rows[2] != chroma_rows[1]) {
        chroma_rows[0] = rows[1];
        chroma_rows[1] = rows[2];
        row_has_halfway = false;
        for (std::uint32_t x = 0; x < decoder.width; ++x) {
          const std::uint8_t cb = rows[1][columns[1][x]];
          const std::uint8_t cr = rows[2][columns[2][x]];
          const std::int16_t g = tables.green[cb * 256 + cr];
          red[x] = tables.red[cr];
          green[x] = g == kGreenHalfway ? 0 : g;
          blue[x] = tables.blue[cb];
          halfway[x] = g == kGreenHalfway;
          row_has_halfway |= halfway[x];
        }
      }
      const std::uint8_t* luma = rows[0];
      if (!luma_full) {
        for (std::uint32_t x = 0; x < decoder.width; ++x) luma_row[x] = rows[0][columns[0][x]];
        luma = luma_row.data();
      }
      add_chroma_offsets(luma, red.data(), green.data(), blue.data(), out, decoder.width);
      if (row_has_halfway) {
        for (std::uint32_t x = 0; x < decoder.width; ++x) {
          if (halfway[x]) ycbcr_to_rgb(luma[x], rows[1][columns[1][x]], rows[2][columns[2][x]], tables, out + 4 * x);
        }
      }
    } else {
      for (std::uint32_t x = 0; x < decoder.width; ++x, out += 4) {
        std::uint8_t s[4];
        for (std::size_t c = 0; c < 4; ++c) s[c] = rows[c][columns[c][x]];
        if (model == ColourModel::Cmyk) {
          for (int i = 0; i < 3; ++i) out[i] = static_cast<std::uint8_t>(255 - std::min(255, s[i] + s[3]));
        } else {
          // YCCK holds the colour part as YCbCr of the ink amounts; inverted, that is the stored CMY.
          if (model == ColourModel::InvertedYcck) {
            ycbcr_to_rgb(s[0], s[1], s[2], tables, s);
            for (int i = 0; i < 3; ++i) s[i] = static_cast<std::uint8_t>(255 - s[i]);
          }
          for (int i = 0; i < 3; ++i) out[i] = light_through(s[i], s[3]);
        }
        out[3] = 255;
      }
    }
  }
}

}  // namespace

const std::array<double, 64>& jpeg_cosine_table() { return dct_constants().cosines; }

void jpeg_ycbcr_to_rgb(std::uint8_t y, std::uint8_t cb, std::uint8_t cr, std::uint8_t* rgb) {
  ycbcr_to_rgb(y, cb, cr, colour_tables(), rgb);
}

// ---------------------------------------------------------------------------------------------
// Bit reader

bool JpegBitReader::next_entropy_byte(std::uint8_t& byte, std::size_t& start) {
  start = pos_;
  std::size_t at = pos_;
  for (;;) {
    if (at >= size_) return false;
    if (data_[at] != 0xFF) {
      byte = data_[at];
      pos_ = at + 1;
      return true;
    }
    if (at + 1 >= size_) return false;
    const std::uint8_t next = data_[at + 1];
    if (next == 0x00) {
      byte = 0xFF;
      pos_ = at + 2;
      return true;
    }
    if (!is_restart_marker(next)) return false;
    at += 2;  // a restart marker inside an interval carries no bits
  }
}

void JpegBitReader::refill() {
  while (count_ <= 56) {
    std::uint8_t byte = 0;
    std::size_t start = 0;
    if (!exhausted_ && next_entropy_byte(byte, start)) {
      buffer_ |= static_cast<std::uint64_t>(byte) << (56 - count_);
      real_bits_ += 8;
      starts_[loaded_++ & 15] = start;
    } else {
      exhausted_ = true;  // zeros from here on, only for looking ahead
    }
    count_ += 8;
  }
}

bool JpegBitReader::read_bits(std::uint32_t n, std::uint32_t& value) {
  value = 0;
  if (n == 0) return true;
  if (count_ < n) refill();
  if (n > real_bits_) return false;
  value = static_cast<std::uint32_t>(buffer_ >> (64 - n));
  return skip(n);
}

void JpegBitReader::align_to_byte() { skip(real_bits_ % 8); }

bool JpegBitReader::consume_restart_marker() {
  align_to_byte();
  // Hand the whole bytes looked at ahead back to the data, at the place the first of them began.
  const std::uint32_t unread = real_bits_ / 8;
  std::size_t at = unread != 0 ? starts_[(loaded_ - unread) & 15] : pos_;
  buffer_ = 0;
  count_ = 0;
  real_bits_ = 0;
  exhausted_ = false;
  pos_ = at;
  if (at >= size_ || data_[at] != 0xFF) return true;  // marker missing: the bits simply continue
  std::size_t last_ff = at;
  while (at < size_ && data_[at] == 0xFF) last_ff = at++;
  if (at >= size_) return false;
  if (is_restart_marker(data_[at])) {
    pos_ = at + 1;
    return true;
  }
  if (data_[at] == 0x00) {
    pos_ = last_ff;  // stuffed data, not a marker
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Tables and blocks

bool build_jpeg_huffman_table(const std::uint8_t* counts, const std::uint8_t* symbols, std::size_t symbol_count,
                              JpegHuffmanTable& table) {
  table = JpegHuffmanTable{};
  std::uint32_t code = 0;
  std::size_t used = 0;
  for (std::uint32_t length = 1; length <= kMaxHuffmanCodeLength; ++length) {
    for (std::uint32_t i = 0; i < counts[length - 1]; ++i) {
      if (used == symbol_count) return false;
      table.entries.push_back({code, length, symbols[used++]});
      ++code;
    }
    if (code > (std::uint32_t{1} << length)) return false;
    code *= 2;
  }
  if (used != symbol_count) return false;
  for (const JpegHuffmanEntry& e : table.entries) {
    if (e.length > kJpegLookupBits) break;
    // Every look-up index that starts with this code.
    const std::uint32_t spare = kJpegLookupBits - e.length;
    const std::uint32_t first = e.code << spare;
    for (std::uint32_t i = 0; i < (std::uint32_t{1} << spare); ++i) {
      table.lookup[first + i] = static_cast<std::uint16_t>(e.length << 8 | e.symbol);
    }
  }
  table.ready = true;
  return true;
}

// Canonical codes are prefix-free, so the one look-up (or the one entry) whose code the next bits
// start with is what reading bit by bit and matching after each would find.
bool jpeg_decode_symbol(JpegBitReader& reader, const JpegHuffmanTable& table, std::uint32_t& symbol) {
  if (!table.ready) return false;
  const std::uint32_t next = reader.peek16();
  const std::uint16_t hit = table.lookup[next >> (16 - kJpegLookupBits)];
  if (hit != 0) {
    symbol = hit & 0xFF;
    return reader.skip(hit >> 8);
  }
  for (const JpegHuffmanEntry& e : table.entries) {
    if (e.length > kJpegLookupBits && (next >> (16 - e.length)) == e.code) {
      symbol = e.symbol;
      return reader.skip(e.length);
    }
  }
  return false;
}

std::int32_t jpeg_extend(std::uint32_t value, std::uint32_t bits) {
  if (bits == 0) return 0;
  const std::int32_t v = static_cast<std::int32_t>(value);
  return v >= (std::int32_t{1} << (bits - 1)) ? v : v - (std::int32_t{1} << bits) + 1;
}

bool jpeg_decode_block(JpegBitReader& reader, JpegComponent& component, const JpegDecoder& decoder, std::uint8_t* out) {
  BlockTables tables{};
  std::int32_t coefficients[64] = {};
  std::uint64_t nonzero = 0;
  if (!block_tables(component, decoder, tables) ||
      !decode_coefficients(reader, component, tables, coefficients, nonzero)) {
    return false;
  }
  inverse_dct_terms(coefficients, nonzero, out, 8);
  return true;
}

bool jpeg_inverse_dct_block(const std::int32_t* coefficients, std::uint8_t* out) {
  const DctConstants& k = dct_constants();
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      double s = 0.0;
      for (int v = 0; v < 8; ++v) {
        for (int u = 0; u < 8; ++u) {
          s += k.scales[v * 8 + u] * static_cast<double>(coefficients[v * 8 + u]) * k.cosines[x * 8 + u] *
               k.cosines[y * 8 + v];
        }
      }
      out[y * 8 + x] = round_to_u8(s * 0.25 + kSampleCentre);
    }
  }
  return true;
}

void jpeg_inverse_dct_sparse(const std::int32_t* coefficients, std::uint8_t* out) {
  std::uint64_t nonzero = 0;
  for (int i = 0; i < 64; ++i) {
    if (coefficients[i] != 0) nonzero |= std::uint64_t{1} << i;
  }
  inverse_dct_terms(coefficients, nonzero, out, 8);
}

int jpeg_component_index_by_id(const JpegDecoder& decoder, std::uint32_t id) {
  for (std::size_t i = 0; i < decoder.components.size(); ++i) {
    if (decoder.components[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

// ---------------------------------------------------------------------------------------------
// Segments

namespace {

bool read_dqt(const std::uint8_t* p, std::size_t n, JpegDecoder& decoder) {
  std::size_t at = 0;
  while (at < n) {
    const std::uint32_t precision = p[at] >> 4;
    const std::uint32_t slot = p[at] & 15;
    ++at;
    if (slot >= kTableSlots || precision >= 2) return false;
    const std::size_t bytes = precision == 0 ? 64 : 128;
    if (n - at < bytes) return false;
    JpegQuantTable& table = decoder.quant_tables[slot];
    for (std::size_t k = 0; k < 64; ++k) {
      table.values[kJpegZigZag[k]] = precision == 0 ? p[at + k] : read_u16_be(p + at + 2 * k);
    }
    table.defined = true;
    at += bytes;
  }
  return true;
}

bool read_dht(const std::uint8_t* p, std::size_t n, JpegDecoder& decoder) {
  std::size_t at = 0;
  while (at < n) {
    if (n - at < kDhtHeaderBytes) return false;
    const std::uint32_t table_class = p[at] >> 4;
    const std::uint32_t slot = p[at] & 15;
    if (table_class > 1 || slot >= kTableSlots) return false;
    const std::uint8_t* counts = p + at + 1;
    at += kDhtHeaderBytes;
    std::size_t total = 0;
    for (std::size_t i = 0; i < kMaxHuffmanCodeLength; ++i) total += counts[i];
    if (total > n - at) return false;
    JpegHuffmanTable& table = table_class == 0 ? decoder.dc_tables[slot] : decoder.ac_tables[slot];
    if (!build_jpeg_huffman_table(counts, p + at, total, table)) return false;
    at += total;
  }
  return true;
}

bool read_sof0(const std::uint8_t* p, std::size_t n, JpegDecoder& decoder) {
  // A file holds one frame: a second one after a scan would not match the planes already filled.
  if (n < kSofHeaderBytes || p[0] != 8 || decoder.scans_decoded != 0) return false;
  decoder.height = read_u16_be(p + 1);
  decoder.width = read_u16_be(p + 3);
  const std::size_t count = p[5];
  if (decoder.width == 0 || decoder.height == 0 || (count != 1 && count != 3 && count != 4) ||
      n < kSofHeaderBytes + 3 * count) {
    return false;
  }
  decoder.components.clear();
  decoder.max_h = decoder.max_v = 1;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* c = p + kSofHeaderBytes + 3 * i;
    JpegComponent component;
    component.id = c[0];
    component.h_sampling = c[1] >> 4;
    component.v_sampling = c[1] & 15;
    component.quant_table = c[2];
    if (component.h_sampling < 1 || component.h_sampling > kMaxSampling || component.v_sampling < 1 ||
        component.v_sampling > kMaxSampling || component.quant_table >= kTableSlots) {
      return false;
    }
    decoder.max_h = std::max(decoder.max_h, component.h_sampling);
    decoder.max_v = std::max(decoder.max_v, component.v_sampling);
    decoder.components.push_back(std::move(component));
  }
  decoder.frame_seen = true;
  return true;
}

// The entropy data run to the first 0xFF (of a run) that starts a marker other than a restart.
std::size_t entropy_end(const std::uint8_t* data, std::size_t size, std::size_t start) {
  std::size_t at = start;
  while (at < size) {
    const void* found = std::memchr(data + at, 0xFF, size - at);
    if (found == nullptr) break;
    const std::size_t run = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - data);
    std::size_t after = run;
    while (after < size && data[after] == 0xFF) ++after;
    if (after >= size) break;
    if (data[after] != 0x00 && !is_restart_marker(data[after])) return run;
    at = after + 1;
  }
  // No closing marker: everything but the last byte.
  return std::max(start, size - 1);
}

bool read_sos(const std::uint8_t* data, std::size_t size, std::size_t payload, std::size_t n, JpegDecoder& decoder) {
  const std::uint8_t* p = data + payload;
  if (n < 6 || !decoder.frame_seen) return false;
  const std::size_t count = p[0];
  if (count == 0 || n < (count + 2) * 2) return false;
  decoder.scan_components.clear();
  for (std::size_t i = 0; i < count; ++i) {
    const int index = jpeg_component_index_by_id(decoder, p[1 + 2 * i]);
    const std::uint32_t dc = p[2 + 2 * i] >> 4;
    const std::uint32_t ac = p[2 + 2 * i] & 15;
    if (index < 0 || dc >= kTableSlots || ac >= kTableSlots) return false;
    decoder.components[static_cast<std::size_t>(index)].dc_table = dc;
    decoder.components[static_cast<std::size_t>(index)].ac_table = ac;
    decoder.scan_components.push_back(static_cast<std::uint32_t>(index));
  }
  const std::uint8_t* tail = p + 1 + 2 * count;
  if (tail[0] != 0 || tail[1] != 63 || tail[2] != 0) return false;  // baseline: one full-spectrum pass
  const std::size_t start = payload + n;
  decoder.next_segment = entropy_end(data, size, start);
  decoder.entropy_data = data + start;
  decoder.entropy_size = decoder.next_segment - start;
  return true;
}

// The segments from `at` up to the next scan's data; tables and the restart interval may change
// between scans, so the same walk serves the first scan and the later ones.
bool read_segments_to_scan(std::size_t at, JpegDecoder& decoder) {
  const std::uint8_t* data = decoder.data;
  const std::size_t size = decoder.size;
  if (data == nullptr || at > size) return false;
  for (;;) {
    if (size - at < 2) return false;
    while (at < size && data[at] != 0xFF) ++at;  // stray bytes between segments
    while (at < size && data[at] == 0xFF) ++at;  // fill bytes
    if (at >= size) return false;
    const std::uint8_t marker = data[at++];
    if (marker == kMarkerEoi) return false;  // no scan
    if (is_restart_marker(marker) || marker == kMarkerSoi || marker == kMarkerTem) continue;
    if (size - at < 2) return false;
    const std::size_t length = read_u16_be(data + at);
    at += 2;
    if (length < 2 || length - 2 > size - at) return false;
    const std::size_t n = length - 2;
    const std::uint8_t* p = data + at;
    bool ok = true;
    if (marker == kMarkerDqt) {
      ok = read_dqt(p, n, decoder);
    } else if (marker == kMarkerDht) {
      ok = read_dht(p, n, decoder);
    } else if (marker == kMarkerSof0) {
      ok = read_sof0(p, n, decoder);
    } else if (marker == kMarkerDri) {
      ok = n == 2;
      if (ok) decoder.restart_interval = read_u16_be(p);
    } else if (marker == kMarkerApp14) {
      if (n > kAdobeTransformOffset && std::memcmp(p, "Adobe", 5) == 0) {
        decoder.adobe_transform = p[kAdobeTransformOffset];
        decoder.adobe_marker = true;
      }
    } else if (marker == kMarkerApp0) {
      if (n >= sizeof kJfifIdentifier && std::memcmp(p, kJfifIdentifier, sizeof kJfifIdentifier) == 0) {
        decoder.jfif_marker = true;
      }
    } else if (marker == kMarkerSos) {
      return read_sos(data, size, at, n, decoder);
    } else if (marker > kMarkerSof0 && marker <= kMarkerSof15 && marker != kMarkerDht && marker != kMarkerJpg) {
      ok = false;  // other frame types and arithmetic coding
    }
    if (!ok) return false;
    at += n;
  }
}

}  // namespace

bool parse_jpeg_segments(const std::uint8_t* data, std::size_t size, JpegDecoder& decoder) {
  decoder = JpegDecoder{};
  if (data == nullptr || size < 4 || data[0] != 0xFF || data[1] != kMarkerSoi) return false;
  decoder.data = data;
  decoder.size = size;
  return read_segments_to_scan(2, decoder);
}

// ---------------------------------------------------------------------------------------------
// Scan

namespace {

// The blocks of the current scan into the planes of its components.
bool decode_scan(JpegDecoder& decoder, std::uint32_t mcus_x, std::uint32_t mcus_y) {
  if (decoder.entropy_data == nullptr || decoder.entropy_size == 0 || decoder.scan_components.empty()) return false;
  std::vector<BlockTables> tables(decoder.components.size());
  for (std::uint32_t index : decoder.scan_components) {
    if (index >= decoder.components.size()) return false;
    JpegComponent& comp = decoder.components[index];
    // A second scan of a component (or one listed twice) would code a part of the image twice.
    if (comp.scanned) return false;
    comp.scanned = true;
    if (!block_tables(comp, decoder, tables[index]) || !tables[index].dc->ready || !tables[index].ac->ready) {
      return false;
    }
  }
  // A scan of one component is never interleaved, whatever its sampling factors: its unit is one
  // block, in plain row order over the blocks that cover the component's own share of the image.
  const bool interleaved = decoder.scan_components.size() > 1;
  std::uint32_t units_x = mcus_x;
  std::uint32_t units_y = mcus_y;
  std::uint64_t blocks_per_unit = 1;
  if (interleaved) {
    blocks_per_unit = 0;
    for (std::uint32_t index : decoder.scan_components) {
      blocks_per_unit += decoder.components[index].h_sampling * decoder.components[index].v_sampling;
    }
  } else {
    const JpegComponent& only = decoder.components[decoder.scan_components.front()];
    const std::uint64_t samples_x = (std::uint64_t{decoder.width} * only.h_sampling + decoder.max_h - 1) / decoder.max_h;
    const std::uint64_t samples_y = (std::uint64_t{decoder.height} * only.v_sampling + decoder.max_v - 1) / decoder.max_v;
    units_x = static_cast<std::uint32_t>((samples_x + 7) / 8);
    units_y = static_cast<std::uint32_t>((samples_y + 7) / 8);
  }
  // Planes are sized from the header alone; make sure this scan's data could hold that many blocks
  // before its planes are allocated, so a few bytes cannot ask for gigabytes.
  const std::uint64_t min_bits = static_cast<std::uint64_t>(units_x) * units_y * blocks_per_unit * kMinBitsPerBlock;
  if ((min_bits + 7) / 8 > decoder.entropy_size) return false;

  for (std::uint32_t index : decoder.scan_components) {
    JpegComponent& comp = decoder.components[index];
    std::size_t width = 0, height = 0, bytes = 0;
    if (!checked_mul(std::size_t{comp.h_sampling} * 8, mcus_x, width) ||
        !checked_mul(std::size_t{comp.v_sampling} * 8, mcus_y, height) || !checked_mul(width, height, bytes)) {
      return false;
    }
    comp.plane_width = static_cast<std::uint32_t>(width);
    comp.plane_height = static_cast<std::uint32_t>(height);
    comp.plane.assign(bytes, 0);
  }
  reset_predictors(decoder);

  JpegBitReader reader(decoder.entropy_data, decoder.entropy_size);
  std::uint32_t since_restart = 0;
  std::int32_t coefficients[64] = {};
  for (std::uint32_t my = 0; my < units_y; ++my) {
    for (std::uint32_t mx = 0; mx < units_x; ++mx) {
      if (decoder.restart_interval != 0 && since_restart == decoder.restart_interval) {
        if (!reader.consume_restart_marker()) return false;
        reset_predictors(decoder);
        since_restart = 0;
      }
      for (std::uint32_t index : decoder.scan_components) {
        JpegComponent& comp = decoder.components[index];
        const std::uint32_t unit_rows = interleaved ? comp.v_sampling : 1;
        const std::uint32_t unit_columns = interleaved ? comp.h_sampling : 1;
        for (std::uint32_t row = 0; row < unit_rows; ++row) {
          for (std::uint32_t col = 0; col < unit_columns; ++col) {
            std::uint64_t nonzero = 0;
            if (!decode_coefficients(reader, comp, tables[index], coefficients, nonzero)) return false;
            const std::size_t block_x = col + std::size_t{unit_columns} * mx;
            const std::size_t block_y = row + std::size_t{unit_rows} * my;
            std::uint8_t* out = comp.plane.data() + block_y * 8 * comp.plane_width + block_x * 8;
            inverse_dct_terms(coefficients, nonzero, out, comp.plane_width);
            for (; nonzero != 0; nonzero &= nonzero - 1) coefficients[__builtin_ctzll(nonzero)] = 0;
          }
        }
      }
      ++since_restart;
    }
  }
  ++decoder.scans_decoded;
  return true;
}

}  // namespace

bool decode_jpeg_entropy(JpegDecoder& decoder, Image& image) {
  if (decoder.width == 0 || decoder.height == 0 || decoder.components.empty() ||
      !canvas_within_limit(decoder.width, decoder.height)) {
    return false;
  }
  const std::uint32_t mcu_width = decoder.max_h * 8;
  const std::uint32_t mcu_height = decoder.max_v * 8;
  const std::uint32_t mcus_x = (decoder.width + mcu_width - 1) / mcu_width;
  const std::uint32_t mcus_y = (decoder.height + mcu_height - 1) / mcu_height;
  // A sequential file may spread its components over several scans, interleaved or one each: read
  // them in turn until every component has its samples. Running out of scans before that fails, as
  // a picture missing a colour would be wrong; whatever follows the last one is not needed.
  for (;;) {
    if (!decode_scan(decoder, mcus_x, mcus_y)) return false;
    const bool whole = std::all_of(decoder.components.begin(), decoder.components.end(),
                                   [](const JpegComponent& c) { return c.scanned; });
    if (whole) break;
    if (!read_segments_to_scan(decoder.next_segment, decoder)) return false;
  }

  std::size_t pixel_bytes = 0;
  if (!checked_mul(std::size_t{decoder.width} * 4, decoder.height, pixel_bytes)) return false;
  std::vector<std::uint8_t> pixels(pixel_bytes);
  convert_colours(decoder, pixels.data());
  image.width = decoder.width;
  image.height = decoder.height;
  image.rgba = std::move(pixels);
  return true;
}

bool load_jpeg_memory(const std::uint8_t* data, std::size_t size, Image& out) {
  out = Image{};
  try {
    JpegDecoder decoder;
    Image image;
    if (!parse_jpeg_segments(data, size, decoder) || !decode_jpeg_entropy(decoder, image)) return false;
    out = std::move(image);
    return true;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  out = Image{};
  return false;
}

}  // namespace sd::png
