#pragma once
// Shared helpers of the builtin library tests: value builders, a readable rendering of results
// (multi-values spelled out) and calls through the registered function objects.
#include <functional>
#include <initializer_list>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "script/sorrel_script.h"

namespace sorrel::test {

inline Variable arr(std::initializer_list<Variable> items) {
  return Variable(std::vector<Variable>(items));
}

inline Variable tbl(std::initializer_list<std::pair<std::string, Variable>> entries) {
  VariableTable t;
  for (const auto& [k, v] : entries) t[k] = v;
  return Variable(std::move(t));
}

// Display text, except that a multi-value shows its values as "(a, b)" and strings inside it are
// quoted so that "" and nil differ.
inline std::string show(const Variable& v) {
  if (const std::vector<Variable>* values = multiValuesPtr(v)) {
    std::string out = "(";
    for (std::size_t i = 0; i < values->size(); ++i) {
      if (i) out += ", ";
      const Variable& e = (*values)[i];
      out += e.type == VarType::String ? "'" + e.stringValue() + "'" : show(e);
    }
    return out + ")";
  }
  return v.toString();
}

struct Outcome {
  VarType type = VarType::Nil;
  std::string text;
  std::string error;  // empty when the call returned

  bool operator==(const Outcome& o) const {
    return type == o.type && text == o.text && error == o.error;
  }
};

inline Outcome capture(const std::function<Variable()>& call) {
  Outcome o;
  try {
    const Variable v = call();
    o.type = v.type;
    o.text = show(v);
  } catch (const std::exception& e) {
    o.error = e.what();
  }
  return o;
}

// The value stored under `path`: a global ("print") or a library entry ("string.sub").
inline Variable lookupBuiltin(SorrelScript& s, const std::string& path) {
  const auto dot = path.find('.');
  if (dot == std::string::npos) return s.pullVariable(path);
  const Variable table = s.pullVariable(path.substr(0, dot));
  const VariableTable* t = table.table();
  if (!t) throw std::logic_error("no library table for " + path);
  const auto found = t->find(path.substr(dot + 1));
  if (found == t->end()) throw std::logic_error("no entry " + path);
  return found->second;
}

// Calls the registered function object itself, never the fast dispatch.
inline Variable callObject(SorrelScript& s, const std::string& path, std::vector<Variable> args) {
  const Variable f = lookupBuiltin(s, path);
  return f.callable()->function(args);
}

inline std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << "{type " << static_cast<int>(o.type) << ", text '" << o.text << "', error '"
            << o.error << "'}";
}

}  // namespace sorrel::test
