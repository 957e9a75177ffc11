#pragma once
// SorrelScript: the interpreter. One class; its members are defined across the files of this
// folder by concern (tokeniser, line preparation, scopes, value operations, evaluator, executors,
// call machinery, builtin library, loading, bytecode, fast path, coroutines).
//
// The engine uses pushVariable, pullVariable, pushFunction, createNativeCallable and runScript.
// Everything else is public as well because the implementation is split over many files and free
// helpers of the script unit; treat it as the interpreter's internal surface.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "script/library/builtin_id.h"
#include "script/values/callable.h"
#include "script/fast/fast_expression.h"
#include "script/front_end/near_token.h"
#include "script/front_end/parsed_line.h"
#include "script/values/value.h"

namespace sorrel {

struct BytecodeProgram;
struct FileHandle;

// Why a block stopped.
enum class BlockSignal : std::uint8_t { None = 0, Return = 1, Break = 2 };

// An error raised by the script itself (error, assert) outside every protected call.
class RaisedScriptError : public std::exception {
 public:
  explicit RaisedScriptError(std::string message) : message(std::move(message)) {}
  const char* what() const noexcept override { return message.c_str(); }

  std::string message;
};

// Ends the running coroutine turn (a decay call or kill() inside a turn). A control transfer,
// deliberately no std::exception: pcall and every executor's error handler let it pass, and only
// the turn service catches it.
struct CoroutineTerminated {};

// A finished error report (built by SorrelScript::throwError): its text is what the user sees,
// and every catcher passes it on unchanged, so a report is never wrapped twice.
class ScriptReport : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A fast frame that a nested fast body's frame hides: its parameters come next in name
// resolution, after the inner frame's and before every call scope.
struct FastFrameLink {
  const ScriptCallable* callable = nullptr;
  const Variable* args = nullptr;
  std::size_t argc = 0;
  std::vector<Variable>* storage = nullptr;
  FastFrameLink* outer = nullptr;
};

class SorrelScript {
 public:
  // Where an assignment lands.
  enum class ScopeTarget : std::uint8_t { ExistingOrGlobal = 0, CallScope = 1, BlockScope = 2 };

  // Stamps the cache parts below with the table's keyVersion() they were made at; a table's
  // count never reaches this, so a new part is stale.
  static constexpr std::uint64_t kNeverBuilt = static_cast<std::uint64_t>(-1);
  // The key orders of one table, made when it is first walked.
  struct TableKeyOrders {
    std::uint64_t sortedVersion = kNeverBuilt;
    std::vector<std::string> sortedKeys;
    std::vector<Variable> sortedKeyValues;
    std::uint64_t iterationVersion = kNeverBuilt;
    std::vector<std::string> iterationKeys;
    std::vector<Variable> iterationKeyValues;
    std::unordered_map<std::string, std::size_t> iterationKeyIndex;
  };
  // Cached key order and numeric length of one table, valid while the table's keyVersion() is
  // the one they were made at: the count lives with the table, so a change made through another
  // interpreter or by the host renews this interpreter's entry as well. Most tables are only
  // measured, never walked, so the orders are held apart: a measured table's entry stays small.
  struct TableCacheEntry {
    std::weak_ptr<VariableTable> owner;  // tells a live entry from one left by a dead table
    std::uint64_t numericLengthVersion = kNeverBuilt;
    std::int32_t numericLength = 0;
    std::unique_ptr<TableKeyOrders> orders;

    TableCacheEntry() = default;
    TableCacheEntry(const TableCacheEntry& other)
        : owner(other.owner),
          numericLengthVersion(other.numericLengthVersion),
          numericLength(other.numericLength),
          orders(other.orders ? std::make_unique<TableKeyOrders>(*other.orders) : nullptr) {}
    TableCacheEntry(TableCacheEntry&&) noexcept = default;
    TableCacheEntry& operator=(const TableCacheEntry& other) {
      if (this != &other) *this = TableCacheEntry(other);
      return *this;
    }
    TableCacheEntry& operator=(TableCacheEntry&&) noexcept = default;
    ~TableCacheEntry() = default;

    TableKeyOrders& keyOrders() {
      if (!orders) orders = std::make_unique<TableKeyOrders>();
      return *orders;
    }
  };

  // One compiled script file of the compiled-file cache.
  struct ScriptFileCacheEntry {
    std::shared_ptr<BytecodeProgram> program;
    std::shared_ptr<ScriptCallable> function;
    std::uint64_t fileSize = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
  };

  // A scalar result of the fast evaluators; owns no memory.
  enum class FastScalarKind : std::uint8_t { None = 0, Nil = 1, Int = 2, Float = 3, Bool = 4 };
  struct FastScalarValue {
    FastScalarKind kind = FastScalarKind::None;
    std::int32_t intValue = 0;
    float floatValue = 0.0f;
    bool boolValue = false;
  };

  struct CoroutineState;
  struct CoroutineFrame;

  // Selects the constructor that sets up the interpreter state without registering the builtin
  // library (tests and tools that need a bare interpreter).
  struct BareInterpreter {};

  // ---- Construction and registration --------------------------------------------------------
  SorrelScript();
  explicit SorrelScript(BareInterpreter);
  ~SorrelScript() = default;
  SorrelScript(const SorrelScript&) = delete;
  SorrelScript& operator=(const SorrelScript&) = delete;

  Variable makeNativeCallable(const NativeFunction& fn, std::string name, BuiltinId id);
  Variable createNativeCallable(const NativeFunction& fn, std::string name,
                                BuiltinId id = BuiltinId::None);
  void pushFunction(const std::string& name, NativeFunction fn);

  // ---- Globals and scopes -------------------------------------------------------------------
  void pushVariable(const std::string& name, const Variable& value);
  Variable pullVariable(const std::string& name) const;
  const Variable* resolveVariablePtr(const std::string& name) const;
  bool resolveVariable(const std::string& name, Variable& out) const;
  const Variable* resolveVariableFastPtr(const std::string& name,
                                         const TokenAnalysis* analysis) const {
    if (analysis) {
      if (analysis->unscopedSerial == scopedNamesSerial && analysis->unscopedGlobal) {
        return analysis->unscopedGlobal;
      }
      if (Variable* v = cachedScopeHit(name, *analysis)) return v;
      if (const Variable* v = cachedFastParameterHit(name, *analysis)) return v;
    }
    return searchVariableFastPtr(name, analysis);
  }
  const Variable* searchVariableFastPtr(const std::string& name,
                                        const TokenAnalysis* analysis) const;
  bool resolveVariableFast(const std::string& name, const TokenAnalysis* analysis,
                           Variable& out) const;
  Variable* resolveExistingVariableFastMutable(const std::string& name,
                                               const TokenAnalysis* analysis, bool defineGlobal) {
    if (analysis) {
      if (analysis->unscopedSerial == scopedNamesSerial && analysis->unscopedGlobal) {
        return analysis->unscopedGlobal;
      }
      if (Variable* v = cachedScopeHit(name, *analysis)) return v;
    }
    return searchExistingVariableFastMutable(name, analysis, defineGlobal);
  }
  // The hits of a block-scope or call-scope cache that no nearer scope can hide: the innermost
  // visible block scope, or the innermost call scope when no block scope is visible and no fast
  // frame runs, with the entry at the cached slot still of the name and the first of it. Any
  // other hit is confirmed by the search, which walks the nearer scopes anyway; null sends the
  // lookup there.
  Variable* cachedScopeHit(const std::string& name, const TokenAnalysis& a) const {
    if (a.cacheDepth != 0) return nullptr;
    const Scope* s = nullptr;
    if (a.cacheKind == kCacheCallScope) {
      if (callScopes.empty() || blockScopes.size() > blockScopeBase || fastFrameCallable) {
        return nullptr;
      }
      s = &callScopes.back();
      // Parameters and loop variables may repeat a name; the first entry is the one that counts.
      for (std::size_t i = 0; i < a.cacheSlot && i < s->size(); ++i) {
        if (sameScopeName((*s)[i].first, name)) return nullptr;
      }
    } else if (a.cacheKind == kCacheBlockScope) {
      if (blockScopeBase >= blockScopes.size()) return nullptr;
      s = &blockScopes.back();
    } else {
      return nullptr;
    }
    if (a.cacheSlot >= s->size() || !sameScopeName((*s)[a.cacheSlot].first, name)) return nullptr;
    a.cacheScope = s;
    return const_cast<Variable*>(&(*s)[a.cacheSlot].second);
  }
  // A read's hit of a parameter of the running fast frame, which nothing but a visible block
  // scope comes before: the first parameter of the name at the cached slot, with an argument.
  // Writes never take it, as they never write a fast frame's parameters.
  const Variable* cachedFastParameterHit(const std::string& name, const TokenAnalysis& a) const {
    if (a.cacheKind != kCacheFastParameter || a.cacheDepth != 0 || !fastFrameCallable ||
        blockScopes.size() > blockScopeBase || a.cacheSlot >= fastFrameArgCount) {
      return nullptr;
    }
    const std::vector<std::string>& params = fastFrameCallable->params;
    if (a.cacheSlot >= params.size() || !sameScopeName(params[a.cacheSlot], name)) return nullptr;
    for (std::size_t i = 0; i < a.cacheSlot; ++i) {
      if (sameScopeName(params[i], name)) return nullptr;
    }
    return &fastFrameArgs[a.cacheSlot];
  }
  Variable* searchExistingVariableFastMutable(const std::string& name,
                                              const TokenAnalysis* analysis, bool defineGlobal);
  bool assignExistingVariable(const std::string& name, const Variable& value);
  bool assignExistingVariableFast(const std::string& name, const TokenAnalysis* analysis,
                                  const Variable& value);
  void assignVariable(const std::string& name, const Variable& value, ScopeTarget target);
  void assignVariableFast(const std::string& name, const TokenAnalysis* analysis,
                          const Variable& value, ScopeTarget target);
  // Every name a scope or a fast frame is given goes through these first: a name that no scope
  // has ever held resolves straight to its global, whatever the call depth.
  void noteScopedName(const std::string& name, const TokenAnalysis* analysis = nullptr);
  void noteScopedNames(const ScriptCallable& callable);
  void noteUnscoped(const std::string& name, const TokenAnalysis& analysis,
                    const Variable* global) const;
  // Process-unique, so a serial kept in a token never matches another interpreter's.
  static std::uint64_t newScopeSerial();
  // Keeps the global slot a token's name was just given, for this interpreter only.
  void rememberGlobalSlot(const TokenAnalysis& analysis, std::size_t slot) const {
    analysis.globalSlot = slot;
    analysis.globalSlotKnown = true;
    analysis.globalSlotOwner = interpreterSerial;
  }

  // ---- Values: keys, operations, comparison, indexing ---------------------------------------
  std::string keyToString(const Variable& key) const;
  Variable performOperation(const Variable& a, char op, const Variable& b);
  Variable performOperation(const Variable& a, const std::string& op, const Variable& b);
  bool variablesEqual(const Variable& a, const Variable& b) const;
  int compareVariables(const Variable& a, const Variable& b) const;
  bool isTruthy(const Variable& v) const;
  std::string typeName(VarType type) const;
  Variable getIndexedValue(const Variable& container, const Variable& key);
  Variable& getIndexedValueMutable(Variable& container, const Variable& key, bool create);
  void setIndexedValue(Variable& container, const Variable& key, const Variable& value,
                       bool create);
  bool tryGetArrayIndex(const Variable& key, int& index) const;
  bool prefersArrayStorage(const Variable& key) const;
  std::size_t arrayLength(const Variable& v) const;

  // ---- Table iteration order and key cache --------------------------------------------------
  // The getters return references into the cache that a change of the table's key set
  // invalidates: a loop that runs script code must re-read them (iterate by index). The table's
  // own writes raise its key count (VariableTable), so no caller needs to mark a change for the
  // cache to notice it; the calls below only keep lengths known without a recount.
  void markTableMutated(const TablePtr& table);
  // Right after the one write that added keyText: keeps the numeric length cached, so appending
  // with t[#t + 1] = v stays linear.
  void markTableKeyAdded(const TablePtr& table, const std::string& keyText);
  // For table.insert and table.remove, which know that keys 1..length now exist and length + 1
  // did not before: keeps the numeric length cached, so a loop of them stays linear.
  void markTableSequenceChanged(const TablePtr& table, std::int64_t length);
  const std::vector<std::string>& getSortedTableKeys(const TablePtr& table) const;
  const std::vector<Variable>& getSortedTableKeyValues(const TablePtr& table) const;
  const std::vector<std::string>& getIterationTableKeys(const TablePtr& table) const;
  const std::vector<Variable>& getIterationTableKeyValues(const TablePtr& table) const;
  const std::unordered_map<std::string, std::size_t>& getIterationTableKeyIndex(
      const TablePtr& table) const;
  std::int32_t numericTableLength(const TablePtr& table) const;
  void pruneDeadTableCacheEntries() const;
  void maybePruneDeadTableCacheEntries() const;

  // ---- Front end: lines, tokens, preparation ------------------------------------------------
  std::vector<ParsedScriptLine> parseLines(const std::string& source,
                                           OneShotLines oneShot = OneShotLines::Keep);
  // A dropped line's tokens and records made again from its text (LineRecords::Rebuilt).
  void rebuildDroppedLine(ParsedScriptLine& line);
  std::vector<std::string> tokenise(const std::string& text);
  void skipWhitespace(const std::vector<std::string>& tokens, std::size_t& pos);
  bool isIdentifier(const std::string& token) const;
  void prepareParsedLines(std::vector<ParsedScriptLine>& lines);
  // One line's statement kind, shape and fast records; its block links are made with the rest.
  void prepareParsedLine(ParsedScriptLine& line);
  // Links the blocks of prepared lines; refuses a text whose blocks nest too deeply.
  void linkParsedLines(std::vector<ParsedScriptLine>& lines);
  void fillLineTokens(ParsedScriptLine& line);
  TokenAnalysis analyseToken(const std::string& token) const;

  // ---- Error reports and soft errors --------------------------------------------------------
  [[noreturn]] void throwError(const std::string& message, std::string_view token,
                               const std::vector<std::string>& tokens, std::size_t index);
  void raiseScriptErrorSoft(std::string message);
  // Asked at every statement boundary and after every call: inline.
  bool shouldAbortForSoftRaisedError() const {
    return softErrorPending && callDepth > softErrorDepth;
  }
  void clearSoftRaisedError();

  // ---- Expression evaluator -----------------------------------------------------------------
  Variable evaluateExpression(const std::vector<std::string>& tokens, std::size_t& pos,
                              const std::vector<TokenAnalysis>* analyses);
  bool evaluateCondition(const std::vector<std::string>& tokens, std::size_t& pos,
                         const std::vector<TokenAnalysis>* analyses);
  void skipExpression(const std::vector<std::string>& tokens, std::size_t& pos,
                      int minimumPrecedence);

  // ---- Statement executor and assignments ---------------------------------------------------
  Variable executeParsedBlock(const std::vector<ParsedScriptLine>& lines, std::size_t& index,
                              BlockSignal& signal);
  std::size_t findMatchingElseOrEnd(const std::vector<ParsedScriptLine>& lines, std::size_t start,
                                    bool& isBranch);
  std::size_t findMatchingEnd(const std::vector<ParsedScriptLine>& lines, std::size_t start);
  std::size_t findMatchingUntil(const std::vector<ParsedScriptLine>& lines, std::size_t start);
  // With fastRecords the line's valid fast records stand in for its value and key tokens.
  bool executeAssignment(const ParsedScriptLine& line, Variable& result, bool fastRecords = false);
  // The header of a function declaration line (target, keys, parameters), read the same way by
  // both executors. The callable comes back with its parameters and flags; body and origin are the
  // executor's. False when a key expression raised a soft error that ends the statement.
  struct FunctionDeclaration {
    std::string name;
    std::vector<Variable> keys;
    ScopeTarget target = ScopeTarget::ExistingOrGlobal;
    std::shared_ptr<ScriptCallable> callable;
  };
  bool readFunctionDeclaration(const ParsedScriptLine& line, FunctionDeclaration& out);
  // Stores a declared function under its name, or under name[k1]...[kn], making the missing steps.
  void storeDeclaredFunction(const std::string& name, const std::vector<Variable>& keys,
                             const Variable& function, ScopeTarget target);

  // ---- Call machinery -----------------------------------------------------------------------
  Variable invokeCallable(const Variable& callee, const std::vector<Variable>& args);
  Variable invokeCallableFast(const Variable& callee, const Variable* args, std::size_t argc);

  // ---- Fast builtin dispatch ----------------------------------------------------------------
  Variable dispatchBuiltinFast(BuiltinId id, const Variable* args, std::size_t argc);

  // ---- Core global functions ----------------------------------------------------------------
  Variable printFunction(const std::vector<Variable>& args);
  Variable getTimeMsFunction(BuiltinArguments args);
  Variable randomFunction(const std::vector<Variable>& args);
  Variable toStringFunction(BuiltinArguments args);
  Variable toNumberFunction(BuiltinArguments args);
  Variable typeOfFunction(const std::vector<Variable>& args);
  Variable assertFunction(BuiltinArguments args);
  Variable errorFunction(BuiltinArguments args);
  Variable pcallFunction(const std::vector<Variable>& args);
  Variable pcallFunctionFast(const Variable* args, std::size_t argc);
  Variable selectFunction(const std::vector<Variable>& args);
  Variable selectFunctionFast(const Variable* args, std::size_t argc);
  Variable collectGarbageFunction(const std::vector<Variable>& args);
  Variable killFunction(const std::vector<Variable>& args);

  // ---- Iteration and container functions ----------------------------------------------------
  Variable pairsFunction(const std::vector<Variable>& args);
  Variable ipairsFunction(const std::vector<Variable>& args);
  Variable nextFunction(BuiltinArguments args);
  // The six small container builtins that the constructor registers as closures.
  Variable arrayBuiltin(const Variable* args, std::size_t argc);
  Variable lenFunction(BuiltinArguments args);
  Variable pushBuiltin(const Variable* args, std::size_t argc);
  Variable reserveBuiltin(const Variable* args, std::size_t argc);
  Variable getBuiltin(const Variable* args, std::size_t argc);
  Variable setBuiltin(const Variable* args, std::size_t argc);
  Variable popFunction(const std::vector<Variable>& args);
  Variable clearFunction(const std::vector<Variable>& args);
  Variable eraseFunction(const std::vector<Variable>& args);
  Variable containsFunction(const std::vector<Variable>& args);
  Variable keysFunction(const std::vector<Variable>& args);
  Variable valuesFunction(const std::vector<Variable>& args);

  // ---- String library and patterns ----------------------------------------------------------
  Variable stringLenFunction(BuiltinArguments args);
  Variable upperFunction(BuiltinArguments args);
  Variable lowerFunction(const std::vector<Variable>& args);
  Variable subFunction(BuiltinArguments args);
  Variable findFunction(const std::vector<Variable>& args);
  Variable findFunctionImpl(const Variable* args, std::size_t argc);
  Variable matchFunction(const std::vector<Variable>& args);
  Variable matchFunctionImpl(const Variable* args, std::size_t argc);
  Variable gmatchFunction(const std::vector<Variable>& args);
  Variable gmatchFunctionImpl(const Variable* args, std::size_t argc);
  Variable byteFunction(const std::vector<Variable>& args);
  Variable byteFunctionImpl(const Variable* args, std::size_t argc);
  Variable charFunction(const std::vector<Variable>& args);
  Variable formatFunction(const std::vector<Variable>& args);
  Variable formatFunctionImpl(const Variable* args, std::size_t argc);
  Variable repFunction(const std::vector<Variable>& args);
  Variable gsubImpl(const Variable& subject, const Variable& pattern, const Variable& replacement);
  Variable gsubFunction(const std::vector<Variable>& args);

  // ---- Table, math, os and utf8 libraries ---------------------------------------------------
  Variable insertFunction(const std::vector<Variable>& args);
  Variable insertFunctionImpl(const Variable* args, std::size_t argc);
  Variable removeFunction(const std::vector<Variable>& args);
  Variable removeFunctionImpl(const Variable* args, std::size_t argc);
  Variable concatFunction(const std::vector<Variable>& args);
  Variable concatFunctionImpl(const Variable* args, std::size_t argc);
  Variable sortFunction(const std::vector<Variable>& args);
  Variable sortFunctionImpl(const Variable* args, std::size_t argc);
  Variable floorFunction(BuiltinArguments args);
  Variable ceilFunction(BuiltinArguments args);
  Variable absFunction(BuiltinArguments args);
  Variable minFunction(BuiltinArguments args);
  Variable maxFunction(BuiltinArguments args);
  Variable sinFunction(BuiltinArguments args);
  Variable cosFunction(BuiltinArguments args);
  Variable radFunction(BuiltinArguments args);
  Variable logFunction(BuiltinArguments args);
  Variable sqrtFunction(BuiltinArguments args);
  Variable randomSeedFunction(const std::vector<Variable>& args);
  Variable clockFunction(const std::vector<Variable>& args);
  Variable timeFunction(const std::vector<Variable>& args);
  Variable utf8LenFunction(BuiltinArguments args);
  Variable utf8OffsetFunction(const std::vector<Variable>& args);

  // ---- File and process io ------------------------------------------------------------------
  // io['open'] (isPipe false) and io['popen'] (true): a file object, or nil when the file cannot
  // be opened or the command cannot be started.
  Variable openFileFunction(const std::vector<Variable>& args, bool isPipe);
  // The functions of a file object; args[0] is a pointer value to its FileHandle.
  Variable fileReadFunction(const std::vector<Variable>& args);
  Variable fileWriteFunction(const std::vector<Variable>& args);
  Variable fileCloseFunction(const std::vector<Variable>& args);

  // ---- Script loading and path resolution ---------------------------------------------------
  Variable loadScriptChunk(const std::vector<Variable>& args);
  Variable loadScriptFile(const std::vector<Variable>& args);
  Variable runScriptFile(const std::vector<Variable>& args);
  Variable readScriptFile(const std::vector<Variable>& args);
  // The function of a script file from the compiled-file cache, compiling it when the file
  // changed; throws what failed.
  std::shared_ptr<ScriptCallable> compiledScriptFile(const std::string& resolved);
  std::string resolveScriptFileArgument(const std::vector<Variable>& args) const;
  std::string resolvePath(const std::string& path) const;

  // ---- Bytecode compiler, executor, script entry and file -----------------------------------
  std::uint32_t compileBytecodeChunk(BytecodeProgram& program,
                                     const std::vector<ParsedScriptLine>& lines,
                                     std::size_t first, std::size_t end,
                                     const std::string& scriptDir);
  BytecodeProgram compileToBytecode(const std::string& source,
                                    OneShotLines oneShot = OneShotLines::Keep);
  BytecodeProgram compileToBytecode(const std::string& source, const std::string& scriptPath);
  void runScript(const std::string& source);
  Variable runBytecodeProgram(const std::shared_ptr<BytecodeProgram>& program);
  Variable runBytecode(const BytecodeProgram& program);
  Variable executeBytecodeChunk(const std::shared_ptr<BytecodeProgram>& program,
                                std::uint32_t chunk, BlockSignal& signal);
  Variable executeBlock(const std::vector<std::string>& lines, std::size_t& pos,
                        BlockSignal& signal);
  Variable runScriptFilePath(const std::string& path);
  // The script bytecode file: always written as the current version, read in versions 4 to 6.
  std::vector<std::uint8_t> serializeBytecode(const BytecodeProgram& program) const;
  void saveBytecode(const BytecodeProgram& program, const std::string& path) const;
  BytecodeProgram deserializeBytecode(const std::vector<std::uint8_t>& bytes,
                                      const std::string& name);
  BytecodeProgram loadBytecode(const std::string& path);

  // ---- Fast expression evaluation -----------------------------------------------------------
  // Every try-form declines (returns false) only before anything with an effect has run, so its
  // caller may evaluate the same expression again on a wider road.
  static bool fastScalarIsNumeric(const FastScalarValue& v);
  static bool fastScalarIsTruthy(const FastScalarValue& v);
  static double fastScalarToDouble(const FastScalarValue& v);
  static int fastScalarToInt(const FastScalarValue& v);
  static FastScalarValue makeFastScalarInt(int v);
  static FastScalarValue makeFastScalarFloat(float v);
  static FastScalarValue makeFastScalarBool(bool v);
  static FastScalarValue makeFastScalarNil();
  static Variable fastScalarToVariable(const FastScalarValue& v);
  static void assignFastScalarToVariable(Variable& target, const FastScalarValue& v);
  bool tryFastScalarFromVariable(const Variable& v, FastScalarValue& out) const;
  bool tryFastScalarFromIndexedValue(const Variable& container, const Variable& key,
                                     FastScalarValue& out) const;
  bool tryApplyFastScalarOperationInPlace(Variable& target, char op, const FastScalarValue& value);
  bool tryEvaluateNativeBuiltinScalar(BuiltinId id, const Variable* args, std::size_t count,
                                      FastScalarValue& out);
  bool tryEvaluateFastExpressionScalar(const FastExpression& expr,
                                       const std::vector<std::string>& tokens,
                                       const std::vector<TokenAnalysis>& analyses,
                                       FastScalarValue& out);
  bool tryEvaluateFastExpressionScalarNode(const FastExpression& expr, int node,
                                           const std::vector<std::string>& tokens,
                                           const std::vector<TokenAnalysis>& analyses,
                                           FastScalarValue& out);
  bool tryEvaluateFastExpressionIntNode(const FastExpression& expr, int node,
                                        const std::vector<std::string>& tokens,
                                        const std::vector<TokenAnalysis>& analyses, int& out);
  bool tryEvaluateFastExpressionBoolNode(const FastExpression& expr, int node,
                                         const std::vector<std::string>& tokens,
                                         const std::vector<TokenAnalysis>& analyses, bool& out);
  bool appendFastStringConcatNode(const FastExpression& expr, int node,
                                  const std::vector<std::string>& tokens,
                                  const std::vector<TokenAnalysis>& analyses, std::string& out);
  Variable evaluateFastExpression(const FastExpression& expr,
                                  const std::vector<std::string>& tokens,
                                  const std::vector<TokenAnalysis>& analyses);
  Variable evaluateFastExpressionNode(const FastExpression& expr, int node,
                                      const std::vector<std::string>& tokens,
                                      const std::vector<TokenAnalysis>& analyses);

  // ---- Fast function bodies -----------------------------------------------------------------
  void prepareFastCallableBody(ScriptCallable& callable);
  // Whether a call of this function may run its fast body inline now.
  bool fastBodyRunsInline(const ScriptCallable& callable) const;
  // The value of a fast body's call, guard included; the caller has counted the call depth and
  // checked the native stack.
  Variable runFastBodyCall(const ScriptCallable& callable, const Variable* args, std::size_t count);
  Variable evaluateFastCallableReturn(const ParsedScriptLine& line);
  // A fast body whose return line has several values, written into `out` (at most `slots`);
  // false when a soft error stopped it.
  bool runFastBodyCallSpread(const ScriptCallable& callable, const Variable* args,
                             std::size_t count, Variable* out, std::size_t slots);

  // ---- Coroutines ---------------------------------------------------------------------------
  std::shared_ptr<CoroutineState> createCoroutineState(
      const std::shared_ptr<ScriptCallable>& callable, const Variable* args, std::size_t count);
  void startCoroutine(const std::shared_ptr<ScriptCallable>& callable, const Variable* args,
                      std::size_t count);
  void pushCoroutineBlockFrame(CoroutineState& state, std::size_t first, std::size_t end);
  void popCoroutineBlockFrame(CoroutineState& state);
  void popCoroutineLoopFrame(CoroutineState& state);
  // One turn of the frame machine; true when the coroutine has finished.
  bool executeCoroutineTurn(CoroutineState& state);
  void serviceScheduledCoroutineTurn();
  // What the executors' statement guards call: a failure is parked, never thrown.
  void serviceScheduledCoroutineTurnNoThrow();
  void rethrowPendingCoroutineException();

  // ---- State, in declared order (the destructor and the coroutine exchange depend on it) ----
  std::unordered_map<std::string, std::size_t> globalSlots;
  // A deque, so a Variable* into the globals survives a native creating another global.
  std::deque<Variable> globalValues;
  std::vector<bool> globalDefined;
  std::vector<Scope> callScopes;
  std::vector<Scope> blockScopes;
  std::size_t blockScopeBase = 0;
  std::vector<const std::string*> scriptDirStack;
  std::vector<const std::string*> scriptPathStack;
  std::vector<std::vector<Variable>> varargStack;
  std::mt19937 randomEngine;
  std::chrono::steady_clock::time_point startTime = std::chrono::steady_clock::now();
  std::size_t callDepth = 0;
  std::vector<std::size_t> protectedCallDepths;
  bool softErrorPending = false;
  std::size_t softErrorDepth = 0;
  std::string softErrorMessage;
  const ScriptCallable* fastFrameCallable = nullptr;
  const Variable* fastFrameArgs = nullptr;
  std::size_t fastFrameArgCount = 0;
  // The running fast frame's own copy of its parameters, filled once a function it calls has
  // seen them as a call scope: that function's writes land there and the body reads them after.
  std::vector<Variable>* fastFrameStorage = nullptr;
  // The frames the running fast frame hides, innermost first; null when it is the only one.
  FastFrameLink* fastFrameOuter = nullptr;
  std::shared_ptr<CoroutineState> scheduledCoroutine;
  std::shared_ptr<CoroutineState> pendingCoroutine;
  std::exception_ptr parkedCoroutineException;
  bool inCoroutineTurn = false;
  bool endCoroutineTurn = false;
  mutable std::unordered_map<const VariableTable*, TableCacheEntry> tableCache;
  mutable std::size_t tableCachePruneCounter = 0;
  // Entries the cache may grow to before the next scan for dead ones (table_cache.cpp).
  mutable std::size_t tableCachePruneSize = 0;
  std::unordered_map<std::string, ScriptFileCacheEntry> scriptFileCache;
  std::size_t currentLine = 0;
  std::size_t currentTokenIndex = 0;
  const std::string* currentLineText = nullptr;
  std::string errorLineOverride;
  NearToken errorToken;
  // Off, line preparation leaves every fast record invalid and no function gets a fast body, so
  // everything runs on the full evaluator: the reference the fast path is checked against.
  bool fastPathEnabled = true;
  // One bit per fast road switched off on its own (road_chooser.h names them).
  std::uint32_t roadsOff = 0;
  // One bit per fast road, in the order of roadsOff, set once the road has run here: the trace by
  // which a test or tool sees that a road it kept on really ran.
  std::uint32_t roadsTaken = 0;
  // The names that some scope or fast frame of this interpreter has held; they only grow.
  std::unordered_set<std::string> scopedNames;
  // Renewed whenever a name joins scopedNames, which ends every token's unscoped verdict.
  std::uint64_t scopedNamesSerial = newScopeSerial();
  const std::uint64_t interpreterSerial = newScopeSerial();
  // Emptied call scopes kept for their storage, so a call does not allocate its scope.
  std::vector<Scope> spareCallScopes;
};

}  // namespace sorrel
