"""Seeded random Lua-subset programs, for comparison with the reference Lua interpreter.

Every program terminates (loops have literal bounds or a private counter, recursion has a literal
depth), runs well under a second, and stays inside the part of the language on which the subset
and the reference agree. Where the subset is defined to differ, the generator keeps away:

- Number text: the subset writes floats with six significant digits and makes every integral
  arithmetic result an integer, so numbers are printed through the helper `N`, which writes whole
  values as integers and other values only when six digits show them exactly.
- Integers never overflow (the subset moves to floats, the reference wraps): values stored in
  variables pass through `W`, which keeps them within a million.
- `%` truncates in the subset and floors in the reference: it only ever sees non-negative operands.
- Division and modulo by zero fail in the subset: divisors are non-zero literals.
- Float divisors are powers of two, so float results stay exact and never land within one ulp of a
  whole number (where the subset would turn them into integers and the reference would not).
- `..` accepts any operand in the subset: it only joins strings and integers here.
- `error` adds no position in the subset: messages are raised with level 0, and only the messages
  of `error` are printed after `pcall`, never those of failed operations.
- `print` shows tables as their contents in the subset: only scalars are printed, tables through
  `dump`, which sorts what `pairs` visits.
- A parenthesised call keeps all its results in the subset: calls stand in parentheses only where
  one value is taken anyway.
- `string.gsub` takes its replacement literally and matches after an empty match again: patterns
  never match the empty text and replacements hold no "%"; no pattern uses "^" in gsub or gmatch.
- `string.format` has only %d, %s and %%, and %f is written like %g: only %d (of integers) and %s
  (of strings) are used.
- `tonumber` of texts with trailing blanks, or of the empty text, is defined differently.
- There are no repeat loops, varargs, goto, `^`, `//`, exponent literals or metatables in the subset.
"""
from anchor_program_generator import MAX_LOOP_ITERATIONS, Function, Generator, main

PRELUDE = r'''local function W(x)
  if x < 0 then
    return -((-x) % 1000003)
  end
  return x % 1000003
end
local function N(x)
  if math.floor(x) == x then
    return string.format("%d", x)
  end
  if math.floor(x * 4) == x * 4 and x > -10000 and x < 10000 then
    return tostring(x)
  end
  return "~" .. string.format("%d", math.floor(x * 1000))
end
local function V(x)
  local k = type(x)
  if k == "number" then
    return N(x)
  end
  if k == "table" then
    return "table#" .. #x
  end
  if k == "function" then
    return "function"
  end
  return tostring(x)
end
local function dump(t)
  local items = {}
  for k, v in pairs(t) do
    items[#items + 1] = tostring(k) .. "=" .. V(v)
  end
  table.sort(items)
  return "{" .. table.concat(items, ",") .. "}"
end
'''

STRINGS = ['"a"', '"ab"', '"hello"', '"x1"', '"key=val"', '"one two"', '"a.b"', '"abc123"',
           '"12"', '"a\\tb"', '"q\\"q"', '"back\\\\"', "'single'", '""', '"Zz9"', "[[long]]",
           '"hello world"', '"3 4 5"', '"aaa"', '"x=1, y=22"']
# Patterns on which the regular-expression translation and the reference's matcher agree, none of
# which can match the empty text.
PATTERNS = ['"%d+"', '"%a+"', '"(%a+)=(%w+)"', '"[abc]+"', '"%s"', '"l+"', '"o"', '"x"',
            '"[%d]+"', '"%w+"', '"(%d)(%d)"', '"a.b"', '"[^a]+"', '"%a%d"', '"(%w+) (%w+)"',
            '"[a-c]"', '"%.%a"', '"e.-o"']
REPLACEMENTS = ['"#"', '"<>"', '""', '"--"', '"Q"']
FLOATS = ["0.5", "1.25", "2.5", "0.75", "3.5", "10.25", "0.125"]
# Texts that give integers (or nil) on both sides: "1e3" is the integer 1000 in the subset and a
# float in the reference, which shows where a number is joined to a string.
NUMERIC_TEXTS = ['"42"', '" 7"', '"-3"', '"0x1A"', '"abc"', '"12a"', '"+5"']

# Lines whose results both sides define alike, at the corners of the number rules, the string
# library and the statements; one is mixed in now and then. Each is a whole statement on one line.
EDGES = [
    'for i = 9223372036854775806, 9223372036854775807 do print("top", i) end',
    'for i = -9223372036854775807, -9223372036854775807 - 1, -1 do print("bottom", i) end',
    'print(9223372036854775807, -9223372036854775807 - 1, 0x7fffffffffffffff, 0xffffffffffffffff)',
    'print(0x10, 0xA + 1, 0XfF, 0x0)',
    'print(math.floor(-0.5), math.floor(2.5), math.max(3, 1, 2), math.min(-1, -2, 0))',
    'print(math.max(1, 2.5), math.min(2, 1.5), math.floor(-3.75), math.floor(3.75))',
    'print(string.find("a.b.c", ".", 1, true), string.find("a.b.c", "%.", 3))',
    'print(string.find("abc", "b", 10), string.find("", "x"), string.find("abc", "c", 3))',
    'print(string.sub("hello", 2), string.sub("hello", -100, 2), string.sub("hello", 3, -100))',
    'print(string.sub("hello", -3, -2), string.sub("hello", 0, 0), string.sub("", 1, 5))',
    'print(string.rep("ab", 3), string.rep("", 5), #string.rep("x", 1000), string.rep("z", 0))',
    'print(("x"):rep(3) .. ("y"):rep(0), ("hello"):sub(2, 3):rep(2))',
    'print(string.format("[%s|%d|%i]", "a", 7, -3), string.format("%%d"), string.format("%d%%", 50))',
    'print(string.format("%s %s", 1, 2.5), string.format("%d", 3.0), ("%d items"):format(3))',
    'print(tostring(nil), tostring(true), tostring(12), tostring("s"), tostring(-0x10))',
    'print(tonumber("10"), tonumber("ff", 16), tonumber("777", 8), tonumber("zz", 36), tonumber("8", 8))',
    'print(tonumber("0x10"), tonumber("  5"), tonumber("-0x10"), tonumber("1.5"), tonumber("x"))',
    'print(#"", #"abc", #{1, 2, 3}, #{}, #{n = 1}, ({1, 2, 3})[2])',
    'print(1 == 1.0, "1" == 1, 0.1 + 0.2 == 0.3, nil == false, 2 < 2.5, 3 >= 3.0, -1 < -0.5)',
    'print("a" < "b", "a" < "ab", "Z" < "a", "" < "a", "abc" <= "abc", "b" > "abc")',
    'local t = {10, 20, 30} t[2] = nil print(t[1], t[2], t[3])',
    'local t = {} t[1.0] = "one" t[2] = "two" print(t[1], #t, t[2.0])',
    'local t = {n = 1, [1] = "a", [2.0] = "b"} print(t.n, t[1], t[2], #t)',
    'local a, b, c = (function() return 1, 2, 3 end)() print(a, b, c)',
    'local function f() return 1, 2 end print(f(), f())',
    'local function f() end print(f())',
    'local function f() return end local a, b = f() print(a, b)',
    'print(pcall(error, nil), pcall(pcall, error, "x"))',
    'print(pcall(error, "m", 0), pcall(error, 42, 0))',
    'print(string.gsub("hello world", "o", "0"), string.gsub("abc", "%w", "-"))',
    'print(string.match("  trim  ", "^%s*(.-)%s*$"), string.match("2024-01-05", "(%d+)-(%d+)-(%d+)"))',
    'print(string.find("abc", "(b)(c)"), string.match("hello", "(h)(e)(l)"))',
    'print(string.match("key = value", "(%w+)%s*=%s*(%w+)"), string.match("[tag]", "%[(%a+)%]"))',
    'for k, v in string.gmatch("a=1, b=2", "(%w+)=(%w+)") do print(k, v) end',
    'print(string.gsub("one two three", "(%w+)", "<w>"), string.gsub("a,b,,c", ",", ";"))',
    'print(string.find("a+b", "+", 1, true), string.find("a[b", "[", 1, true), string.match("x.y", "%a%.%a"))',
    'print(string.gsub("hello", "l+", "L"), string.gsub("abc", ".", "x"), string.gsub("a b  c", "%s+", " "))',
    'print(string.gsub("x", "y", "z"), string.match("abc123", "%a+%d+"), string.match("abc", "%d*"))',
    'print(string.find("aaa", "a-"), string.find("xay", "a?y"), string.match("f(a,b)", "%((.-)%)"))',
    'print(string.find("hello", "l", 1), string.find("hello", "l", 4), string.find("hello", "l", 5))',
    'print(string.match("hello", ".", 5), string.match("hello", ".", 6), string.match("hello", "l+", 2))',
    'local s = "" for w in string.gmatch("The quick brown fox", "%a+") do s = s .. w:sub(1, 1) end print(s)',
    'print(string.find("a\\0b", "b"), #"a\\0b", string.sub("a\\0b", 3))',
    'print(string.match("[[x]]", "%[%[(.)%]%]"), string.find("a.b", "[.]"), string.match("a-b", "[%-]"))',
    'print(string.match("ABCdef", "[A-Z]+"), string.match("abc", "[^b]+"), string.match("a1b2", "[%a%d]+"))',
    'print(string.gsub("path/to/file", "/", "."), string.match("file.txt", "^(.-)%.(%a+)$"))',
    'print(tostring(10) .. "", 10 .. "", -2 .. "", 2 .. 3, "a" .. "b" == "ab")',
    'print(not nil == true, 1 < 2 == true, - - 2, -3 * -3, #"abc" + 1, -#"ab")',
    'print(1 and nil, false or nil, nil and 1, 0 or 1, false and nil, nil or false)',
    'local a, b = 1 print(a, b)',
    'local a, b = 1, 2, 3 print(a, b)',
    'local s = 0 for i = 10, 1, -3 do s = s + i end print(s)',
    'local s = 0 for i = 1, 0 do s = s + 1 end print(s)',
    'local i = 1 while true do i = i * 2 if i > 100 then break end end print(i)',
    'local t = {} for i = 1, 3 do t[i] = function() return i end end print(t[1](), t[2](), t[3]())',
    'local function outer() local x = 0 local function inc() x = x + 1 return x end inc() inc() return inc() end print(outer())',
    'local a = {} a.b = {} a.b.c = 5 print(a.b.c, a["b"]["c"], a.b["c"])',
    'local o = {v = 1} function o:get() return self.v end function o.set(self, x) self.v = x end o:set(9) print(o:get(), o.get(o))',
    'print(type(print), type(nil), type({}), type("x"), type(2), type(2.5), type(true))',
    'print(math.floor(10 / 3), math.floor(-10 / 3), N(10 / 4), N(-7 / 2), N(1 / 3))',
    'print(table.concat({1, 2, 3}, ", "), table.concat({}, "x"), table.concat({"a"}, "-"))',
    'local t = {5, 2, 8, 1} table.sort(t) print(table.concat(t, " "))',
    'local t = {"b", "a", "c"} table.sort(t, function(x, y) return x > y end) print(table.concat(t))',
    'local t = {"b10", "b9", "a", "B"} table.sort(t) print(table.concat(t, " "))',
    'local t = {1, 2, 3} print(table.remove(t, 1), table.remove(t), #t, t[1])',
    'local t = {} print(table.remove(t), #t)',
    'local t = {1, 2, 3, 4, 5} print(table.remove(t, 3), table.concat(t, ","), #t)',
    'local ok = pcall(function() error({code = 1}) end) print(ok)',
    'local ok = pcall(function() local t = nil return t.x end) print(ok)',
    'local ok, e = pcall(function() return 1, 2, 3 end) print(ok, e)',
    'print(pcall(function() return 1, 2, 3 end))',
    'local function f(a, b, c) return c, b, a end print(f(1, 2), f(1, 2, 3, 4))',
    'local x = 1 local function f() return x end x = 2 print(f())',
    'local n = 0 local function r(k) if k > 0 then n = n + 1 return r(k - 1) end return n end print(r(150))',
    'local function fact(k) if k <= 1 then return 1 end return k * fact(k - 1) end print(fact(20))',
    'local t = {} t.x = 1 t.x = nil print(t.x, #t) t[1] = nil print(#t)',
    'local t = {1, 2} t[#t + 1] = 3 t[#t + 1] = 4 print(#t, t[4])',
    'local t = {} for i = 1, 64 do t[i] = i end t[65] = 65 t[66] = 66 print(#t, t[66])',
    'local t = {} t[3] = 3 t[2] = 2 t[1] = 1 print(#t)',
    'local t = {1, 2, 3} for i, v in ipairs(t) do t[i] = v * 10 end print(t[1], t[2], t[3])',
    'local t = {a = 1} t.a = t.a + 1 t["a"] = t["a"] * 3 print(t.a)',
    'local s = "x" for i = 1, 10 do s = s .. s end print(#s)',
    'print(("%s|%s"):format("a", "b"), ("abc"):find("c"), ("a b"):match("(%a) (%a)"))',
    "print([[long ]] .. [[string]], #[[]], [[a\"b'c]])",
    'print("esc\\ta\\\\b\\"c\\\'d")',
    'print(2147483647 + 1, 2147483648 * 2, -2147483648 - 1, 4294967296 * 1000)',
    'print(1000000 * 1000000, 3037000499 * 3037000499)',
    'print(7 % 3, 7 % 7, 0 % 5, 6.5 % 2)',
]


class LuaGenerator(Generator):
    FLOATS = FLOATS
    EDGES = EDGES
    FAILING_ENDS = ['error("the end", 0)', "local z = nil + 1", "nofunction()"]

    def __init__(self, seed):
        super().__init__(seed)
        self.scopes = [{}]
        self.closures = []        # names of local integer closures (int -> int)
        self.loop_depth = 0
        self.loop_names = set()   # numeric loop variables: never assigned

    def vars_of(self, kind):
        out = []
        for scope in self.scopes:
            out += [n for n, k in scope.items() if k == kind]
        return out

    def declare(self, name, kind):
        self.scopes[-1][name] = kind

    def push(self):
        self.scopes.append({})
        self.indent += 1
        self.depth += 1

    def pop(self):
        self.scopes.pop()
        self.indent -= 1
        self.depth -= 1

    # -- expressions -----------------------------------------------------------------------
    def int_expr(self, d=2):
        vs = [v for v in self.vars_of("int")]
        if d <= 0 or self.chance(0.3):
            r = self.rng.random()
            if vs and r < 0.5:
                return self.pick(vs)
            if r < 0.6:
                return self.pick(["0x1F", "0xff", "-5", "100", "-1"])
            return self.small_int()
        c = self.rng.randrange(17)
        if c == 0:
            return f"({self.int_expr(d - 1)} + {self.int_expr(d - 1)})"
        if c == 1:
            return f"({self.int_expr(d - 1)} - {self.int_expr(d - 1)})"
        if c == 2:
            return f"(W({self.int_expr(d - 1)}) * {self.small_int()})"
        if c == 3:
            e = self.int_expr(d - 1)
            return f"(math.max({e}, -({e})) % {self.rng.randint(1, 9)})"
        if c == 4:
            return f"#{self.str_expr(d - 1)}"
        if c == 5 and self.vars_of("arr"):
            return f"#{self.pick(self.vars_of('arr'))}"
        if c == 6:
            return f"math.floor({self.float_expr(d - 1)})"
        if c == 7:
            return f"math.{self.pick(['min', 'max'])}({self.int_expr(d - 1)}, {self.int_expr(d - 1)})"
        if c == 8:
            return f"({self.bool_expr(d - 1)} and {self.int_expr(d - 1)} or {self.int_expr(d - 1)})"
        if c == 9 and self.vars_of("arr"):
            return f"({self.pick(self.vars_of('arr'))}[{self.int_expr(d - 1)}] or -1)"
        if c == 10:
            return f"(string.find({self.str_expr(d - 1)}, {self.pick(PATTERNS)}) or 0)"
        if c == 11:
            call = self.call_of("int", d - 1)
            if call:
                return call
        if c == 12 and self.closures and self.cost_ok(3):
            self.cost += 3 * self.mult
            return f"{self.pick(self.closures)}({self.small_int()})"
        if c == 13:
            return f"-({self.int_expr(d - 1)})"
        if c == 14 and self.vars_of("map"):
            return f"({self.pick(self.vars_of('map'))}.{self.pick(['a', 'b', 'c'])} or 0)"
        if c == 15:
            return f"(tonumber({self.pick(NUMERIC_TEXTS)}) or 0)"
        return f"({self.int_expr(d - 1)} + {self.small_int()})"

    def float_case(self, c, d):
        if c == 3:
            return f"({self.int_expr(d - 1)} / {self.pick(['2', '4', '8', '-2', '0.5'])})"
        if c == 4:
            e = self.float_expr(d - 1)
            return f"(math.max({e}, -({e})) % {self.pick(['2', '3', '0.5', '1.5'])})"
        if c == 5:
            return f"math.{self.pick(['min', 'max'])}({self.float_expr(d - 1)}, {self.int_expr(d - 1)})"
        return None

    def str_expr(self, d=2):
        if d <= 0 or self.chance(0.3):
            return self.leaf("str", STRINGS)
        c = self.rng.randrange(13)
        if c == 0:
            return f"({self.str_expr(d - 1)} .. {self.str_expr(d - 1)})"
        if c == 1:
            return f"({self.str_expr(d - 1)} .. {self.int_expr(d - 1)})"
        if c == 2:
            return f"string.sub({self.str_expr(d - 1)}, {self.int_expr(d - 1)}, {self.int_expr(d - 1)})"
        if c == 3:
            return f"({self.str_expr(d - 1)}):sub({self.int_expr(d - 1)})"
        if c == 4:
            return f"string.rep({self.str_expr(d - 1)}, {self.rng.randint(-1, 3)})"
        if c == 5:
            return f'string.format("%d:%s%%", {self.int_expr(d - 1)}, {self.str_expr(d - 1)})'
        if c == 6:
            return f"(string.match({self.str_expr(d - 1)}, {self.pick(PATTERNS)}) or \"-\")"
        if c == 7:
            return f"tostring({self.int_expr(d - 1)})"
        if c == 8 and self.vars_of("arr"):
            sep = self.pick(['","', '""', '" "'])
            return f"table.concat({self.pick(self.vars_of('arr'))}, {sep})"
        if c == 9:
            call = self.call_of("str", d - 1)
            if call:
                return call
        if c == 10:
            # gsub's first result only: a parenthesised call keeps both in the subset, `..` takes one.
            return f"(string.gsub({self.str_expr(d - 1)}, {self.pick(PATTERNS)}, {self.pick(REPLACEMENTS)}) .. \"\")"
        if c == 11:
            return f"({self.bool_expr(d - 1)} and {self.str_expr(d - 1)} or {self.str_expr(d - 1)})"
        return f"tostring({self.bool_expr(d - 1)})"

    def bool_case(self, c, d):
        if c == 3:
            return f"(not {self.bool_expr(d - 1)})"
        if c == 4:
            return f"({self.bool_expr(d - 1)} {self.pick(['and', 'or'])} {self.bool_expr(d - 1)})"
        if c == 5:
            return f"({self.int_expr(d - 1)} == {self.str_expr(d - 1)})"
        if c == 6:
            return f"(type({self.pick([self.int_expr(d - 1), self.str_expr(d - 1), 'nil', '{}'])}) == \"number\")"
        return f"(nil == {self.pick(['false', 'nil', '0'])})"

    def container_expr(self, kind, d):
        if kind == "arr":
            n = self.rng.randint(0, 5)
            # W takes one value: a call in the last place gives only its first value in the subset.
            return "{" + ", ".join(f"W({self.int_expr(1)})" for _ in range(n)) + "}"
        if kind == "map":
            keys = self.rng.sample(["a", "b", "c", "d"], self.rng.randint(0, 3))
            fields = [f"{k} = {self.int_expr(1)}" for k in keys]
            if self.chance(0.5):
                fields.append(f"[{self.rng.randint(1, 3)}] = {self.str_expr(1)}")
            return "{" + ", ".join(fields) + "}"
        raise ValueError(kind)

    def call_of(self, kind, d):
        cands = [f for f in self.functions if f.ret == kind and self.cost_ok(f.cost)]
        if not cands:
            return None
        f = self.take(cands)
        args = self.args_of(f, max(d, 0))
        if f.multi:
            # Library functions of fixed argument counts refuse the second result in the
            # subset and ignore it in the reference: only one value goes on.
            return f"W({f.name}({args}))" if kind == "int" else f"({f.name}({args}) .. \"\")"
        return f"{f.name}({args})"

    def printable(self):
        kind = self.pick(["int", "float", "str", "bool", "int", "str"])
        e = self.expr_of(kind, 2)
        return e if kind in ("str", "bool") else f"N({e})"

    # -- statements ------------------------------------------------------------------------
    def statement_choices(self, deep):
        choices = ["print", "print", "local", "assign", "assign", "table", "multi", "pcall"]
        if not deep:
            choices += ["if", "while", "for", "forin", "gmatch", "closure_loop"]
        if self.depth == 0:
            choices += ["sequence", "chain", "nested", "deep", "edge", "edge"]
        return choices

    def st_print(self):
        n = self.rng.randint(1, 3)
        self.emit("print(" + ", ".join(self.printable() for _ in range(n)) + ")")

    def st_local(self):
        kind = self.pick(["int", "int", "float", "str", "str", "bool", "arr", "map"])
        name = self.fresh(kind[0])
        visible = self.vars_of(kind)
        if visible and self.chance(0.25):
            # A new local of a name already in sight: it hides the old one to the end of the block.
            name = self.pick(visible)
        self.emit(f"local {name} = {self.stored(kind, self.expr_of(kind))}")
        self.declare(name, kind)
        self.emit(f"print({name if kind in ('str', 'bool') else ('dump(' + name + ')' if kind in ('arr', 'map') else 'N(' + name + ')')})")

    def st_assign(self):
        kinds = [k for k in ("int", "float", "str", "bool") if
                 [v for v in self.vars_of(k) if v not in self.loop_names]]
        if not kinds and self.depth == 0:
            # A global, seen by every function defined later.
            name = self.fresh("g")
            self.emit(f"{name} = {self.stored('int', self.int_expr())}")
            self.scopes[0][name] = "int"
            return
        if not kinds:
            return self.st_local()
        kind = self.pick(kinds)
        name = self.pick([v for v in self.vars_of(kind) if v not in self.loop_names])
        self.emit(f"{name} = {self.stored(kind, self.expr_of(kind))}")

    def st_table(self):
        arrs = self.vars_of("arr")
        maps = self.vars_of("map")
        if not arrs and not maps:
            return self.st_local()
        c = self.rng.randrange(7)
        if arrs and c <= 4:
            t = self.pick(arrs)
            if c == 0:
                self.emit(f"if #{t} < 12 then")
                self.indent += 1
                self.emit(f"{t}[#{t} + 1] = {self.stored('int', self.int_expr())}")
                self.indent -= 1
                self.emit("end")
            elif c == 1:
                self.emit(f"if #{t} > 0 then")
                self.indent += 1
                self.emit(f"print(N(table.remove({t}{self.pick(['', ', 1', ', #' + t])})), #{t})")
                self.indent -= 1
                self.emit("end")
            elif c == 2:
                if self.chance(0.5):
                    self.emit(f"table.sort({t})")
                else:
                    self.emit(f"table.sort({t}, function(p, q) return p > q end)")
                self.emit(f'print(table.concat({t}, ","))')
            elif c == 3:
                self.emit(f"if #{t} > 0 then")
                self.indent += 1
                self.emit(f"{t}[1] = {self.stored('int', self.int_expr())}")
                self.indent -= 1
                self.emit("end")
                self.emit(f"print(dump({t}))")
            else:
                self.emit(f"for i, v in ipairs({t}) do")
                self.indent += 1
                self.emit("print(i, N(v))")
                self.indent -= 1
                self.emit("end")
        elif maps:
            m = self.pick(maps)
            k = self.pick(["a", "b", "c", "d"])
            if self.chance(0.7):
                self.emit(f"{m}.{k} = {self.pick([self.stored('int', self.int_expr()), 'nil'])}")
            else:
                self.emit(f'{m}["{k}"] = {self.stored("int", self.int_expr())}')
            self.emit(f"print(dump({m}))")
        else:
            self.st_local()

    def st_multi(self):
        multis = [f for f in self.functions if f.multi and self.cost_ok(f.cost)]
        ints = [v for v in self.vars_of("int") if v not in self.loop_names]
        if multis and self.chance(0.6):
            f = self.take(multis)
            args = self.args_of(f, 1)
            a, b = self.fresh("m"), self.fresh("m")
            self.emit(f"local {a}, {b} = {f.name}({args})")
            self.declare(a, f.ret)
            self.declare(b, "int")
            self.emit(f"print({a if f.ret == 'str' else 'N(' + a + ')'}, N({b}))")
        elif len(ints) >= 2:
            a, b = self.rng.sample(ints, 2)
            self.emit(f"{a}, {b} = {b}, {a}")
            self.emit(f"print(N({a}), N({b}))")
        else:
            a, b, c = self.fresh("m"), self.fresh("m"), self.fresh("m")
            self.emit(f"local {a}, {b}, {c} = {self.int_expr()}, {self.str_expr()}")
            self.emit(f"print(N({a}), {b}, {c})")
            self.declare(a, "int")
            self.declare(b, "str")

    def st_pcall(self):
        r = self.rng.randrange(4)
        ok, e = self.fresh("ok"), self.fresh("e")
        if r == 0:
            msg = self.str_expr(1)
            self.emit(f"local {ok}, {e} = pcall(error, {msg}, 0)")
            self.emit(f"print({ok}, {e})")
        elif r == 1:
            cond = self.bool_expr(1)
            self.emit(f"local {ok}, {e} = pcall(function(v)")
            self.indent += 1
            self.emit(f"if {cond} then")
            self.indent += 1
            self.emit(f'error("failed " .. v, 0)')
            self.indent -= 1
            self.emit("end")
            self.emit("return v * 2")
            self.indent -= 1
            self.emit(f"end, {self.int_expr(1)})")
            self.emit(f"print({ok}, V({e}))")
        elif r == 2:
            # A failed operation: its message is worded differently, so only the outcome shows.
            bad = self.pick(["nil + 1", "{} < {}", "#nil", "({}).x.y", "nofunction()", '"a" < 1',
                             '-{}', "(1).x"])
            self.emit(f"local {ok} = pcall(function() return {bad} end)")
            self.emit(f"print({ok})")
        else:
            cands = [f for f in self.functions if self.cost_ok(f.cost)]
            if not cands:
                return self.st_print()
            f = self.take(cands)
            args = self.args_of(f, 1)
            self.emit(f"local {ok}, {e} = pcall({f.name}{', ' + args if args else ''})")
            # A generated function may fail on an operation (a nil it was handed), whose
            # message is each interpreter's own: only its results are printed.
            self.emit(f'print({ok}, {ok} and V({e}) or "failed")')

    def loop_body(self, iterations, count):
        old = self.mult
        self.mult *= iterations
        self.loop_depth += 1
        self.block(count)
        if self.chance(0.25):
            self.emit(f"if {self.bool_expr(1)} then")
            self.indent += 1
            self.emit("break")
            self.indent -= 1
            self.emit("end")
        self.loop_depth -= 1
        self.mult = old

    def sub_block(self, count):
        self.push()
        self.block(count)
        self.pop()

    def st_while(self):
        n = self.rng.randint(0, MAX_LOOP_ITERATIONS)
        c = self.fresh("w")
        self.emit(f"local {c} = 0")
        self.emit(f"while {c} < {n} do")
        self.push()
        self.emit(f"{c} = {c} + 1")
        self.loop_body(max(n, 1), self.rng.randint(1, 3))
        self.pop()
        self.emit("end")
        self.emit(f"print(\"while\", {c})")

    def st_for(self):
        v = self.fresh("i")
        if self.chance(0.7):
            a = self.rng.randint(-3, 3)
            b = a + self.rng.randint(-1, MAX_LOOP_ITERATIONS)
            step = self.pick(["", ", 1", ", 2", ", -1"])
            if step == ", -1":
                a, b = b, a
            iters = max(abs(b - a) + 1, 1)
            kind = "int"
            self.emit(f"for {v} = {a}, {b}{step} do")
        else:
            a = self.pick(["0.5", "0", "1.25"])
            step = self.pick(["0.5", "0.25", "1"])
            b = self.pick(["2", "2.5", "1.75"])
            iters = 11
            kind = "float"
            self.emit(f"for {v} = {a}, {b}, {step} do")
        self.push()
        self.declare(v, kind)
        self.loop_names.add(v)
        self.emit(f"print(\"for\", N({v}))")
        self.loop_body(iters, self.rng.randint(1, 3))
        self.pop()
        self.emit("end")

    def st_forin(self):
        maps = self.vars_of("map") + self.vars_of("arr")
        if not maps:
            return self.st_for()
        t = self.pick(maps)
        # pairs visits in an order the subset does not fix: gather and sort before printing.
        acc = self.fresh("seen")
        self.emit(f"local {acc} = {{}}")
        self.emit(f"for k, v in pairs({t}) do")
        self.indent += 1
        self.emit(f"{acc}[#{acc} + 1] = tostring(k) .. \":\" .. V(v)")
        self.indent -= 1
        self.emit("end")
        self.emit(f"table.sort({acc})")
        self.emit(f"print(#{acc}, table.concat({acc}, \" \"))")

    def st_gmatch(self):
        s = self.str_expr()
        p = self.pick(['"%a+"', '"%d+"', '"%w+"', '"(%a)(%d)"', '"l+"', '"[abc]"'])
        self.emit(f"for w, x in string.gmatch({s}, {p}) do")
        self.indent += 1
        self.emit("print(\"match\", w, x)")
        self.indent -= 1
        self.emit("end")
        if self.chance(0.5):
            g = self.fresh("gs")
            self.emit(f"local {g}, {g}n = string.gsub({s}, {self.pick(PATTERNS)}, {self.pick(REPLACEMENTS)})")
            self.emit(f"print({g}, {g}n)")

    def st_closure_loop(self):
        # Closures made in a loop capture that iteration's variable.
        fs = self.fresh("fs")
        self.emit(f"local {fs} = {{}}")
        n = self.rng.randint(1, 4)
        self.emit(f"for j = 1, {n} do")
        self.indent += 1
        self.emit(f"local base = j * {self.small_int()}")
        self.emit(f"{fs}[j] = function(x) base = base + x return base end")
        self.indent -= 1
        self.emit("end")
        self.emit(f"for j = 1, {n} do")
        self.indent += 1
        self.emit(f"print(\"closure\", j, {fs}[j](j), {fs}[j](1))")
        self.indent -= 1
        self.emit("end")

    def st_sequence(self):
        """A sequence filled in some order, then changed while pairs walks it: its length, its
        ipairs walk and the order-free sums of its pairs walk are all defined."""
        t = self.fresh("seq")
        n = self.rng.randint(1, 130)
        self.emit(f"local {t} = {{}}")
        order = self.rng.randrange(4)
        if order == 0:
            self.emit(f"for k = 1, {n} do {t}[k] = k * 3 end")
        elif order == 1:
            self.emit(f"for k = {n}, 1, -1 do {t}[k] = k * 3 end")
        elif order == 2:
            self.emit(f"for k = 2, {n}, 2 do {t}[k] = k * 3 end")
            self.emit(f"for k = 1, {n}, 2 do {t}[k] = k * 3 end")
        else:
            cut = self.rng.randint(1, n)
            self.emit(f"for k = {cut}, {n} do {t}[k] = k * 3 end")
            self.emit(f"for k = 1, {cut - 1} do {t}[k] = k * 3 end")
        self.emit(f'print("length", #{t}, {t}[{n}], {t}[{n + 1}])')
        total = self.fresh("sum")
        self.emit(f"local {total}, count = 0, 0")
        c = self.rng.randrange(4)
        if c == 0:
            # Storing into a present key during pairs must not disturb the walk.
            self.emit(f"for k, v in pairs({t}) do")
            self.emit(f"  {t}[k] = v + 1")
            self.emit(f"  {total} = {total} + v")
            self.emit("  count = count + 1")
            self.emit("end")
        elif c == 1:
            self.emit(f"for k, v in pairs({t}) do")
            self.emit(f"  if v % {self.rng.randint(2, 5)} == 0 then")
            self.emit(f"    {t}[k] = nil")
            self.emit("  end")
            self.emit("end")
            self.emit(f"for k, v in pairs({t}) do")
            self.emit(f"  {total} = {total} + k * v")
            self.emit("  count = count + 1")
            self.emit("end")
            self.emit(f'print("pairs", count, {total})')
            return
        elif c == 2:
            self.emit(f"for i, v in ipairs({t}) do")
            self.emit(f"  {total} = {total} + i * v")
            self.emit("  count = count + 1")
            self.emit("end")
        else:
            self.emit(f"while #{t} > {self.rng.randint(0, n)} do")
            self.emit(f"  {total} = {total} + table.remove({t}{self.pick(['', ', 1'])})")
            self.emit("  count = count + 1")
            self.emit("end")
        self.emit(f'print("pairs", count, {total}, #{t})')
        if self.chance(0.5):
            self.emit(f"table.sort({t}, function(a, b) return a > b end)")
            self.emit(f'print("sorted", #{t}, {t}[1], {t}[#{t}])')

    def st_chain(self):
        """A long flat chain of one operator: no nesting, however long."""
        n = self.rng.choice([20, 150, 300, 450, 700])
        v = self.fresh("chain")
        kind = self.rng.randrange(3)
        if kind == 0:
            terms = [str(self.rng.randint(0, 9)) for _ in range(n)]
            self.emit(f"local {v} = " + " + ".join(terms))
        elif kind == 1:
            terms = [self.pick(["1", "true", '"x"', "2"]) for _ in range(n)]
            self.emit(f"local {v} = " + " and ".join(terms))
        else:
            terms = [self.pick(["false", "nil"]) for _ in range(n)] + ["7"]
            self.emit(f"local {v} = " + " or ".join(terms))
        self.emit(f"print(\"chain\", {n}, {v})")

    def st_nested(self):
        o = self.fresh("o")
        self.emit(f"local {o} = {{inner = {{v = {self.small_int()}, list = {{1, 2, 3}}}}, name = \"n\"}}")
        self.emit(f"{o}.inner.v = {o}.inner.v + {self.small_int()}")
        self.emit(f"{o}.inner.list[#{o}.inner.list + 1] = {o}.inner.v")
        self.emit(f"{o}.inner.v, {o}.name = {o}.name, {o}.inner.v")
        self.emit(f"print({o}.inner.v, {o}.name, #{o}.inner.list, {o}[\"inner\"].list[4])")
        self.emit(f"print((\"ab\"):rep(2), (\"%d-%s\"):format({o}.name, \"x\"), (\"hello\"):find(\"l+\"))")

    def st_deep(self):
        """Recursion some levels deep, failing at the bottom inside pcall."""
        name = self.fresh("deep")
        n = self.rng.randint(1, 90)
        self.emit(f"local function {name}(n)")
        self.emit("  if n == 0 then")
        self.emit(f"    error(\"bottom\", 0)")
        self.emit("  end")
        self.emit(f"  local ok, e = pcall({name}, n - 1)")
        self.emit("  return e .. n")
        self.emit("end")
        self.emit(f"print(#{name}({n}), string.sub({name}({n}), -12))")

    # -- functions -------------------------------------------------------------------------
    def function(self):
        name = self.fresh("f")
        params = [self.pick(["int", "int", "str", "float"]) for _ in range(self.rng.randint(0, 3))]
        ret = self.pick(["int", "int", "str", "float"])
        multi = ret in ("int", "str") and self.chance(0.3)
        names = [self.fresh("p") for _ in params]
        local = self.chance(0.7)
        self.emit(f"{'local ' if local else ''}function {name}({', '.join(names)})")
        saved = (self.cost, self.mult, self.loop_names)
        self.cost, self.mult, self.loop_names = 0, 1, set()
        self.push()
        for n, k in zip(names, params):
            self.declare(n, k)
        self.block(self.rng.randint(1, 4))
        self.early_return(ret)
        tail = self.expr_of(ret)
        if multi:
            self.emit(f"return {tail}, {self.int_expr(1)}")
        else:
            self.emit(f"return {tail}")
        self.pop()
        self.emit("end")
        cost = self.cost + 1
        self.cost, self.mult, self.loop_names = saved
        self.functions.append(Function(name, params, ret, cost, multi))

    def recursive(self):
        name = self.fresh("r")
        shape = self.rng.randrange(3)
        self.emit(f"local function {name}(n)")
        self.indent += 1
        if shape == 0:
            self.emit("if n < 2 then")
            self.emit("  return n")
            self.emit("end")
            self.emit(f"return {name}(n - 1) + {name}(n - 2)")
            arg, cost = self.rng.randint(0, 12), 300
        elif shape == 1:
            self.emit("if n == 0 then")
            self.emit("  return 0, \"\"")
            self.emit("end")
            self.emit(f"local s, t = {name}(n - 1)")
            self.emit("return s + n, t .. n")
            arg, cost = self.rng.randint(0, 30), 30
        else:
            self.emit("if n <= 0 then")
            self.emit("  return 1")
            self.emit("end")
            self.emit(f"return W(n * {name}(n - 1))")
            arg, cost = self.rng.randint(0, 25), 25
        self.indent -= 1
        self.emit("end")
        self.emit(f"print(\"rec\", {name}({arg}))")
        del cost

    def closure_maker(self):
        name = self.fresh("mk")
        self.emit(f"local function {name}(start)")
        self.indent += 1
        self.emit("local count = start")
        self.emit("return function(step)")
        self.indent += 1
        self.emit(f"count = W(count + step * {self.small_int()})")
        self.emit("return count")
        self.indent -= 1
        self.emit("end")
        self.indent -= 1
        self.emit("end")
        c = self.fresh("c")
        self.emit(f"local {c} = {name}({self.int_expr(1)})")
        self.closures.append(c)
        self.emit(f"print(\"counter\", {c}(1), {c}(2))")

    def method_object(self):
        obj = self.fresh("obj")
        self.emit(f"local {obj} = {{total = {self.small_int()}, name = {self.pick(STRINGS)}}}")
        self.emit(f"function {obj}:add(x)")
        self.emit("  self.total = W(self.total + x)")
        self.emit("  return self")
        self.emit("end")
        self.emit(f"function {obj}.describe(o)")
        self.emit('  return o.name .. "=" .. o.total')
        self.emit("end")
        self.emit(f"print({obj}:add({self.small_int()}):add({self.small_int()}):describe())")

    def opening(self):
        self.lines.extend(PRELUDE.rstrip("\n").split("\n"))
        for _ in range(self.rng.randint(1, 3)):
            self.statement()

    def definition(self):
        r = self.rng.random()
        if r < 0.55:
            self.function()
        elif r < 0.7:
            self.recursive()
        elif r < 0.85:
            self.closure_maker()
        else:
            self.method_object()
        self.cost = 0


def generate(seed):
    return LuaGenerator(seed).generate()


if __name__ == "__main__":
    main(generate)
