"""Seeded random Lua-subset programs about the number rules, each written twice: for the subset,
and for the reference Lua interpreter with every arithmetic and comparison operator, every numeric
`for` and every printed value going through a Lua function that models the subset's rules:

- `+`, `-`, `*` and unary minus keep integers while both operands are integers and the exact result
  fits in 64 bits; otherwise they compute in doubles, and an integral double result (within 2^-52
  of a whole number that fits in 64 bits) becomes an integer again.
- `/` always gives a float; a divisor within 2^-52 of zero fails ("division by zero").
- `%` truncates (the sign of the dividend) and never floors; the smallest integer % -1 is 0;
  a float remainder is the C library's fmod, made an integer again when integral; a divisor
  within 2^-52 of zero fails.
- `==` of an integer and a float holds within 2^-52; two floats compare exactly.
- Ordered comparisons of two integers compare them as integers, any other pair of numbers as
  doubles.
- Operators never turn strings into numbers.
- A numeric `for` runs in integers when start, limit and step are all integers (an overflowing
  step ends the loop); otherwise in doubles, its variable an integer whenever the counter is whole.
- Printed numbers: integers in decimal, floats as printf's %.6g.

The programs nest arithmetic over integers, floats and values that change kind part way through
a loop (in locals, table fields and conditions), in loops of 40 to 60 iterations, longer than the
count after which a compiled road gives up on a node. Every line of a subset program has exactly
one line in the reference program, so the differential runner can cut programs down line by line.

    lua_number_generator.py SEED             the subset's program
    lua_number_generator.py --anchor SEED    the reference program
"""
import sys

from anchor_program_generator import Generator

# The reference program's line for each line of a subset program, filled as programs are made.
ANCHOR_LINES = {}

MODEL = r'''local EPS = 2.0 ^ -52
local mtype, floor, fmod, tointeger = math.type, math.floor, math.fmod, math.tointeger
local function F(x)
  if mtype(x) == "integer" then return x + 0.0 end
  return x
end
local function R(x)
  if x ~= x or x == math.huge or x == -math.huge then return x end
  local r = x
  if x > -4503599627370496.0 and x < 4503599627370496.0 then r = floor(x + 0.5) end
  if r >= -9223372036854775808.0 and r < 9223372036854775808.0 and math.abs(x - r) <= EPS then
    return tointeger(r)
  end
  return x
end
local function NUMS(a, b, op)
  if not mtype(a) or not mtype(b) then error("operator '" .. op .. "' expects numbers", 0) end
  return mtype(a) == "integer" and mtype(b) == "integer"
end
local function ADD(a, b)
  if NUMS(a, b, "+") then
    local r = a + b
    if (b >= 0) == (r >= a) then return r end
  end
  return R(F(a) + F(b))
end
local function SUB(a, b)
  if NUMS(a, b, "-") then
    local r = a - b
    if (b >= 0) == (r <= a) then return r end
  end
  return R(F(a) - F(b))
end
local function MUL(a, b)
  if NUMS(a, b, "*") then
    if a == 0 or b == 0 then return 0 end
    local r = a * b
    local edge = (a == -1 and b == math.mininteger) or (b == -1 and a == math.mininteger)
    if not edge and r // b == a and r % b == 0 then return r end
  end
  return R(F(a) * F(b))
end
local function DIV(a, b)
  NUMS(a, b, "/")
  if math.abs(F(b)) <= EPS then error("division by zero", 0) end
  return F(a) / F(b)
end
local function MOD(a, b)
  local integers = NUMS(a, b, "%")
  if math.abs(F(b)) <= EPS then error("modulo by zero", 0) end
  if integers then return fmod(a, b) end
  return R(fmod(F(a), F(b)))
end
local function NEG(a)
  if not mtype(a) then error("unary '-' expects a number", 0) end
  if mtype(a) == "integer" and a ~= math.mininteger then return -a end
  return R(-F(a))
end
local function ORD(a, b)
  if mtype(a) and mtype(b) then
    if mtype(a) == "integer" and mtype(b) == "integer" then return a, b end
    return F(a), F(b)
  end
  if type(a) == "string" and type(b) == "string" then return a, b end
  error("ordered comparisons require matching numbers or strings", 0)
end
local function LT(a, b) a, b = ORD(a, b) return a < b end
local function LE(a, b) a, b = ORD(a, b) return a <= b end
local function GT(a, b) a, b = ORD(a, b) return a > b end
local function GE(a, b) a, b = ORD(a, b) return a >= b end
local function EQ(a, b)
  if mtype(a) and mtype(b) and mtype(a) ~= mtype(b) then return math.abs(F(a) - F(b)) <= EPS end
  return a == b
end
local function NE(a, b) return not EQ(a, b) end
local function FOR(a, b, c)
  if c == nil then c = 1 end
  if not mtype(a) or not mtype(b) or not mtype(c) then
    error("numeric for loop expects numeric bounds", 0)
  end
  if mtype(a) == "integer" and mtype(b) == "integer" and mtype(c) == "integer" then
    if c == 0 then error("numeric for step cannot be zero", 0) end
    local i, done = a, false
    return function()
      if done or not ((c > 0 and i <= b) or (c < 0 and i >= b)) then return nil end
      local v = i
      local n = i + c
      if (c > 0) ~= (n > i) then done = true else i = n end
      return v
    end
  end
  local i, last, by = F(a), F(b), F(c)
  if math.abs(by) <= EPS then error("numeric for step cannot be zero", 0) end
  return function()
    if not ((by > 0 and i <= last) or (by < 0 and i >= last)) then return nil end
    local v = R(i)
    i = i + by
    return v
  end
end
local function D(x)
  if mtype(x) == "float" then return string.format("%.6g", x) end
  return tostring(x)
end
'''

ANCHOR_OPS = {"+": "ADD", "-": "SUB", "*": "MUL", "/": "DIV", "%": "MOD", "<": "LT", "<=": "LE",
              ">": "GT", ">=": "GE", "==": "EQ", "~=": "NE"}

INTS = ["0", "1", "2", "3", "7", "10", "12", "(-3)", "(-1)", "100"]
FLOATS = ["0.5", "2.5", "1.25", "0.75", "3.0", "0.1", "(-1.5)", "2.0", "0.2", "1000.0"]
# Near the ends of the integers: sums and products with them overflow into floats.
BIG = ["9223372036854775807", "4611686018427387904", "(-9223372036854775807)", "3037000500"]
# Divisors that are never zero; remainders also see variables, which may be.
DIVISORS = ["2", "4", "0.5", "3", "(-8)", "7.5", "0.25", "1000"]
MODULI = ["2", "3", "7", "(-3)", "2.5", "0.75", "1.5", "10"]
WRAP = "1000"  # stored values are kept within (-1000, 1000) by a remainder


class Expr:
    """An expression rendered both ways: `ours` for the subset, `anchor` through the model."""

    def __init__(self, ours, anchor):
        self.ours = ours
        self.anchor = anchor


def leaf(text):
    return Expr(text, text)


def binary(op, a, b):
    return Expr(f"({a.ours} {op} {b.ours})", f"{ANCHOR_OPS[op]}({a.anchor}, {b.anchor})")


def negate(a):
    return Expr(f"(-{a.ours})", f"NEG({a.anchor})")


class NumberGenerator(Generator):
    def __init__(self, seed):
        super().__init__(seed)
        # self.lines holds (ours, anchor) pairs here.
        self.names = []        # stacks of visible number variables, one list per scope
        self.functions = []    # (name, parameter count)
        self.loop_var = None

    def emit(self, ours, anchor=None):
        pad = "  " * self.indent
        self.lines.append((pad + ours, pad + (ours if anchor is None else anchor)))

    def visible(self):
        return [n for scope in self.names for n in scope]

    # -- expressions -----------------------------------------------------------------------
    def leaf(self):
        r = self.rng.random()
        names = self.visible()
        if names and r < 0.55:
            return leaf(self.pick(names))
        if r < 0.62:
            return leaf(self.pick(BIG))
        if r < 0.82:
            return leaf(self.pick(INTS))
        return leaf(self.pick(FLOATS))

    def expr(self, d=3):
        if d <= 0 or self.chance(0.25):
            return self.leaf()
        c = self.rng.randrange(10)
        if c <= 2:
            return binary(self.pick(["+", "-"]), self.expr(d - 1), self.expr(d - 1))
        if c <= 4:
            return binary("*", self.expr(d - 1), self.expr(d - 1))
        if c <= 6:
            # Remainders by literals mostly; by a variable sometimes, which may hold 0 and end the
            # run with "modulo by zero" on both sides.
            right = leaf(self.pick(MODULI)) if self.chance(0.92) else self.leaf()
            return binary("%", self.expr(d - 1), right)
        if c == 7:
            return binary("/", self.expr(d - 1), leaf(self.pick(DIVISORS)))
        if c == 8:
            return negate(self.expr(d - 1))
        # The shape of the crash: an operator whose operand is a remainder over a float.
        inner = binary("%", self.leaf(), leaf(self.pick(MODULI)))
        return binary(self.pick(["+", "-", "*"]), binary(self.pick(["+", "-"]), self.leaf(), inner),
                      self.leaf())

    def condition(self, d=2):
        c = self.rng.randrange(8)
        if d > 0 and c == 0:
            a, b = self.condition(d - 1), self.condition(d - 1)
            op = self.pick(["and", "or"])
            return Expr(f"({a.ours} {op} {b.ours})", f"({a.anchor} {op} {b.anchor})")
        if d > 0 and c == 1:
            a = self.condition(d - 1)
            return Expr(f"(not {a.ours})", f"(not {a.anchor})")
        op = self.pick(["<", "<=", ">", ">=", "==", "~="])
        return binary(op, self.expr(2), self.expr(2))

    def wrapped(self, e):
        return binary("%", e, leaf(WRAP))

    # -- statements ------------------------------------------------------------------------
    def target(self):
        """A variable or field to store into: never the loop variable."""
        return self.pick(["x", "y", "z", "t.v", "t.w"] + [n for n in self.names[-1]
                                                          if n.startswith("d")])

    def store(self, name, e):
        self.emit(f"{name} = {e.ours}", f"{name} = {e.anchor}")

    def st_local(self):
        name = self.fresh("d")
        e = self.expr()
        self.emit(f"local {name} = {e.ours}", f"local {name} = {e.anchor}")
        self.names[-1].append(name)

    def st_store(self):
        self.store(self.target(), self.wrapped(self.expr()))

    def st_kind(self):
        """A value that changes kind part way through the loop."""
        at = self.rng.randint(5, 40)
        name = self.pick(["x", "y", "z", "t.v", "t.w"])
        value = self.pick(FLOATS + INTS)
        cond = binary("==", leaf(self.loop_var), leaf(str(at)))
        self.emit(f"if {cond.ours} then {name} = {value} end",
                  f"if {cond.anchor} then {name} = {value} end")

    def st_count(self):
        cond = self.condition()
        up = binary("+", leaf("c"), leaf("1"))
        self.emit(f"if {cond.ours} then", f"if {cond.anchor} then")
        self.emit(f"  c = {up.ours}", f"  c = {up.anchor}")
        if self.chance(0.4):
            cond2 = self.condition(1)
            down = binary("-", leaf("c"), leaf("1"))
            self.emit(f"elseif {cond2.ours} then", f"elseif {cond2.anchor} then")
            self.emit(f"  c = {down.ours}", f"  c = {down.anchor}")
        if self.chance(0.4):
            e = self.wrapped(self.expr(2))
            self.emit("else")
            self.emit(f"  z = {e.ours}", f"  z = {e.anchor}")
        self.emit("end")

    def st_call(self):
        if not self.functions:
            return self.st_store()
        name, count = self.pick(self.functions)
        args = [self.expr(1) for _ in range(count)]
        call = Expr(f"{name}({', '.join(a.ours for a in args)})",
                    f"{name}({', '.join(a.anchor for a in args)})")
        self.store(self.target(), self.wrapped(call))

    def st_print(self):
        names = self.visible()
        shown = self.rng.sample(names, min(len(names), self.rng.randint(1, 3)))
        every = self.pick(["7", "11", "13", "17"])
        cond = binary("==", binary("%", leaf(self.loop_var), leaf(every)), leaf("0"))
        self.emit(f"if {cond.ours} then print({', '.join(shown)}) end",
                  f"if {cond.anchor} then print({', '.join('D(' + n + ')' for n in shown)}) end")

    def st_inner_loop(self):
        """A short inner loop with float bounds or a while loop over a counter."""
        saved = self.loop_var
        if self.chance(0.5):
            k = self.fresh("k")
            start, last, step = self.pick([("0.5", "3", "0.5"), ("1", "2.5", "0.25"),
                                           ("3", "1", "-0.5"), ("1", "4", "1")])
            self.emit(f"for {k} = {start}, {last}, {step} do",
                      f"for {k} in FOR({start}, {last}, {step}) do")
        else:
            k = self.fresh("w")
            limit = binary("<", leaf(k), leaf(str(self.rng.randint(2, 5))))
            step = binary("+", leaf(k), leaf("1"))
            self.emit(f"local {k} = 0")
            self.emit(f"while {limit.ours} do", f"while {limit.anchor} do")
            self.emit(f"  {k} = {step.ours}", f"  {k} = {step.anchor}")
        self.indent += 1
        self.names.append([k])
        self.loop_var = k
        for _ in range(self.rng.randint(1, 2)):
            self.pick([self.st_store, self.st_local, self.st_count])()
        self.names.pop()
        self.loop_var = saved
        self.indent -= 1
        self.emit("end")

    def st_break(self):
        cond = self.condition(1)
        self.emit(f"if {cond.ours} then break end", f"if {cond.anchor} then break end")

    def st_strings(self):
        """Operators never read a string as a number."""
        op = self.pick(["+", "*", "%", "<", "-"])
        e = binary(op, leaf('"10"'), leaf(self.pick(["1", "2.5", "x"])))
        self.emit(f"print(pcall(function() return {e.ours} end) == false)",
                  f"print(pcall(function() return {e.anchor} end) == false)")

    def loop(self):
        n = self.rng.randint(40, 60)
        i = self.fresh("i")
        shape = self.rng.randrange(5)
        bounds = [("1", str(n), None), (str(n), "1", "-1"), ("0.5", str(n // 2), "0.5"),
                  ("1", f"{n}.5", None), ("1", str(n), "1.0")][shape]
        start, last, step = bounds
        tail = f", {step}" if step else ""
        self.emit(f"for {i} = {start}, {last}{tail} do", f"for {i} in FOR({start}, {last}{tail}) do")
        self.indent += 1
        self.names.append([i])
        self.loop_var = i
        for _ in range(self.rng.randint(3, 8)):
            self.pick([self.st_local, self.st_local, self.st_store, self.st_store, self.st_kind,
                       self.st_kind, self.st_count, self.st_count, self.st_call, self.st_print,
                       self.st_inner_loop])()
        if self.chance(0.15):
            self.st_break()
        self.names.pop()
        self.indent -= 1
        self.emit("end")
        self.emit("print(c, x, y, z, t.v, t.w)", "print(D(c), D(x), D(y), D(z), D(t.v), D(t.w))")

    def function(self):
        name = self.fresh("f")
        params = [self.fresh("p") for _ in range(self.rng.randint(1, 2))]
        self.emit(f"local function {name}({', '.join(params)})")
        self.indent += 1
        self.names.append(list(params))
        saved = self.loop_var
        self.loop_var = params[0]
        for _ in range(self.rng.randint(1, 3)):
            self.pick([self.st_local, self.st_count])()
        e = self.expr()
        self.emit(f"return {e.ours}", f"return {e.anchor}")
        self.loop_var = saved
        self.names.pop()
        self.indent -= 1
        self.emit("end")
        self.functions.append((name, len(params)))

    def generate(self):
        self.names.append(["x", "y", "z", "t.v", "t.w"])
        self.emit("local c = 0")
        self.emit(f"local x = {self.pick(INTS)}")
        self.emit(f"local y = {self.pick(FLOATS)}")
        self.emit(f"local z = {self.pick(INTS + BIG)}")
        self.emit(f"local t = {{v = {self.pick(INTS)}, w = {self.pick(FLOATS)}}}")
        for _ in range(self.rng.randint(2, 4)):
            if self.chance(0.4):
                self.function()
            if self.chance(0.1):
                self.st_strings()
            self.loop()
        ours = "\n".join(o for o, _ in self.lines) + "\n"
        for o, a in self.lines:
            ANCHOR_LINES[o] = a
        return ours


def generate(seed):
    return NumberGenerator(seed).generate()


def anchor_text(text):
    """The reference program of a subset program made here (or cut down from one)."""
    body = "\n".join(ANCHOR_LINES[line] if line else line for line in text.rstrip("\n").split("\n"))
    return MODEL + body + "\n"


if __name__ == "__main__":
    anchor = "--anchor" in sys.argv
    seed = int([a for a in sys.argv[1:] if a != "--anchor"][0]) if len(sys.argv) > 1 else 1
    program = generate(seed)
    sys.stdout.write(anchor_text(program) if anchor else program)
