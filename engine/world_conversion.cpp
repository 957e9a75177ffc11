// Conversion of the script's map, texture and quad tables into the renderer's world records.
#include "engine/world_conversion.h"

#include <algorithm>
#include <cstdint>

#include "engine/binding_kit.h"
#include "render/renderer_settings.h"

namespace sorrel {
namespace {

// Script containers are indexed by int32, so no longer list can be walked.
std::int32_t walkableLength(const Variable& value) {
  // containerLength gives an unsigned 64-bit count, so it is capped at INT32_MAX before the cast;
  // without the cap a length of 4294967296 would cast to 0 and the list would be walked as empty.
  return static_cast<std::int32_t>(std::min<std::uint64_t>(containerLength(value), INT32_MAX));
}

}  // namespace

bool convertTableOfTables(const Variable& value, IntGrid& grid) {
  const std::int32_t n = walkableLength(value);
  // The grid is emptied up front, so a false return leaves the rows converted before the failing
  // one in place.
  grid.clear();
  // Script indices run from 1 to n inclusive.
  for (std::int32_t i = 1; i <= n; ++i) {
    const Variable* row = getIndexedValuePtr(value, i);
    // A hole anywhere in the outer sequence fails the whole grid.
    if (row == nullptr) return false;
    const std::int32_t m = walkableLength(*row);
    std::vector<std::int32_t> cells;
    cells.reserve(static_cast<std::size_t>(m));
    for (std::int32_t j = 1; j <= m; ++j) {
      const Variable* cell = getIndexedValuePtr(*row, j);
      if (cell == nullptr) return false;
      // Rows need not share a length; each cell is read through integerValue, which reports errors
      // under "Velvo.setMap".
      cells.push_back(integerValue(*cell, "Velvo.setMap", "grid value"));
    }
    grid.push_back(std::move(cells));
  }
  return true;
}

bool convertTextureTable(const Variable& value, std::vector<VelvoImage*>& list) {
  const std::int32_t n = walkableLength(value);
  if (n == 0) return false;
  // Cleared only after the length check, so a later failure leaves a partial list behind.
  list.clear();
  for (std::int32_t i = 1; i <= n; ++i) {
    const Variable* e = getIndexedValuePtr(value, i);
    if (e == nullptr) return false;
    // Script index i lands in slot i - 1, and index 1 must be nil, so slot 0 of the list always
    // holds null.
    if (i == 1) {
      if (!e->isNil()) return false;
      list.push_back(nullptr);
    } else if (e->isNil()) {
      list.push_back(nullptr);
    } else if (e->type == VarType::Pointer) {
      list.push_back(static_cast<VelvoImage*>(e->pointerValue()));
    } else {
      // Any element that is neither nil nor a pointer, such as a number or string, fails the list.
      return false;
    }
  }
  return true;
}

bool convertQuadValue(const Variable& value, Quad& quad, std::string_view function,
                      bool textureRequired) {
  // A non-table fails before quad is written; later failures can leave some corners already set.
  if (value.type != VarType::Table) return false;
  static const char* const kCornerKeys[4] = {"tl", "tr", "br", "bl"};
  for (int k = 0; k < 4; ++k) {
    const Variable* corner = getFieldValuePtr(value, kCornerKeys[k]);
    // Each corner needs exactly three elements; two or four fail.
    if (corner == nullptr || containerLength(*corner) != 3) return false;
    float xyz[3];
    for (std::int32_t e = 1; e <= 3; ++e) {
      const Variable* element = getIndexedValuePtr(*corner, e);
      if (element == nullptr) return false;
      xyz[e - 1] = floatValue(*element, function, "quad coordinate");
    }
    // Corners are stored in the fixed order tl, tr, br, bl, scaled through internalPoint with
    // tileSize from the renderer settings.
    quad.corners[k] = internalPoint(xyz[0], xyz[1], xyz[2], tileSize);
  }
  const Variable* texture = getFieldValuePtr(value, "texture");
  if (texture == nullptr) {
    if (textureRequired) return false;
    quad.texture = 0;
  } else {
    quad.texture = integerValue(*texture, function, "texture");
  }
  // finalizeQuad runs only once all four corners and the texture are set.
  finalizeQuad(quad);
  return true;
}

bool convertQuadTable(const Variable& value, std::vector<Quad>& list) {
  const std::int32_t n = walkableLength(value);
  list.clear();
  for (std::int32_t i = 1; i <= n; ++i) {
    const Variable* e = getIndexedValuePtr(value, i);
    if (e == nullptr) return false;
    // Each element starts from a value-initialised quad, so nothing carries over from the previous
    // one.
    Quad quad{};
    if (!convertQuadValue(*e, quad, "Velvo.setMap", true)) return false;
    list.push_back(quad);
  }
  return true;
}

}  // namespace sorrel
