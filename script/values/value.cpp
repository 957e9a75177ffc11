/*
 * Builds, compares, converts and displays script values, and frees their heap cells. A value keeps
 * small scalars inline and everything else in a counted cell chosen by its kind. The constructors
 * pick the cell, sending strings of up to kMaxSharedTextBytes through the per-thread short-string
 * table, and destroyCell is the one place that maps each kind to its cell type. Releasing a cell
 * that holds the last reference to an array, table or multivalue runs through a thread-local
 * queue, so freeing deeply nested containers loops instead of recursing. Table keys travel as
 * text: tableKeyText turns a key into it, and makeTableKeyVariable turns it back into the
 * narrowest value that reads the same.
 */
#include "script/values/value.h"

#include <cerrno>
#include <charconv>
#include <stdexcept>
#include <type_traits>

#include "common/number_text.h"
#include "common/saturating.h"
#include "script/values/callable.h"

namespace sorrel {
namespace {

// A container that holds itself has no finite display text, and deep nesting would exhaust the
// native stack; past this depth the display shows an elision instead of recursing.
constexpr std::size_t kMaxDisplayDepth = 64;

void appendDisplay(std::string& out, const Variable& v, std::vector<const void*>& path);

// A linear scan; the path is never longer than kMaxDisplayDepth, so this costs at most 64 compares
// per container.
bool onPath(const std::vector<const void*>& path, const void* p) {
  for (const void* q : path) {
    if (q == p) return true;
  }
  return false;
}

// path holds the containers being displayed, from the outermost down. A container already on it,
// or reached once the path is kMaxDisplayDepth deep, is shown as "[...]" or "{...}" instead of
// being expanded. Table entries appear in the order that iterating VariableTable gives.
void appendDisplay(std::string& out, const Variable& v, std::vector<const void*>& path) {
  switch (v.type) {
    case VarType::Nil:
      out += "not";
      return;
    case VarType::Int:
      out += formatInteger(v.intValue());
      return;
    case VarType::Float:
      out += floatText(v.floatValue());
      return;
    case VarType::String:
      out += v.stringValue();
      return;
    case VarType::Bool:
      out += v.boolValue() ? "true" : "false";
      return;
    case VarType::Array: {
      const VariableArray* a = v.array();
      // A null container pointer skips this check and displays as "[]".
      if (a && (onPath(path, a) || path.size() >= kMaxDisplayDepth)) {
        out += "[...]";
        return;
      }
      out += '[';
      if (a) {
        // Pushed before the elements and popped after them, so only ancestors count as a cycle:
        // the same array held twice side by side is expanded both times.
        path.push_back(a);
        bool first = true;
        for (const Variable& e : *a) {
          if (!first) out += ", ";
          first = false;
          appendDisplay(out, e, path);
        }
        path.pop_back();
      }
      out += ']';
      return;
    }
    case VarType::Table: {
      const VariableTable* t = v.table();
      if (t && (onPath(path, t) || path.size() >= kMaxDisplayDepth)) {
        out += "{...}";
        return;
      }
      out += '{';
      if (t) {
        path.push_back(t);
        bool first = true;
        for (const auto& [key, value] : *t) {
          if (!first) out += ", ";
          first = false;
          out += key;
          out += ": ";
          appendDisplay(out, value, path);
        }
        path.pop_back();
      }
      out += '}';
      return;
    }
    case VarType::Multi:
      out += "[multivalue]";
      return;
    case VarType::Function:
      out += "[function]";
      return;
    default:
      out += "[unconvertible type]";
      return;
  }
}

// Container cells whose last holder is going, waiting to be released by the outermost release in
// progress on this thread; null when no release is running.
thread_local std::vector<std::pair<std::uint8_t, void*>>* releaseQueue = nullptr;

}  // namespace

// Arrays of a million ints cost what the interpreters a user would pick instead spend.
static_assert(sizeof(Variable) == 16, "a value is a tag, a kind and one payload word");

// A function-local static, so references to it stay valid for the rest of the program and it is
// built on first use.
const std::string& Variable::emptyString() {
  static const std::string kEmpty;
  return kEmpty;
}

// Kinds without a case here fall to default and nothing is deleted, so every kind that holds a
// cell needs its own line.
void Variable::destroyCell(Kind kind, CellBase* cell) {
  switch (kind) {
    case Kind::String:
      delete static_cast<Cell<std::string>*>(cell);
      return;
    case Kind::Raw:
      delete static_cast<Cell<std::vector<char>>*>(cell);
      return;
    case Kind::Array:
      delete static_cast<Cell<ArrayPtr>*>(cell);
      return;
    case Kind::Table:
      delete static_cast<Cell<TablePtr>*>(cell);
      return;
    case Kind::Callable:
      delete static_cast<Cell<CallablePtr>*>(cell);
      return;
    case Kind::Multi:
      delete static_cast<Cell<MultiPtr>*>(cell);
      return;
    default:
      return;
  }
}

void Variable::releaseCell() {
  CellBase* cell = payload_.cell;
  payload_.cell = nullptr;
  bool ownsContainer = false;
  // A use count of 1 means this cell holds the only reference, so deleting it destroys the
  // container and every element in it. Otherwise deleting the cell only lowers the count, nothing
  // nested is freed, and it is done at once.
  if (kind_ == Kind::Array) ownsContainer = static_cast<Cell<ArrayPtr>*>(cell)->item.use_count() == 1;
  if (kind_ == Kind::Table) ownsContainer = static_cast<Cell<TablePtr>*>(cell)->item.use_count() == 1;
  if (kind_ == Kind::Multi) ownsContainer = static_cast<Cell<MultiPtr>*>(cell)->item.use_count() == 1;
  if (!ownsContainer) {
    destroyCell(kind_, cell);
    return;
  }
  if (releaseQueue) {
    // Deferred to the outer loop instead of recursing into the elements here.
    releaseQueue->emplace_back(static_cast<std::uint8_t>(kind_), cell);
    return;
  }
  // Outermost release: the queue lives on this frame. Destroying a popped cell destroys its
  // container's elements, and their own releases land back in this queue, so a chain of a thousand
  // nested arrays is freed in a thousand loop turns at one stack depth.
  std::vector<std::pair<std::uint8_t, void*>> queue;
  releaseQueue = &queue;
  queue.emplace_back(static_cast<std::uint8_t>(kind_), cell);
  while (!queue.empty()) {
    // Copied before pop_back, because destroying it may push onto this same vector and move its
    // storage.
    const auto last = queue.back();
    queue.pop_back();
    // Elements that were the last holders of containers queue them.
    destroyCell(static_cast<Kind>(last.first), static_cast<CellBase*>(last.second));
  }
  releaseQueue = nullptr;
}

// A text of up to kMaxSharedTextBytes may share its cell with every equal text made on this
// thread; a longer one always gets a cell of its own.
Variable::Variable(const std::string& v) : type(VarType::String) {
  if (v.size() <= kMaxSharedTextBytes) {
    holdShortString(v);
  } else {
    holdCell<std::string>(Kind::String, v);
  }
}
// A short text is copied even when moved in, because holdShortString either reuses a listed cell
// or copies into a new one.
Variable::Variable(std::string&& v) : type(VarType::String) {
  if (v.size() <= kMaxSharedTextBytes) {
    holdShortString(v);
  } else {
    holdCell<std::string>(Kind::String, std::move(v));
  }
}
Variable::Variable(std::vector<char>&& v) : type(VarType::Raw) {
  holdCell<std::vector<char>>(Kind::Raw, std::move(v));
}
Variable::Variable(std::vector<Variable>&& elements) : type(VarType::Array) {
  holdCell<ArrayPtr>(Kind::Array, std::make_shared<VariableArray>(std::move(elements)));
}
Variable::Variable(const std::vector<Variable>& elements) : type(VarType::Array) {
  holdCell<ArrayPtr>(Kind::Array, std::make_shared<VariableArray>(elements));
}
Variable::Variable(VariableTable&& entries) : type(VarType::Table) {
  holdCell<TablePtr>(Kind::Table, std::make_shared<VariableTable>(std::move(entries)));
}
Variable::Variable(const VariableTable& entries) : type(VarType::Table) {
  holdCell<TablePtr>(Kind::Table, std::make_shared<VariableTable>(entries));
}
Variable::Variable(const CallablePtr& callable) : type(VarType::Function) {
  holdCell<CallablePtr>(Kind::Callable, callable);
}

// Returns text that only this value holds. A value with no cell gets an empty one first. One whose
// cell is shared has its text copied into a new cell, which is swapped in; the old cell is
// released when own goes out of scope.
std::string& Variable::mutableStringValue() {
  auto* cell = static_cast<Cell<std::string>*>(payload_.cell);
  if (!cell) {
    holdCell<std::string>(Kind::String);
  } else if (!soleHolder(cell)) {
    // A cell of its own, never the shared one the short-string table would hand out.
    Variable own;
    own.type = VarType::String;
    own.holdCell<std::string>(Kind::String, cell->item);
    swap(own);
  }
  return static_cast<Cell<std::string>*>(payload_.cell)->item;
}

const std::vector<char>& Variable::rawValue() const {
  static const std::vector<char> kNoBytes;
  return payload_.cell ? static_cast<const Cell<std::vector<char>>*>(payload_.cell)->item : kNoBytes;
}

// The new value is built first and then swapped in, so the old payload is released only when fresh
// is destroyed, after this value already holds the new one. Passing the array this value already
// holds therefore keeps it alive through the swap.
void Variable::setArrayPayload(ArrayPtr array) {
  Variable fresh = fromArray(std::move(array));
  swap(fresh);
}

void Variable::setTablePayload(TablePtr table) {
  Variable fresh = fromTable(std::move(table));
  swap(fresh);
}

// Scalars, strings and raw bytes compare by content. For arrays, tables and multivalues the held
// shared pointers are compared, so two distinct arrays that are equal element by element are not
// the same payload. Values of different kinds never match.
bool Variable::samePayload(const Variable& other) const {
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case Kind::Int:
      return payload_.i == other.payload_.i;
    case Kind::Float:
      return payload_.f == other.payload_.f;
    case Kind::Bool:
      return payload_.b == other.payload_.b;
    case Kind::Pointer:
      return payload_.p == other.payload_.p;
    case Kind::String:
      return stringValue() == other.stringValue();
    case Kind::Raw:
      return rawValue() == other.rawValue();
    case Kind::Array:
      return *arrayPtr() == *other.arrayPtr();
    case Kind::Table:
      return *tablePtr() == *other.tablePtr();
    case Kind::Callable:
      return *callablePtr() == *other.callablePtr();
    case Kind::Multi:
      return *multiPtr() == *other.multiPtr();
  }
  return false;
}

Variable Variable::makeArray() { return fromArray(std::make_shared<VariableArray>()); }
Variable Variable::makeTable() { return fromTable(std::make_shared<VariableTable>()); }

Variable Variable::makeMulti(std::vector<Variable>&& values) {
  Variable v;
  v.type = VarType::Multi;
  v.holdCell<MultiPtr>(Kind::Multi, std::make_shared<MultiResult>(std::move(values)));
  return v;
}

Variable Variable::makeMulti(const std::vector<Variable>& values) {
  Variable v;
  v.type = VarType::Multi;
  v.holdCell<MultiPtr>(Kind::Multi, std::make_shared<MultiResult>(values));
  return v;
}

Variable Variable::fromArray(ArrayPtr array) {
  Variable v;
  v.type = VarType::Array;
  v.holdCell<ArrayPtr>(Kind::Array, std::move(array));
  return v;
}

Variable Variable::fromTable(TablePtr table) {
  Variable v;
  v.type = VarType::Table;
  v.holdCell<TablePtr>(Kind::Table, std::move(table));
  return v;
}

VariableArray* Variable::array() const {
  const ArrayPtr* p = arrayPtr();
  return p ? p->get() : nullptr;
}
VariableTable* Variable::table() const {
  const TablePtr* p = tablePtr();
  return p ? p->get() : nullptr;
}
ScriptCallable* Variable::callable() const {
  const CallablePtr* p = callablePtr();
  return p ? p->get() : nullptr;
}
MultiResult* Variable::multi() const {
  const MultiPtr* p = multiPtr();
  return p ? p->get() : nullptr;
}

std::string Variable::toString() const {
  std::string out;
  std::vector<const void*> path;
  appendDisplay(out, *this, path);
  return out;
}

// Null when v is not a multivalue; a multivalue without a payload gives an empty list, so callers
// can tell "not a multivalue" apart from "a multivalue of nothing".
const std::vector<Variable>* multiValuesPtr(const Variable& v) {
  if (v.type != VarType::Multi) return nullptr;
  static const std::vector<Variable> kNoValues;
  const MultiResult* m = v.multi();
  return m ? &m->values : &kNoValues;
}

bool isNumericVariable(const Variable& v) {
  return v.type == VarType::Int || v.type == VarType::Float || v.type == VarType::Bool;
}

double toDouble(const Variable& v) {
  switch (v.type) {
    case VarType::Int:
      return static_cast<double>(v.intValue());
    case VarType::Float:
      return static_cast<double>(v.floatValue());
    case VarType::Bool:
      return v.boolValue() ? 1.0 : 0.0;
    default:
      throw std::runtime_error("Expected a numeric value");
  }
}

float toFloat(const Variable& v) { return static_cast<float>(toDouble(v)); }

std::int32_t toInt(const Variable& v) {
  switch (v.type) {
    case VarType::Int:
      return v.intValue();
    case VarType::Float:
      // Goes through saturatingCast rather than a plain cast, whose result is undefined for a
      // double outside the int32 range.
      return saturatingCast<std::int32_t>(static_cast<double>(v.floatValue()));
    case VarType::Bool:
      return v.boolValue() ? 1 : 0;
    default:
      throw std::runtime_error("Expected a numeric value");
  }
}

// Accepts the whole text as one int32 or nothing. std::from_chars takes no leading spaces or plus
// sign. Text out of range, such as "2147483648", fails with result_out_of_range, and "12a" fails
// because r.ptr stops at 'a'. In every failure out is left untouched.
bool parseIntStrict(const std::string& text, std::int32_t& out) {
  if (text.empty()) return false;
  std::int32_t value = 0;
  const char* end = text.data() + text.size();
  auto r = std::from_chars(text.data(), end, value);
  if (r.ec != std::errc{} || r.ptr != end) return false;
  out = value;
  return true;
}

// errno is cleared first so that an ERANGE left by an earlier call is not read as this one's. The
// whole text must be consumed, so "1.5x" fails, and out changes only on success.
bool parseFloatStrict(const std::string& text, float& out) {
  if (text.empty()) return false;
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  float value = strtofC(begin, &end);
  if (errno == ERANGE || end == begin || end != begin + text.size()) return false;
  out = value;
  return true;
}

std::string floatText(float v) { return formatFixed(static_cast<double>(v), 6); }

// An int and its decimal text give the same key, so t[7] and t["7"] name one entry. Nil, arrays,
// tables and functions throw.
std::string tableKeyText(const Variable& key) {
  switch (key.type) {
    case VarType::Int:
      return formatInteger(key.intValue());
    case VarType::Float:
      return floatText(key.floatValue());
    case VarType::String:
      return key.stringValue();
    case VarType::Bool:
      return key.boolValue() ? "true" : "false";
    default:
      throw std::runtime_error("Table key must be string, number, or bool");
  }
}

// Tries int, then float, then string: "7" becomes Int 7, "2.5" becomes a Float, and "abc" stays a
// string. A string key "7" therefore comes back as an int, the same as the int key 7.
Variable makeTableKeyVariable(const std::string& keyText) {
  std::int32_t i = 0;
  if (parseIntStrict(keyText, i)) return Variable(i);
  float f = 0.0f;
  if (parseFloatStrict(keyText, f)) return Variable(f);
  return Variable(keyText);
}

}  // namespace sorrel
