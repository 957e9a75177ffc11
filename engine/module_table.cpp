// Module tables: the natives of one module as a table of callables.
#include <unordered_map>

#include "engine/binding_kit.h"
#include "engine/process_objects.h"

namespace sorrel {

Variable makeModule(std::string_view moduleName, const std::vector<ModuleEntry>& entries) {
  VariableTable table;
  table.reserve(entries.size());
  for (const auto& [key, function] : entries) {
    if (table.count(key) != 0) continue;
    std::string debugName;
    debugName.append(moduleName).append(".").append(key);
    table.emplace(key, engine.createNativeCallable(function, std::move(debugName), BuiltinId::None));
  }
  return Variable(std::move(table));
}

}  // namespace sorrel
