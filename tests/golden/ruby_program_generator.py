"""Seeded random Ruby-dialect programs, for comparison with the reference Ruby interpreter.

The dialect's library is flat (`len`, `table_insert`, `string_sub`, ...) and `puts` writes its
arguments on one line in the dialect's own display text. The reference runs each program after
ANCHOR_PRELUDE, which writes that library and that display text in plain Ruby from their documented
behaviour; what is compared is the language around it: expressions, assignment, calls, recursion,
loops, branches, arrays and protected calls.

Where the dialect is defined to differ from the reference, the generator keeps away:
- Integers wrap in the dialect and grow in the reference: stored values pass through `w`, which
  keeps them within a million.
- `/` of two integers is a float in the dialect: a division always has a float literal divisor.
- `%` truncates in the dialect and floors in the reference: it only sees non-negative operands.
- `and`, `or`, `&&`, `||` give booleans and evaluate both sides in the dialect: their operands are
  booleans without effects.
- `+` joins a string with anything in the dialect: strings are only joined with strings.
- `==` between numbers and booleans, and negative indexes, are defined differently: not used.
- A function reads top-level names as globals in the dialect; a method cannot in the reference:
  functions use only their parameters, their own locals and functions defined before them.
- A function value is a bare name in the dialect and needs `method` in the reference: the anchor
  text passes `method(:name)` to `pcall` instead (anchor_text).
- Failed operations are worded differently: after `pcall` of one, only the outcome is printed.
"""
import re

from anchor_program_generator import MAX_LOOP_ITERATIONS, Function, Generator, main

# The dialect's library and display text, written in plain Ruby from their documented behaviour.
ANCHOR_PRELUDE = r'''class DialectError < StandardError; end
# C's %g; Ruby's format keeps the zeros of a mantissa rounded up to the next power of ten
# (999999.9999999999 gives 1.00000e+06), which C strips.
def __g(v)
  m, e = format("%g", v).split("e", 2)
  m = m.sub(/0+\z/, "").sub(/\.\z/, "") if m.include?(".")
  e ? "#{m}e#{e}" : m
end
def __d(v)
  case v
  when nil then "nil"
  when true then "true"
  when false then "false"
  when Integer then v.to_s
  when Float then __g(v)
  when String then v
  when Array then "[" + v.map { |e| __d(e) }.join(", ") + "]"
  else v.to_s
  end
end
def __num(d)
  return d unless d.finite?
  r = d.round
  ((d - r).abs <= Float::EPSILON && r >= -(2**63) && r < 2**63) ? r : d
end
def __f(v) v == true ? 1.0 : (v == false ? 0.0 : v.to_f) end
def __i(v) v == true ? 1 : (v == false ? 0 : v.to_i) end
def puts(*a) $stdout.write(a.map { |x| __d(x) }.join(" ") + "\n"); nil end
def len(x) x.is_a?(String) ? x.bytesize : x.size end
def math_abs(x) __num(__f(x).abs) end
def math_floor(x) __num(__f(x).floor.to_f) end
def math_min(*a) m = __f(a[0]); a.drop(1).each { |v| m = __f(v) if __f(v) < m }; __num(m) end
def math_max(*a) m = __f(a[0]); a.drop(1).each { |v| m = __f(v) if __f(v) > m }; __num(m) end
def table_insert(a, *r)
  if r.size == 1
    a.push(r[0])
  else
    p = __i(r[0])
    raise "table_insert index is out of range" if p < 0 || p > a.size
    a.insert(p, r[1])
  end
  nil
end
def table_remove(a, *r)
  return nil if a.empty?
  return a.pop if r.empty?
  p = __i(r[0])
  raise "table_remove index is out of range" if p < 0 || p >= a.size
  a.delete_at(p)
end
def table_sort(a)
  a.sort! do |x, y|
    if x.is_a?(Numeric) && y.is_a?(Numeric) then __f(x) <=> __f(y) else __d(x) <=> __d(y) end
  end
  nil
end
def table_concat(a, sep = "") a.map { |e| __d(e) }.join(sep) end
def keys(a) (0...a.size).to_a end
def string_upper(s) s.tr("a-z", "A-Z") end
def string_sub(s, i, j = nil)
  n = s.bytesize
  return "" if n == 0
  i = __i(i)
  j = j.nil? ? n : __i(j)
  i = n + i + 1 if i < 0
  j = n + j + 1 if j < 0
  i = 1 if i < 1
  j = n if j > n
  i <= j ? s.byteslice(i - 1, j - i + 1) : ""
end
def string_byte(s, i = 1, j = nil)
  n = s.bytesize
  i = __i(i)
  j = j.nil? ? i : __i(j)
  i = n + i + 1 if i < 0
  j = n + j + 1 if j < 0
  i = 1 if i < 1
  j = n if j > n
  i <= j ? s.bytes[(i - 1)..(j - 1)] : []
end
def string_find(s, p)
  if p == "%d+"
    m = s.index(/\d+/)
    return m ? [m + 1, m + s[m..][/\A\d+/].size] : nil
  end
  m = s.index(p)
  m ? [m + 1, m + p.size] : nil
end
def string_match(s, p)
  return s[/\d+/] if p == "%d+"
  if p == "(%a+)%-(%d+)"
    s.scan(/[A-Za-z]+/) { }
    pos = 0
    while (m = s.match(/[A-Za-z]+/, pos))
      after = m.end(0)
      d = s[after..][/\A-(\d+)/, 1]
      return [m[0], d] if d
      pos = after
    end
    return nil
  end
  s.include?(p) ? p : nil
end
def string_gmatch(s, p)
  return s.scan(/\d+/) if p == "%d+"
  s.scan(Regexp.new(Regexp.escape(p)))
end
def string_gsub(s, p, r)
  return s.gsub(/\d+/) { r } if p == "%d+"
  return s.gsub(/\d/) { r } if p == "%d"
  return s if p == ""
  s.gsub(p) { r }
end
def string_format(f, *a)
  out = +""
  i = 0
  while i < f.size
    c = f[i]
    if c != "%"
      out << c
    elsif f[i + 1] == "%"
      out << "%"
      i += 1
    else
      v = a.shift
      case f[i + 1]
      when "d", "i" then out << __i(v).to_s
      when "s" then out << __d(v)
      when "f" then out << __g(__f(v))
      end
      i += 1
    end
    i += 1
  end
  out
end
def to_number(v)
  return __num(__f(v)) if v.is_a?(Numeric) || v == true || v == false
  return nil unless v.is_a?(String)
  if v =~ /[.eE]/
    f = (Float(v) rescue nil)
    f && __num(f)
  else
    Integer(v, 10) rescue nil
  end
end
def error(m = "error") raise DialectError, __d(m) end
def pcall(f, *a)
  [true, f.call(*a)]
rescue StandardError => e
  [false, e.message]
end
'''

STRINGS = ['"a"', '"ab"', '"hello"', '"x1"', '"one two"', '"a.b"', '"abc123def45"', '"12"',
           '"a\\tb"', '"q\\"q"', '"back\\\\"', "'single'", '""', '"x-1 see item-42"',
           '"hello world"', '"3 4 5"', '"aaa"', '"MiXed"']
PATTERNS = ['"%d+"', '"%d"', '"o"', '"l"', '"aa"', '"ab"', '" "', '"x"', '"-"', '"%a+"', '"12"']
MATCH_PATTERNS = ['"%d+"', '"(%a+)%-(%d+)"', '"o"', '"ab"', '""', '"zz"']
FLOATS = ["0.5", "1.25", "2.5", "0.75", "3.5", "10.25", "0.125"]
NUMERIC_TEXTS = ['"42"', '" 7"', '"-3"', '"2.5"', '"1e3"', '"abc"', '"12a"', '"0x1A"']


# Lines whose results both sides define alike, at the corners of the number rules, the library and
# the statements; one is mixed in now and then. Each is a whole statement on one line.
EDGES = [
    'puts(1 + 2 * 3, (1 + 2) * 3, 7 / 2.0, -7 / 2.0, 6 / 3.0, 1.0 / 3)',
    'puts(0.1 + 0.2, 1234567.0, 100000000.0, 3.0, 2.5 * 2, 0.1 * 3)',
    'puts(9223372036854775807, -9223372036854775807 - 1, 9007199254740993)',
    'puts(1 == 1.0, nil == false, "1" == 1, [1, [2]] == [1, [2]], [] == [], [1] == [1.0])',
    'puts(1.0 == 1.0000000000000002, 0.1 + 0.2 == 0.3, [1, 2] != [1, 3], "a" != "a")',
    'puts("abc" < "abd", "ab" < "abc", "b" > "abc", "" < "a", "B" < "a", "abc" >= "abc")',
    'puts(1 < 2, 2 <= 2, 3 > 4, 4 >= 4, 1.5 < 2, -1 < -0.5, 2 < 2.5)',
    'puts(len(""), len([]), len([nil, nil]), len("a\\tb"), len("hello"))',
    'puts([1] + [2, 3], [] + [], [[1]] + [[2]], [1, [2, [3, []]]])',
    'puts(string_upper("abc1!"), string_upper(""), string_upper("MiXeD"))',
    'puts(string_sub("hello", 2, -2), string_sub("hello", -3), string_sub("hello", 0), string_sub("hello", 9))',
    'puts(string_sub("hello", 2.9, 3), string_sub("", 1), string_sub("hello", -100, 2), string_sub("hello", 4, 2))',
    'puts(string_find("abc123def45", "%d+"), string_find("a.b", "%."), string_find("a.b", "."), string_find("abc", ""))',
    'puts(string_gmatch("abc123def45", "%d+"), string_gmatch("abab", "ab"), string_gmatch("x", "y"))',
    'puts(string_gsub("abc123def45", "%d", "#"), string_gsub("abc123def45", "%d+", "#"), string_gsub("aaa", "aa", "b"))',
    'puts(string_gsub("abc", "", "-"), string_gsub("a%1b", "%1", "%0"), string_gsub("x.y.z", ".", "!"))',
    'puts(string_match("x-1 see item-42", "(%a+)%-(%d+)"), string_match("item-x", "(%a+)%-(%d+)"))',
    'puts(string_match("ab-cd-12", "(%a+)%-(%d+)"), string_match("v 12 34", "%d+"), string_match("abc", "b"), string_match("abc", "%a+"))',
    'puts(string_byte("ABC"), string_byte("ABC", 1, -1), string_byte("ABC", 3, 2), string_byte(""), string_byte("ABC", -1))',
    'puts(string_format("%d%%", 7.9), string_format("%f", 0.1), string_format("%s=%i %f", [1], 3, 3.14159265))',
    'puts(string_format("plain", 1, 2), string_format("%s|%s", nil, [1, 2]), string_format("%d", -7.9))',
    'puts(to_number(" 42"), to_number("2.50"), to_number("1e3"), to_number("12abc"), to_number(7.0), to_number(""))',
    'puts(to_number("-3"), to_number("0.5"), to_number(nil), to_number(2.5), to_number("1.5e1"))',
    'puts(table_concat([1, nil, true]), table_concat([], ","), table_concat(["a", "b"], ", "), table_concat([1.5, 2], "-"))',
    'puts(keys([5, 6]), keys([]), math_floor(-0.5), math_abs(-3), math_abs(-2.5), math_min(2.5, 1.0), math_max(1, 2.5))',
    'puts(math_min(3), math_max(-1, -1.0), math_floor(7), math_floor(-7.5), math_abs(0))',
    'puts(10 % 3, 10.5 % 3, 0 % 7, 7 % 7, 9 % 2.5)',
    'puts(-(3), -(-3), -(2.5), !nil, !0, !(1 == 1), !"")',
    'puts(nil, true, false, "", [nil], [""], [true, false])',
    'puts()',
    'puts("a" + "b" + "c", "" + "")',
    'puts(pcall(error, 42), pcall(error, ""), pcall(error, "x" + "y"), pcall(error, [1, 2]))',
    'puts(pcall(len, "abc"), pcall(pcall, error, "x"))',
    'x = [10, 20, 30]',
    'puts([10, 20, 30][0], [10, 20, 30][2], [10, 20, 30][3], [10, 20, 30][1.9], [[1, 2], [3]][0][1])',
    'puts("hey"[1], "hey"[0], "hey"[2])',
    'puts(2147483647 + 1, 2147483648 * 2, -2147483648 - 1, 4294967296 * 1000, 1000000 * 1000000)',
    'puts(3037000499 * 3037000499, 9223372036854775807 - 1, 4611686018427387904 + 4611686018427387903)',
    'puts(0.5 + 0.25, 1.0 - 0.75, 2.5 * 4, 10.0 / 4, 1.0 / 8, 1.0 / 1024)',
    'puts(123456.0, 1234567.0, 0.0001, 0.00001, 1.0 / 3.0, 2.0 / 3.0, 100.0 / 7)',
    'puts(1000000.0 * 1000000, 0.1 * 0.1, 1.0 / 100000000)',
]


class RubyGenerator(Generator):
    WRAP = "w"
    STRING_CUT = "string_sub"
    NOT_EQUAL = "!="
    ELSE_IF = "elsif"
    BOOL_CHOICES = 7
    FLOATS = FLOATS
    EDGES = EDGES
    FAILING_ENDS = ['error("the end")', "x = 1 + nil", "nofunction()"]

    def __init__(self, seed):
        super().__init__(seed)
        self.no_calls = 0

    # -- expressions -----------------------------------------------------------------------
    def int_expr(self, d=2):
        vs = self.vars_of("int")
        if d <= 0 or self.chance(0.3):
            if vs and self.chance(0.6):
                return self.pick(vs)
            return self.pick([self.small_int(), self.small_int(), "100", "1000000"])
        c = self.rng.randrange(13)
        if c == 0:
            return f"({self.int_expr(d - 1)} + {self.int_expr(d - 1)})"
        if c == 1:
            return f"({self.int_expr(d - 1)} - {self.int_expr(d - 1)})"
        if c == 2:
            return f"(w({self.int_expr(d - 1)}) * {self.small_int()})"
        if c == 3:
            return f"(math_abs({self.int_expr(d - 1)}) % {self.rng.randint(1, 9)})"
        if c == 4:
            return f"len({self.str_expr(d - 1)})"
        if c == 5 and self.vars_of("arr"):
            return f"len({self.pick(self.vars_of('arr'))})"
        if c == 6:
            return f"math_floor({self.float_expr(d - 1)})"
        if c == 7:
            return f"math_{self.pick(['min', 'max'])}({self.int_expr(d - 1)}, {self.int_expr(d - 1)})"
        if c == 8:
            call = self.call_of("int", d - 1)
            if call:
                return call
        if c == 9:
            return f"-({self.int_expr(d - 1)})"
        if c == 10:
            return f"math_abs({self.int_expr(d - 1)})"
        return f"({self.int_expr(d - 1)} + {self.small_int()})"

    def float_case(self, c, d):
        if c == 3:
            return f"({self.int_expr(d - 1)} / {self.pick(['2.0', '4.0', '0.5', '3.0', '-8.0'])})"
        if c == 4:
            return f"(math_abs({self.float_expr(d - 1)}) % {self.pick(['2', '3', '0.5', '1.5'])})"
        if c == 5:
            return self.call_of("float", d - 1)
        return None

    def str_expr(self, d=2):
        if d <= 0 or self.chance(0.3):
            return self.leaf("str", STRINGS)
        c = self.rng.randrange(9)
        if c == 0:
            return f"({self.str_expr(d - 1)} + {self.str_expr(d - 1)})"
        if c == 1:
            return f"string_sub({self.str_expr(d - 1)}, {self.int_expr(d - 1)}, {self.int_expr(d - 1)})"
        if c == 2:
            return f"string_sub({self.str_expr(d - 1)}, {self.int_expr(d - 1)})"
        if c == 3:
            return f"string_upper({self.str_expr(d - 1)})"
        if c == 4:
            rep = self.pick(['"#"', '""', '"<>"'])
            return f"string_gsub({self.str_expr(d - 1)}, {self.pick(PATTERNS)}, {rep})"
        if c == 5:
            return f'string_format("%d:%s%%", {self.int_expr(d - 1)}, {self.str_expr(d - 1)})'
        if c == 6 and self.vars_of("arr"):
            sep = self.pick(['","', '" "'])
            return f"table_concat({self.pick(self.vars_of('arr'))}, {sep})"
        if c == 7:
            call = self.call_of("str", d - 1)
            if call:
                return call
        return f'string_format("%s", {self.int_expr(d - 1)})'

    def bool_case(self, c, d):
        if c == 3:
            return f"!({self.bool_expr(d - 1)})"
        if c == 4:
            # Both sides run in the dialect; the reference stops early: no calls on either side.
            self.no_calls += 1
            left, right = self.bool_expr(d - 1), self.bool_expr(d - 1)
            self.no_calls -= 1
            return f"({left} {self.pick(['&&', '||'])} {right})"
        if c == 5 and self.vars_of("arr"):
            return f"({self.pick(self.vars_of('arr'))} {self.pick(['==', '!='])} {self.expr_of('arr', 1)})"
        left = self.pick(['nil', '1', '"1"'])
        right = self.pick(['nil', '1', '"1"', '1.0'])
        return f"({left} == {right})"

    def container_expr(self, kind, d):
        if kind == "arr":
            if self.vars_of("arr") and self.chance(0.4):
                return self.pick(self.vars_of("arr"))
            return "[" + ", ".join(self.int_expr(1) for _ in range(self.rng.randint(0, 5))) + "]"
        raise ValueError(kind)

    def call_of(self, kind, d):
        cands = [f for f in self.functions if f.ret == kind and not f.may_fail
                 and self.cost_ok(f.cost)]
        if not cands or self.no_calls:
            return None
        f = self.take(cands)
        return f"{f.name}({self.args_of(f, max(d, 0))})"

    # -- statements ------------------------------------------------------------------------
    def statement_choices(self, deep):
        choices = ["print", "print", "assign", "assign", "array", "pcall", "library"]
        if not deep:
            choices += ["if", "while"]
        if self.depth == 0 and not self.in_function:
            choices += ["edge", "edge", "nesting"]
        return choices

    def st_nesting(self):
        """Lists nested some hundred levels: built, compared and shown in full."""
        n = self.rng.choice([5, 50, 199, 201, 260, 400])
        a, b, i = self.fresh("deep"), self.fresh("deep"), self.fresh("i")
        self.emit(f"{a} = nil")
        self.emit(f"{b} = nil")
        self.emit(f"{i} = 0")
        self.emit(f"while {i} < {n} do")
        self.emit(f"  {a} = [{i}, {a}]")
        self.emit(f"  {b} = [{i}, {b}]")
        self.emit(f"  {i} = {i} + 1")
        self.emit("end")
        self.emit(f"puts({a} == {b}, {a} != {b}, len({a}))")
        if self.chance(0.5):
            self.emit(f"puts({a})")
        else:
            self.emit(f"{b} = [-1, {b}]")
            self.emit(f"puts({a} == {b}, [{a}] == [{a}], [{a}, 1] == [{a}, 2])")

    def st_print(self):
        kinds = ["int", "float", "str", "bool"] + (["arr"] if self.vars_of("arr") else [])
        self.emit("puts(" + ", ".join(self.expr_of(self.pick(kinds)) for _ in range(self.rng.randint(1, 3))) + ")")

    def st_assign(self):
        kind = self.pick(["int", "int", "float", "str", "str", "bool", "arr"])
        existing = self.vars_of(kind)
        if existing and self.chance(0.5):
            name = self.pick(existing)
        else:
            name = self.fresh({"int": "v", "float": "fl", "str": "st", "bool": "bo", "arr": "ar"}[kind])
        self.emit(f"{name} = {self.stored(kind, self.expr_of(kind))}")
        # Names first assigned inside a block are forgotten after it (st_if, st_while): the
        # dialect has no such name when the block did not run, the reference has nil.
        self.vars[name] = kind
        self.emit(f"puts({name})")

    def st_array(self):
        arrs = self.vars_of("arr")
        if not arrs:
            return self.st_assign()
        a = self.pick(arrs)
        c = self.rng.randrange(6)
        if c == 0:
            self.emit(f"if len({a}) < 12 then")
            self.emit(f"  table_insert({a}, {self.stored('int', self.int_expr())})")
            self.emit("end")
        elif c == 1:
            self.emit(f"if len({a}) > 0 then")
            self.emit(f"  puts(table_remove({a}{self.pick(['', ', 0', ', len(' + a + ') - 1'])}), {a})")
            self.emit("end")
        elif c == 2:
            self.emit(f"table_sort({a})")
        elif c == 3:
            self.emit(f"table_insert({a}, 0, {self.stored('int', self.int_expr())})")
        elif c == 4:
            self.emit(f"puts({a}[{self.rng.randint(0, 6)}], keys({a}))")
        else:
            other = self.expr_of("arr", 1)
            self.emit(f"if len({a}) < 12 then")
            self.emit(f"  {a} = {a} + {other}")
            self.emit("end")
        self.emit(f"puts({a}, len({a}))")

    def st_library(self):
        s = self.str_expr()
        c = self.rng.randrange(5)
        if c == 0:
            self.emit(f"puts(string_find({s}, {self.pick(PATTERNS)}))")
        elif c == 1:
            self.emit(f"puts(string_match({s}, {self.pick(MATCH_PATTERNS)}))")
        elif c == 2:
            self.emit(f"puts(string_gmatch({s}, {self.pick(PATTERNS)}))")
        elif c == 3:
            self.emit(f"puts(string_byte({s}, {self.rng.randint(-3, 3)}, {self.rng.randint(-3, 5)}))")
        else:
            self.emit(f"puts(to_number({self.pick(NUMERIC_TEXTS)}), to_number({self.float_expr(1)}))")

    def st_pcall(self):
        r = self.rng.randrange(3)
        if r == 0:
            self.emit(f"puts(pcall(error, {self.pick([self.str_expr(1), self.int_expr(1)])}))")
        elif r == 1:
            cands = [f for f in self.functions if f.may_fail and self.cost_ok(f.cost)]
            if cands:
                f = self.take(cands)
                args = self.args_of(f, 1)
                self.emit(f"puts(pcall({f.name}{', ' + args if args else ''}))")
            else:
                self.emit(f"puts(pcall(error, {self.str_expr(1)}))")
        else:
            cands = [f for f in self.functions if self.cost_ok(f.cost)]
            if not cands:
                return self.st_print()
            f = self.take(cands)
            args = self.args_of(f, 1)
            self.emit(f"puts(pcall({f.name}{', ' + args if args else ''}))")

    def sub_block(self, count):
        self.indent += 1
        self.depth += 1
        self.block(count)
        self.indent -= 1
        self.depth -= 1

    def branch_start(self):
        return dict(self.vars)

    def branch_reset(self, state):
        self.vars = dict(state)

    def branch_end(self, state):
        self.vars = state

    def st_while(self):
        before = dict(self.vars)
        n = self.rng.randint(0, MAX_LOOP_ITERATIONS)
        c = self.fresh("i")
        self.emit(f"{c} = 0")
        self.emit(f"while {c} < {n} do")
        self.emit(f"  {c} = {c} + 1")
        old = self.mult
        self.mult *= max(n, 1)
        self.sub_block(self.rng.randint(1, 3))
        self.mult = old
        self.emit("end")
        self.vars = before
        self.emit(f"puts(\"while\", {c})")

    # -- functions -------------------------------------------------------------------------
    def function(self):
        name = self.fresh("fn")
        # Arrays are passed by reference: what the function changes, the caller sees.
        params = [self.pick(["int", "int", "str", "float", "arr"]) for _ in range(self.rng.randint(0, 3))]
        ret = self.pick(["int", "int", "str", "float"])
        names = [self.fresh("p") for _ in params]
        may_fail = self.chance(0.25)
        self.emit(f"def {name}({', '.join(names)})")
        saved = (self.vars, self.cost, self.mult)
        self.vars = dict(zip(names, params))
        self.cost, self.mult = 0, 1
        self.in_function = True
        self.indent += 1
        if may_fail:
            self.emit(f"if {self.bool_expr(1)} then")
            message = self.pick(['"failed"', '"bad " + ' + self.str_expr(1), self.int_expr(1)])
            self.emit(f"  error({message})")
            self.emit("end")
        self.block(self.rng.randint(1, 4))
        self.early_return(ret)
        self.emit(f"return {self.expr_of(ret)}")
        self.indent -= 1
        self.emit("end")
        cost = self.cost + 1
        self.in_function = False
        self.vars, self.cost, self.mult = saved
        self.functions.append(Function(name, params, ret, cost, may_fail=may_fail))

    def recursive(self):
        name = self.fresh("rc")
        shape = self.rng.randrange(3)
        self.emit(f"def {name}(n)")
        if shape == 0:
            self.emit("  if n < 2 then")
            self.emit("    return n")
            self.emit("  end")
            self.emit(f"  return {name}(n - 1) + {name}(n - 2)")
            arg = self.rng.randint(0, 12)
        elif shape == 1:
            self.emit("  if n == 0 then")
            self.emit("    return [\"\"]")
            self.emit("  end")
            self.emit(f"  return {name}(n - 1) + [string_format(\"%d\", n)]")
            arg = self.rng.randint(0, 20)
        else:
            self.emit("  if n <= 0 then")
            self.emit("    return 1")
            self.emit("  end")
            self.emit(f"  return w(n * {name}(n - 1))")
            arg = self.rng.randint(0, 25)
        self.emit("end")
        self.emit(f"puts(\"rec\", {name}({arg}))")

    def opening(self):
        self.emit("def w(x)")
        self.emit("  if x < 0 then")
        self.emit("    return 0 - (math_abs(x) % 1000003)")
        self.emit("  end")
        self.emit("  return x % 1000003")
        self.emit("end")
        self.statements(1, 3)

    def definition(self):
        if self.chance(0.75):
            self.function()
        else:
            self.recursive()


def generate(seed):
    return RubyGenerator(seed).generate()


def anchor_text(text):
    """The program as the reference runs it: the library first, function values through method."""
    body = re.sub(r"\b(error|pcall|len|fn\d+|rc\d+)\b(?!\()", r"method(:\1)", text)
    return ANCHOR_PRELUDE + body


if __name__ == "__main__":
    main(generate)
