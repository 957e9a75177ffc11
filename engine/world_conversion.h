#pragma once
// Script tables to the renderer's world records: integer grids, the texture list and quads. Each
// conversion writes straight into its target and reports a shape it cannot take as false; a
// non-numeric value throws the binding kit's message under the function name given.

#include <string_view>
#include <vector>

#include "render/world.h"
#include "script/values/value.h"

namespace sorrel {

// A table of integer tables; a value that is no container is an empty grid.
bool convertTableOfTables(const Variable& value, IntGrid& grid);
// First element nil, then image pointers or nil; an empty or non-container value fails before the
// list is touched.
bool convertTextureTable(const Variable& value, std::vector<VelvoImage*>& list);
// A table of quad tables, converted as "Velvo.setMap" quads with a required texture.
bool convertQuadTable(const Variable& value, std::vector<Quad>& list);
// One quad table {tl=, tr=, br=, bl= (three numbers each: x, y, height), texture=} with the
// current tile size; the texture is 0 when absent and not required.
bool convertQuadValue(const Variable& value, Quad& quad, std::string_view function,
                      bool textureRequired);

}  // namespace sorrel
