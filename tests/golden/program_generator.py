"""Seeded random SorrelScript programs for the differential harness.

Every program terminates: loops have literal bounds or a private counter, functions only call
functions declared before them (a guarded body may also call itself on a counter that every path
lowers), and a cost estimate keeps nested calls inside loops small. Programs mix every value kind, every statement kind, local/native/global names shared
between callers and callees, protected calls, re-raised reports and decay functions, so that the
roads (bytecode, tree walker, each with and without the fast path) meet the same program.
"""
import random
import re

# Constructs the roads still answer differently. The generator leaves each one out until the
# roads agree on it; remove an entry when its fix lands (--all-features turns every one on).
KNOWN_DIFFERENCES = {}

NAMES = ["a", "b", "c", "n", "s", "t", "v"]
INTS = ["0", "1", "2", "3", "-1", "-7", "10", "2147483647"]
FLOATS = ["2.5", "0.1", "-0.5", "1.0", "3.75"]
STRINGS = ["'x'", "'ab'", "'10'", "''", "'A'", "'hi there'", "'3.5'"]
BINARY = ["+", "-", "*", "/", "\\", "%", "^", "==", "~=", "<", ">", "<=", ">=", "and", "or",
          "&&", "||", "!="]
DIVIDING = ["/", "\\", "%"]
COMPOUND = ["+=", "-=", "*=", "/=", "\\=", "%=", "^="]
ENDINGS = ["return", "return_multi", "assign", "expr", "call", "print", "if", "while", "repeat",
           "for", "forin", "local", "assert", "break_loop", "local_function", "pcall", "error"]

# Cost units one function may spend, counting statements and the callee's cost per call, times
# the iterations of the loops around the call: keeps every program short to run.
MAX_FUNCTION_COST = 400
LOOP_ITERATIONS = 3
# Share of typed expressions given as untyped ones instead, which may fail: enough failures to
# test the reports, few enough that most programs run on to their end.
RISKY_SHARE = 0.02
# Typed string expressions that grow a text (joining, repeating) are cut to this many characters:
# a statement like v = toString(v) + toString(v) runs hundreds of times in one program, and
# uncut it doubles the text each time until every road times out alike.
MAX_GROWN_STRING = 40


class Function:
    def __init__(self, name, params, cost, returns, decay=False):
        self.name = name
        self.params = params
        self.cost = cost
        self.returns = returns
        self.decay = decay


class Generator:
    def __init__(self, seed, features=None):
        self.rng = random.Random(seed)
        self.avoid = set(KNOWN_DIFFERENCES) if features is None else set(KNOWN_DIFFERENCES) - features
        self.functions = []
        self.counter = 0
        self.lines = []
        self.indent = 0
        # Per body being generated: multiplier of enclosing loops, cost so far, loop depth.
        self.mult = 1
        self.cost = 0
        self.loop_depth = 0
        self.in_function = False
        self.in_decay = False
        self.scope_names = []
        self.param_names = []
        self.in_parens = 0
        # Inside a container literal a name is read through its length: a container that holds
        # what a name held before, assigned back to that name on every call, doubles its text
        # each time and makes a program run for minutes.
        self.in_container = 0
        # The target of an update: its right side does not read it, or `t += toString(t)` in a
        # function called often doubles the text at every call.
        self.updated = None

    def ok(self, feature):
        return feature not in self.avoid

    def chance(self, p):
        return self.rng.random() < p

    def fresh(self, prefix):
        self.counter += 1
        return f"{prefix}{self.counter}"

    def emit(self, text):
        self.lines.append("  " * self.indent + text)

    # ---- names -------------------------------------------------------------------------------

    def readable_name(self):
        if self.in_function and not self.ok("name_cache"):
            # Only names this function holds itself, or globals no function declares.
            pool = self.scope_names + self.param_names + ["g1", "g2", "g3"]
        else:
            pool = NAMES + self.param_names + self.scope_names
        pool = [name for name in pool if name != self.updated] or ["g1"]
        return self.rng.choice(pool)

    def value_name(self):
        name = self.readable_name()
        return f"#toString({name})" if self.in_container else name

    def container_items(self, make, keys=None):
        self.in_container += 1
        try:
            if keys is None:
                return "[" + ", ".join(make() for _ in range(self.rng.randint(0, 3))) + "]"
            return "{" + ", ".join(f"{k}: {make()}" for k in keys) + "}"
        finally:
            self.in_container -= 1

    def writable_name(self):
        if self.in_function and not self.ok("name_cache"):
            if self.scope_names and self.chance(0.6):
                return self.rng.choice(self.scope_names)
            return self.rng.choice(["g1", "g2", "g3"])
        return self.rng.choice(NAMES + self.param_names)

    def declared_name(self):
        if self.in_function and not self.ok("name_cache"):
            name = self.fresh("l")
        else:
            name = self.rng.choice(NAMES)
        self.scope_names.append(name)
        return name

    # ---- expressions -------------------------------------------------------------------------

    def literal(self):
        r = self.rng.random()
        if r < 0.3:
            return self.rng.choice(INTS)
        if r < 0.45:
            return self.rng.choice(FLOATS)
        if r < 0.7:
            return self.rng.choice(STRINGS)
        if r < 0.8:
            return "not"
        return self.rng.choice(["true", "false"])

    def callable_function(self, budget):
        options = [f for f in self.functions if not f.decay and f.cost * self.mult <= budget]
        return self.rng.choice(options) if options else None

    def call_args(self, fn, depth):
        count = len(fn.params) + self.rng.choice([0, 0, 0, -1, 1])
        return ", ".join(self.any(depth + 1) for _ in range(max(0, count)))

    def function_call(self, depth):
        fn = self.callable_function(MAX_FUNCTION_COST - self.cost)
        if fn is None:
            return None
        self.cost += fn.cost * self.mult
        return f"{fn.name}({self.call_args(fn, depth)})"

    def expr(self, depth=0):
        if depth >= 3 or self.chance(0.35):
            return self.literal() if self.chance(0.5) else self.value_name()
        r = self.rng.random()
        if r < 0.3:
            return f"{self.expr(depth + 1)} {self.rng.choice(BINARY)} {self.expr(depth + 1)}"
        if r < 0.38:
            op = self.rng.choice(["-", "!", "#", "not "])
            inner = self.expr(depth + 1)
            if op == "not " and not self.ok("keyword_callee"):
                inner = self.readable_name()
            return f"{op}{inner}"
        if r < 0.45:
            if self.ok("keyword_callee") and self.chance(0.3):
                return self.rng.choice(["not (", "not(", "true(", "false("]) + self.expr(depth + 1) + ")"
            if not self.ok("near_token"):
                return self.expr(depth + 1)
            return f"({self.expr(depth + 1)})"
        if r < 0.5:
            return self.container_items(lambda: self.expr(depth + 1))
        if r < 0.55:
            keys = self.rng.sample(["k", "x", "y", "z1"], self.rng.randint(0, 3))
            return self.container_items(lambda: self.expr(depth + 1), keys)
        if r < 0.62:
            key = self.rng.choice(["1", "2", "'k'", "'x'", self.expr(depth + 1)])
            return f"{self.readable_name()}[{key}]"
        if r < 0.8:
            call = self.function_call(depth)
            if call:
                return call
            return self.literal()
        if r < 0.84:
            fn = self.callable_function(MAX_FUNCTION_COST - self.cost)
            if fn:
                self.cost += fn.cost * self.mult
                args = self.call_args(fn, depth)
                return f"select(2, pcall({fn.name}{', ' if args else ''}{args}))"
        return self.builtin_call(depth)

    # Typed expressions: a value of the kind asked for whatever the names hold, so that most
    # statements run through and the program goes on; untyped ones (above) fail now and then.

    def risky(self):
        # A failure inside parentheses names another near token per road (known difference).
        if self.in_parens and not self.ok("near_token"):
            return False
        return self.chance(RISKY_SHARE)

    def parenthesised(self, make):
        self.in_parens += 1
        try:
            return make()
        finally:
            self.in_parens -= 1

    def num(self, depth=0):
        if self.risky():
            return self.expr(depth)
        if depth >= 3 or self.chance(0.3):
            r = self.rng.random()
            if r < 0.5:
                return self.rng.choice(INTS)
            if r < 0.7:
                return self.rng.choice(FLOATS)
            return f"#toString({self.readable_name()})"
        r = self.rng.random()
        if r < 0.4:
            return f"{self.num(depth + 1)} {self.rng.choice(['+', '-', '*', '+', '-'])} {self.num(depth + 1)}"
        if r < 0.5:
            op = self.rng.choice(DIVIDING)
            return f"{self.num(depth + 1)} {op} {self.rng.choice(['2', '3', '-4', '2.5'])}"
        if r < 0.55:
            return f"{self.num(depth + 1)} ^ {self.rng.choice(['2', '0.5', '-1'])}"
        if r < 0.6:
            return f"-{self.num(depth + 1)}"
        if r < 0.65:
            return f"({self.parenthesised(lambda: self.num(depth + 1))})"
        if r < 0.7:
            return f"math['floor']({self.num(depth + 1)})"
        if r < 0.75:
            return f"math['max']({self.num(depth + 1)}, {self.num(depth + 1)})"
        if r < 0.8:
            return f"select(2, {self.any(depth + 1)}, {self.num(depth + 1)})"
        if r < 0.9:
            call = self.function_call(depth)
            if call:
                return f"#toString({call})"
        return f"len({self.str(depth + 1)})"

    def cut(self, grown):
        return f"string['sub']({grown}, 1, {MAX_GROWN_STRING})"

    def str(self, depth=0):
        if self.risky():
            return self.expr(depth)
        if depth >= 3 or self.chance(0.3):
            if self.chance(0.6):
                return self.rng.choice(STRINGS)
            return f"toString({self.readable_name()})"
        r = self.rng.random()
        if r < 0.3:
            return self.cut(f"{self.str(depth + 1)} + {self.str(depth + 1)}")
        if r < 0.4:
            return self.cut(f"string['rep']({self.str(depth + 1)}, {self.rng.choice(['0', '1', '2', '3'])})")
        if r < 0.5:
            return f"string['sub']({self.str(depth + 1)}, {self.rng.choice(['1', '2', '-1'])}, {self.rng.choice(['1', '2', '3', '-1'])})"
        if r < 0.55:
            return f"string['upper']({self.str(depth + 1)})"
        if r < 0.6:
            return self.cut(f"table['concat']([{self.str(depth + 1)}, {self.str(depth + 1)}], ',')")
        if r < 0.8:
            call = self.function_call(depth)
            if call:
                return f"toString({call})"
        return f"toString({self.any(depth + 1)})"

    def bool(self, depth=0):
        if self.risky():
            return self.expr(depth)
        r = self.rng.random()
        if r < 0.3:
            return f"{self.num(depth + 1)} {self.rng.choice(['<', '>', '<=', '>=', '==', '~='])} {self.num(depth + 1)}"
        if r < 0.45:
            return f"{self.str(depth + 1)} {self.rng.choice(['<', '==', '~=', '!='])} {self.str(depth + 1)}"
        if r < 0.6:
            return f"{self.any(depth + 1)} {self.rng.choice(['==', '~='])} {self.any(depth + 1)}"
        if r < 0.75:
            return f"{self.any(depth + 1)} {self.rng.choice(['and', 'or', '&&', '||'])} {self.any(depth + 1)}"
        if r < 0.85:
            return f"not {self.readable_name()}"
        if r < 0.9 and self.ok("keyword_callee"):
            return f"{self.rng.choice(['not (', 'not('])}{self.any(depth + 1)})"
        return self.readable_name()

    def any(self, depth=0):
        if self.risky():
            return self.expr(depth)
        r = self.rng.random()
        if depth >= 3 or r < 0.25:
            return self.literal() if self.chance(0.5) else self.value_name()
        if r < 0.45:
            return self.num(depth)
        if r < 0.6:
            return self.str(depth)
        if r < 0.7:
            return self.bool(depth)
        if r < 0.75:
            return self.container_items(lambda: self.any(depth + 1))
        if r < 0.8:
            keys = self.rng.sample(["k", "x", "y", "z1"], self.rng.randint(0, 3))
            return self.container_items(lambda: self.any(depth + 1), keys)
        if r < 0.85:
            return f"[{self.any(depth + 1)}, {self.any(depth + 1)}][{self.rng.choice(['1', '2', '3'])}]"
        if r < 0.95:
            call = self.function_call(depth)
            if call:
                return call
        fn = self.callable_function(MAX_FUNCTION_COST - self.cost)
        if fn:
            self.cost += fn.cost * self.mult
            args = self.call_args(fn, depth)
            return f"select(2, pcall({fn.name}{', ' if args else ''}{args}))"
        return self.literal()

    def builtin_call(self, depth):
        e = self.expr(depth + 1)
        choices = [
            f"toString({e})",
            f"#{e}",
            self.cut(f"string['rep']({e}, {self.rng.choice(['0', '1', '2', '3'])})"),
            f"string['sub'](toString({e}), {self.rng.choice(['1', '2', '-1'])}, {self.rng.choice(['1', '2', '3', '-1'])})",
            f"string['upper'](toString({e}))",
            f"math['floor']({e})",
            f"math['max']({e}, {self.expr(depth + 1)})",
            f"select(2, {e}, {self.expr(depth + 1)})",
            f"toNumber({e})",
            f"len({e})",
            f"string['len'](toString({e}))",
            f"string['byte'](toString({e}), 1, 2)",
            f"table['concat']([toString({e}), 'q'], ',')",
            f"string['find'](toString({e}), 'a', 1, true)",
        ]
        return self.rng.choice(choices)

    def condition(self):
        return self.bool(1)

    # ---- statements --------------------------------------------------------------------------

    def block(self, count, loop_mult=1):
        saved_names = len(self.scope_names)
        self.indent += 1
        self.mult *= loop_mult
        for _ in range(count):
            self.statement()
        self.mult //= loop_mult
        self.indent -= 1
        del self.scope_names[saved_names:]

    def statement(self, kind=None):
        if self.cost >= MAX_FUNCTION_COST:
            self.emit(f"print({self.literal()})")
            return
        self.cost += self.mult
        nested = self.indent < 4
        weights = [
            ("assign", 6), ("local", 3), ("native", 2), ("compound", 3), ("multi", 2),
            ("multi_call", 2), ("index_assign", 2), ("print", 5), ("call", 4), ("expr", 1),
            ("if", 3 if nested else 0), ("while", 2 if nested else 0),
            ("repeat", 1 if nested else 0), ("for", 2 if nested else 0),
            ("forin", 2 if nested else 0), ("int_loop", 2 if nested else 0), ("pcall", 3),
            ("decay", 1),
            ("local_function", 1 if nested and self.in_function else 0),
            ("break", 1 if self.loop_depth else 0),
            ("return", 1 if self.in_function else 0), ("assert", 1 if self.in_function else 0),
            ("error", 1 if self.in_function else 0), ("deep", 1), ("field_function", 2),
        ]
        if kind is None:
            total = sum(w for _, w in weights)
            pick = self.rng.uniform(0, total)
            for kind, w in weights:
                pick -= w
                if pick <= 0 and w:
                    break
        getattr(self, "st_" + kind)()

    def st_assign(self):
        self.emit(f"{self.writable_name()} = {self.any()}")

    def st_local(self):
        value = self.any()
        self.emit(f"local {self.declared_name()} = {value}")

    def st_native(self):
        value = self.any()
        self.emit(f"native {self.declared_name()} = {value}")

    def st_compound(self):
        target = self.writable_name()
        self.updated = target
        try:
            self.compound_update(target)
        finally:
            self.updated = None

    def compound_update(self, target):
        if self.ok("keyword_callee") and self.chance(0.1):
            self.emit(f"{target} += not ({self.readable_name()})")
        elif self.chance(0.4):
            self.emit(f"{target} = {self.str(1)}")
            self.emit(f"{target} += {self.str(1)}")
        elif self.risky():
            self.emit(f"{target} {self.rng.choice(COMPOUND)} {self.any(1)}")
        else:
            self.emit(f"{target} = {self.num(1)}")
            op = self.rng.choice(COMPOUND)
            value = self.rng.choice(["2", "3", "-4", "2.5"]) if op[0] in DIVIDING else self.num(1)
            if op == "^=":
                value = self.rng.choice(["2", "0.5"])
            self.emit(f"{target} {op} {value}")

    def st_multi(self):
        a, b = self.writable_name(), self.writable_name()
        self.emit(f"{a}, {b} = {self.any()}, {self.any()}")

    def st_multi_call(self):
        a, b = self.writable_name(), self.writable_name()
        call = self.function_call(0) or f"select(1, {self.any()}, {self.any()})"
        self.emit(f"{a}, {b} = {call}")

    def st_index_assign(self):
        target = self.writable_name()
        if not self.risky():
            self.emit(f"{target} = {self.rng.choice(['{}', '[1, 2, 3]', '{k: 1}', '{}'])}")
        key = self.rng.choice(['1', '2', '4', "'k'"])
        if target.startswith("[") or key == "'k'" and not self.lines[-1].endswith("}"):
            key = "1"
        # A container stored into itself is a cycle that reference counting never frees, which a
        # leak-checking build reports differently on every road.
        value = self.any(1)
        if re.search(r"\b" + re.escape(target) + r"\b", value):
            value = self.literal()
        self.emit(f"{target}[{key}] = {value}")

    # A function of parameter and string-keyed field updates and if blocks comparing numbers,
    # called on tables whose fields are ints, floats, strings or missing, and on a non-table.
    FIELD_VALUES = ["0", "1", "-3", "7", "640", "2147483647", "-2147483648", "0.5", "-1.25",
                    "'s'", "nil"]

    def field_operand(self, p, q):
        return self.rng.choice([f"{p}['a']", f"{p}['b']", f"{p}['c']", q,
                                str(self.rng.randint(-5, 700)), "0.25", f"-{p}['b']"])

    def field_compare(self, p, q):
        op = self.rng.choice(["<", ">", "<=", ">="])
        return f"{self.field_operand(p, q)} {op} {self.field_operand(p, q)}"

    def field_condition(self, p, q):
        c = self.field_compare(p, q)
        for _ in range(self.rng.choice([0, 1, 1, 2])):
            c += f" {self.rng.choice(['and', 'or'])} {self.field_compare(p, q)}"
        return c

    def field_update(self, p, q):
        target = self.rng.choice([f"{p}['a']", f"{p}['b']", f"{p}['c']", q])
        op = self.rng.choice(["=", "+=", "-=", "*="])
        value = self.field_operand(p, q)
        if self.chance(0.3):
            value += f" {self.rng.choice(['+', '-', '*'])} {self.field_operand(p, q)}"
        self.emit(f"{target} {op} {value}")

    def st_field_function(self):
        f, p, q, t = self.fresh("ff"), self.fresh("fp"), self.fresh("fq"), self.fresh("ft")
        # Called from a loop, the function may also write its caller's names: a global the loop
        # passes, or the loop's own counter.
        looped = self.chance(0.5)
        g, var = self.fresh("fg"), self.rng.choice(["i", "j"])
        if looped:
            self.emit(f"{g} = {self.rng.choice(['0', '2', '2147483647', '0.5'])}")
        self.emit(f"function {f}({p}, {q})")
        self.indent += 1
        for _ in range(self.rng.randint(1, 4)):
            if looped and self.chance(0.25):
                self.emit(self.rng.choice([f"{g} += 1", f"{g} = {q}", f"{var} = 2",
                                           f"{g} = {p}['a']", f"print({var}, {q})"]))
            elif self.chance(0.35):
                self.emit(f"if {self.field_condition(p, q)}")
                self.indent += 1
                self.field_update(p, q)
                self.indent -= 1
                if self.chance(0.4):
                    self.emit(f"elseif {self.field_condition(p, q)}")
                    self.indent += 1
                    self.field_update(p, q)
                    self.indent -= 1
                if self.chance(0.4):
                    self.emit("else")
                    self.indent += 1
                    self.field_update(p, q)
                    self.indent -= 1
                self.emit("end")
            else:
                self.field_update(p, q)
        if self.chance(0.5):
            self.emit(f"return {p}['a'], {q}")
        self.indent -= 1
        self.emit("end")
        items = []
        for key in ["a", "b", "c"]:
            v = self.rng.choice(self.FIELD_VALUES)
            if v != "nil":
                items.append(f"'{key}': {v}")
        self.emit(f"{t} = {{{', '.join(items)}}}")
        arg = self.rng.choice(["1", "2.5", "-7", "'q'"])
        self.emit(f"print(pcall({f}, {t}, {arg}))")
        self.emit(f"print({t}['a'], {t}['b'], {t}['c'])")
        if self.chance(0.3):
            self.emit(f"print(pcall({f}, {self.rng.choice(['5', '[1]', 'nil'])}, 1))")
        if looped:
            others = [t, "{'a': 1, 'b': 2, 'c': 3}", "{'a': 0.5, 'b': 640}"]
            if self.chance(0.15):
                others.append(self.rng.choice(["5", "nil"]))
            fl = self.fresh("fl")
            self.emit(f"{fl} = [{', '.join(self.rng.sample(others, len(others)))}]")
            self.emit(f"for {var} = 1, {len(others)}")
            self.indent += 1
            arg = self.rng.choice([g, var, f"{var} * 2", "1"])
            self.emit(f"{f}({fl}[{var}], {arg})")
            if self.chance(0.3):
                self.emit(f"{g} += 1")
            self.indent -= 1
            self.emit("end")
            self.emit(f"print({g}, {t}['a'], {t}['b'], {t}['c'])")

    def st_print(self):
        self.emit("print(" + ", ".join(self.any() for _ in range(self.rng.randint(1, 3))) + ")")

    def st_call(self):
        call = self.function_call(0)
        if call is None:
            self.st_print()
        elif self.chance(0.5):
            self.emit(f"print({call})")
        else:
            self.emit(call)

    def st_deep(self):
        # Nesting around the syntax limit (200 levels below the top), and a recursion without
        # end: every road must stop at the same point with the same report.
        r = self.rng.random()
        n = self.rng.randint(150, 210)
        if r < 0.3:
            opener, closer = self.rng.choice([("(", ")"), ("- ", ""), ("not ", ""), ("[", "][1]"),
                                              ("{", "}")])
            inner = self.rng.choice(INTS)
            self.emit(f"{self.writable_name()} = {opener * n}{inner}{closer * n}")
        elif r < 0.9:
            opener, closer = self.rng.choice([("(", ")"), ("- ", ""), ("{", "}"), ("toString(", ")")])
            self.emit(f"ok, e = pcall(load('x = ' + string['rep']('{opener}', {n}) + '1' + "
                      f"string['rep']('{closer}', {n})))")
            self.emit("print(ok, e, x)")
        elif not self.loop_depth:
            # Rare: a thousand calls take seconds in a sanitized build.
            name = self.fresh("r")
            self.emit(f"function {name}(n)")
            self.emit("  " + self.rng.choice([f"return {name}(n + 1)", f"local x = {name}(n + 1)",
                                              f"{name}(n + 1)", f"x = 1 + {name}(n + 1)"]))
            self.emit("end")
            self.emit(f"ok, e = pcall({name}, 1)")
            self.emit("print(ok, e)")
        else:
            self.st_print()

    def st_expr(self):
        self.emit(f"{self.num(1)} + {self.num(1)}")

    def st_if(self):
        self.emit(f"if {self.condition()}")
        self.block(self.rng.randint(1, 3))
        for _ in range(self.rng.choice([0, 0, 1, 2])):
            self.emit(f"elseif {self.condition()}")
            self.block(self.rng.randint(1, 2))
        if self.chance(0.5):
            self.emit("else")
            self.block(self.rng.randint(1, 2))
        self.emit("end")

    def loop_body(self, count):
        self.loop_depth += 1
        self.block(count, LOOP_ITERATIONS)
        self.loop_depth -= 1

    def st_while(self):
        w = self.fresh("w")
        self.emit(f"local {w} = 0")
        self.emit(f"while {w} < {LOOP_ITERATIONS}" + (f" and ({self.parenthesised(self.condition)})" if self.chance(0.4) else ""))
        self.indent += 1
        self.emit(f"{w} += 1")
        self.indent -= 1
        self.loop_body(self.rng.randint(1, 3))
        self.emit("end")

    def st_repeat(self):
        r = self.fresh("r")
        self.emit(f"local {r} = 0")
        self.emit("repeat")
        self.indent += 1
        self.emit(f"{r} += 1")
        self.indent -= 1
        self.loop_body(self.rng.randint(1, 3))
        self.emit(f"until {r} >= {LOOP_ITERATIONS}" + (f" or ({self.parenthesised(self.condition)})" if self.chance(0.4) else ""))

    def st_for(self):
        var = self.rng.choice(["i", "j", "k"])
        start, limit, step = self.rng.choice([("1", "3", ""), ("3", "1", ", -1"), ("0", "2", ""),
                                              ("1.5", "3.9", ""), ("2", "1", ""), ("1", "3", ", 2")])
        if self.ok("near_token") and self.chance(0.1):
            start = self.rng.choice(["'a'", "not", "(t < 0.1)"])
        self.emit(f"for {var} = {start}, {limit}{step}")
        self.scope_names.append(var)
        self.loop_body(self.rng.randint(1, 3))
        del self.scope_names[-1:]
        self.emit("end")

    def int_expr(self, names, array, depth=0):
        r = self.rng.random()
        if depth >= 2 or r < 0.35:
            return self.rng.choice(names + ["2", "7", "-3", "0", "2147483647"])
        if r < 0.5:
            return f"{array}[{self.rng.choice(names + ['1', '3', '5'])}]"
        if r < 0.55 and depth > 0:
            return f"#{self.rng.choice(names + [array])}"
        op = self.rng.choice(["+", "-", "*", "\\", "%"])
        return f"({self.int_expr(names, array, depth + 1)} {op} {self.int_expr(names, array, depth + 1)})"

    def multi_call(self, names):
        # One call whose results several names take, with names and literals as arguments (the
        # shape a loop body compiles to); its results are not always ints.
        simple = names + ["2", "-1", "2.5", "'k-7'", "nil", "true"]
        r = self.rng.random()
        if r < 0.25:
            args = ", ".join(self.rng.choice(simple) for _ in range(self.rng.randint(0, 3)))
            return f"select({self.rng.choice(['1', '2', '-1', names[0]])}{', ' if args else ''}{args})"
        if r < 0.45:
            return (f"string['find']({self.rng.choice(STRINGS + names)}, "
                    f"{self.rng.choice(['%d', 'a', '(%a)', names[-1]])})")
        if r < 0.6:
            return (f"string['match']({self.rng.choice(STRINGS + names)}, "
                    f"{self.rng.choice(['(%a+)%-(%d+)', '(%d)(%d?)', '()a', 'x'])})")
        fn = self.callable_function(MAX_FUNCTION_COST - self.cost)
        if fn is None:
            return f"pcall(error, {self.rng.choice(simple)})"
        self.cost += fn.cost * self.mult
        args = ", ".join(self.rng.choice(simple) for _ in range(len(fn.params)))
        if r < 0.8:
            return f"pcall({fn.name}{', ' if args else ''}{args})"
        return f"{fn.name}({args})"

    def st_int_loop(self):
        # A loop whose body is int updates of names, array reads, push and table insert/remove
        # (the shapes loop bodies compile to), with a float, string or nil now and then.
        arr, tab = self.fresh("q"), self.fresh("u")
        self.emit(f"{arr} = [1, 2, 3]")
        self.emit(f"{tab} = {{}}")
        targets = [self.writable_name() for _ in range(2)]
        for t in targets:
            self.emit(f"{t} = {self.rng.choice(['0', '1', '-7', '10', '2147483647'])}")
        if self.chance(0.5):
            w = self.fresh("w")
            self.emit(f"{w} = 0")
            # The bound stays below 4 whatever the expression gives (it may read the counter or
            # an array that grows), so the loop runs at most LOOP_ITERATIONS turns.
            self.emit(f"while {w} < {self.int_expr([w, '3'], arr, 1)} % {LOOP_ITERATIONS + 1}")
            self.indent += 1
            self.emit(f"{w} += 1")
            self.indent -= 1
            names = targets + [w]
        else:
            var = self.rng.choice(["i", "j", "k"])
            self.emit(f"for {var} = 1, {LOOP_ITERATIONS}")
            names = targets + [var]
        self.indent += 1
        self.mult *= LOOP_ITERATIONS
        for _ in range(self.rng.randint(1, 4)):
            self.cost += self.mult
            target = self.rng.choice(targets)
            r = self.rng.random()
            if r < 0.45:
                op = self.rng.choice(["=", "+=", "-=", "*="])
                self.emit(f"{target} {op} {self.int_expr(names, arr)}")
            elif r < 0.56:
                self.emit(f"push({arr}, {self.int_expr(names, arr)})")
            elif r < 0.64:
                self.emit(f"table['insert']({tab}, {self.int_expr(names, arr)})")
            elif r < 0.72:
                self.emit(f"{target} += table['remove']({self.rng.choice([tab, arr])}) % 5")
            elif r < 0.78:
                self.emit(f"{target} = {self.rng.choice(FLOATS + STRINGS + ['not'])}")
            elif r < 0.94:
                self.emit(f"{', '.join(self.rng.sample(targets, 2))} = "
                          f"{self.multi_call(names + [arr, tab])}")
            else:
                self.statement()
        self.mult //= LOOP_ITERATIONS
        self.indent -= 1
        self.emit("end")

    def st_forin(self):
        names = self.rng.choice([["x"], ["k", "x"], ["k", "x", "y"]])
        r = self.rng.random()
        if r < 0.3:
            container = self.rng.choice(["[1, 'b', 2.5]", "{p: 1, q: 'r'}", "[]", "{}",
                                         "[[1, 2], 3]",
                                         self.readable_name() if self.risky() else "[]"])
            extra = ""
            if self.ok("pairs_extra_args") and self.chance(0.3):
                extra = f", {self.any(1)}"
            it = f"{self.rng.choice(['pairs', 'ipairs'])}({container}{extra})"
        elif r < 0.45:
            subject = self.rng.choice(STRINGS) if self.chance(0.7) else f"toString({self.any(1)})"
            bounds = self.rng.choice(["", ", 1", ", 1, -1", ", 2, 3", ", -2", ", 3, 2",
                                      f", {self.num(1)}", f", 1, {self.num(1)}"])
            it = f"ipairs(string['byte']({subject}{bounds}))"
        elif r < 0.7:
            it = self.rng.choice(["[1, 2, 3]", "[[1, 2], 3]", "['a', not, true]", "[]"])
        else:
            it = f"pairs({self.rng.choice(['[5, 6]', '{u: 1, w: 2}'])})"
        self.emit(f"for {', '.join(names)} in {it}")
        self.scope_names.extend(names)
        self.loop_body(self.rng.randint(1, 3))
        del self.scope_names[-len(names):]
        self.emit("end")

    def st_pcall(self):
        fn = self.callable_function(MAX_FUNCTION_COST - self.cost)
        ok, err = self.writable_name(), self.writable_name()
        if fn is None:
            self.emit(f"{ok}, {err} = pcall(error, {self.any(1)})")
        else:
            self.cost += fn.cost * self.mult
            args = self.call_args(fn, 1)
            self.emit(f"{ok}, {err} = pcall({fn.name}{', ' if args else ''}{args})")
        self.emit(f"print({ok}, {err})")
        if self.ok("reraise_prefix") and self.in_function and self.chance(0.3):
            self.emit(f"if not {ok}")
            self.indent += 1
            self.emit(self.rng.choice([f"error({err})", f"assert({ok}, {err})"]))
            self.indent -= 1
            self.emit("end")

    def st_decay(self):
        decays = [f for f in self.functions if f.decay]
        if decays and not self.in_decay:
            fn = self.rng.choice(decays)
            self.emit(f"{fn.name}({self.call_args(fn, 1)})")
        else:
            self.st_print()

    def st_local_function(self):
        name = self.fresh("h")
        self.emit(f"{self.rng.choice(['local', 'native'])} function {name}(p)")
        self.indent += 1
        self.emit(f"return p, {self.literal()}")
        self.indent -= 1
        self.emit("end")
        self.emit(f"print({name}({self.any(1)}))")

    def st_break(self):
        if self.chance(0.5):
            self.emit(f"if {self.condition()}")
            self.indent += 1
            self.emit("break")
            self.indent -= 1
            self.emit("end")
        else:
            self.emit("break")

    def st_return(self):
        self.emit("return " + ", ".join(self.any() for _ in range(self.rng.randint(1, 2))))

    def st_assert(self):
        self.emit(f"assert({self.condition()}, 'm{self.counter}')")
        if not self.ok("assert_last"):
            # Never the last statement of a block: a loop or function ending in it differs.
            self.emit("print('asserted')")

    def st_error(self):
        if self.ok("reraise_prefix") and self.chance(0.3):
            self.emit("error('SorrelScript error: x')")
        else:
            self.emit("error(" + self.rng.choice(["'boom'", self.any(1)]) + ")")
        # Code after the error still exercises what follows it in the block.

    # ---- functions and programs --------------------------------------------------------------

    def ending(self, kind):
        """The last statement of a function body, of the given kind."""
        if kind == "return":
            self.st_return()
        elif kind == "return_multi":
            self.emit(f"return {self.any()}, {self.any()}, {self.literal()}")
        elif kind == "break_loop":
            self.emit(f"for i = 1, {LOOP_ITERATIONS}")
            self.indent += 1
            self.emit(f"{self.writable_name()} = {self.any(1)}")
            self.emit(f"if i == {self.rng.randint(1, 3)}")
            self.indent += 1
            self.emit("break")
            self.indent -= 2
            self.emit("  end")
            self.emit("end")
        elif kind in ("assign", "local", "expr", "call", "print", "if", "while", "repeat", "for",
                      "forin", "assert", "local_function", "pcall", "error"):
            self.statement(kind)

    def function(self, decay=False):
        name = self.fresh("d" if decay else "f")
        params = self.rng.sample(["p", "q", "a", "n"], self.rng.randint(0, 3))
        if not self.ok("name_cache"):
            params = [p for p in params if p not in NAMES]
        variadic = self.chance(0.1)
        header = ", ".join(params + (["..."] if variadic else []))
        prefix = "decay function" if decay else self.rng.choice(["function"] * 8 + ["native function", "local function"])
        self.emit(f"{prefix} {name}({header})")
        self.in_function, self.in_decay = True, decay
        self.cost, self.mult, self.scope_names, self.param_names = 0, 1, [], list(params)
        endings = [e for e in ENDINGS
                   if not (e == "assert" and not self.ok("assert_last"))
                   and not (e == "break_loop" and not self.ok("break_loop_last"))]
        self.indent += 1
        for _ in range(self.rng.randint(0, 4)):
            self.statement()
        self.ending(self.rng.choice(endings))
        self.indent -= 1
        self.emit("end")
        self.in_function = self.in_decay = False
        self.param_names = []
        fn = Function(name, params, max(self.cost, 1), 1, decay)
        self.functions.append(fn)
        return fn

    # Guarded bodies: one-line `if` guards (returning or raising) before a return line, over the
    # parameters, small numbers and calls of earlier functions; half of them recurse on a counter
    # that every path lowers, so the recursion ends after a few levels.
    GUARD_OPS = ["+", "-", "*", "<", ">", "<=", ">=", "==", "~=", "and", "or"]

    def guarded_term(self, params, depth, calls=True):
        r = self.rng.random()
        if depth >= 2 or r < 0.45 or (not calls and r >= 0.8):
            pool = params + ["g1", "g2"]
            return self.rng.choice(pool) if self.chance(0.6) else str(self.rng.randint(-2, 9))
        if r < 0.7:
            left = self.guarded_term(params, depth + 1, calls)
            return f"{left} {self.rng.choice(self.GUARD_OPS)} {self.guarded_term(params, depth + 1, calls)}"
        if r < 0.8:
            return f"-{self.guarded_term(params, depth + 1, calls)}"
        fn = self.callable_function(MAX_FUNCTION_COST - self.cost)
        if fn is None:
            return str(self.rng.randint(0, 3))
        self.cost += fn.cost
        args = ", ".join(self.guarded_term(params, depth + 1) for _ in fn.params)
        return f"{fn.name}({args})"

    def guarded_function(self):
        name = self.fresh("f")
        recursive = self.chance(0.5)
        params = (["n"] if recursive else []) + self.rng.sample(["p", "q", "a"], self.rng.randint(0, 2))
        if not recursive and not params:
            params = ["p"]
        self.emit(f"function {name}({', '.join(params)})")
        self.in_function, self.in_decay = True, False
        self.cost, self.mult, self.scope_names, self.param_names = 0, 1, [], list(params)
        self.indent += 1
        if recursive:
            self.emit(f"if n == nil or n < {self.rng.randint(0, 2)}")
            self.indent += 1
            self.emit(f"return {self.guarded_term(params, 0)}")
            self.indent -= 1
            self.emit("end")
        for _ in range(self.rng.randint(0, 2)):
            # A condition that calls makes no fast body; most do not.
            self.emit(f"if {self.guarded_term(params, 0, self.chance(0.2))}")
            self.indent += 1
            if self.chance(0.3):
                self.emit(f"error('guard {self.counter}')")
            else:
                self.emit(f"return {self.guarded_term(params, 0)}")
            self.indent -= 1
            self.emit("end")
        value = self.guarded_term(params, 0)
        if recursive:
            others = ", ".join(self.guarded_term(params, 1) for _ in params[1:])
            step = self.rng.choice(["1", "2"])
            value = f"{name}(n - {step}{', ' if others else ''}{others}) {self.rng.choice(['+', '-', '*'])} {value}"
        self.emit(f"return {value}")
        self.indent -= 1
        self.emit("end")
        self.in_function = False
        self.param_names = []
        fn = Function(name, params, max(self.cost, 1) * (12 if recursive else 1), 1)
        self.functions.append(fn)
        return fn

    def program(self):
        self.emit("math['randomseed'](1)")
        for name in NAMES + ["g1", "g2", "g3"]:
            self.emit(f"{name} = {self.literal()}")
        for _ in range(self.rng.randint(2, 6)):
            fn = self.guarded_function() if self.chance(0.3) else self.function()
            self.top_level_calls(fn)
        if self.chance(0.5):
            self.function(decay=True)
        self.in_function = False
        self.cost, self.mult, self.scope_names = 0, 1, []
        for _ in range(self.rng.randint(2, 8)):
            self.statement()
            if self.cost >= MAX_FUNCTION_COST:
                break
        self.emit("print(" + ", ".join(NAMES + ["g1", "g2", "g3"]) + ")")
        return "\n".join(self.lines) + "\n"

    def top_level_calls(self, fn):
        self.in_function = False
        self.cost, self.mult, self.scope_names = 0, 1, []
        args = self.call_args(fn, 1)
        if self.chance(0.85):
            self.emit(f"ok, e = pcall({fn.name}{', ' if args else ''}{args})")
            self.emit("print(ok, e)")
        else:
            self.emit(f"print({fn.name}({args}))")


def generate(seed, features=None):
    """The program of one seed; `features` names the known differences to include (all others
    are avoided), None avoids every known difference."""
    return Generator(seed, features).program()
