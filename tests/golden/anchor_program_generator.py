"""The parts of the Lua-subset and Ruby-dialect program generators that read alike in both.

A language module subclasses Generator and supplies its syntax through the class attributes and
the few methods marked as the language's. The order of the random draws here is part of every
generated program: a change to it changes the programs of every seed.
"""
import random

# Cost units one function body may spend (statements, plus each call's cost times the iterations
# of the loops around it): keeps every program well under a second on a sanitized build.
MAX_FUNCTION_COST = 300
# Iterations of a generated loop; nested loops multiply.
MAX_LOOP_ITERATIONS = 5
MAX_BLOCK_DEPTH = 3


class Function:
    def __init__(self, name, params, ret, cost, multi=False, may_fail=False):
        self.name = name
        self.params = params      # list of types
        self.ret = ret            # type of the (first) result
        self.cost = cost
        self.multi = multi        # returns two values: ret and an integer
        self.may_fail = may_fail  # may raise an error before doing anything else


class Generator:
    # The language's syntax.
    WRAP = "W"                          # keeps a stored number within a million
    STRING_CUT = "string.sub"           # cuts a stored string: (text, 1, 40)
    NOT_EQUAL = "~="
    ELSE_IF = "elseif"
    BOOL_CHOICES = 8                    # the cases bool_expr draws from
    FLOATS = []
    EDGES = []
    FAILING_ENDS = []                   # last lines that make the run fail

    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.lines = []
        self.indent = 0
        self.counter = 0
        self.vars = {}            # visible variables of the function (or top level) being written
        self.functions = []
        self.mult = 1
        self.cost = 0
        self.depth = 0
        self.in_function = False

    # -- helpers ---------------------------------------------------------------------------
    def chance(self, p):
        return self.rng.random() < p

    def pick(self, seq):
        return self.rng.choice(seq)

    def fresh(self, prefix):
        self.counter += 1
        return f"{prefix}{self.counter}"

    def emit(self, text):
        self.lines.append("  " * self.indent + text)

    def vars_of(self, kind):
        return [n for n, k in self.vars.items() if k == kind]

    def cost_ok(self, cost):
        return self.cost + cost * self.mult <= MAX_FUNCTION_COST

    def take(self, cands):
        """One of the functions, its cost charged to the body being written."""
        f = self.pick(cands)
        self.cost += f.cost * self.mult
        return f

    def args_of(self, f, d):
        return ", ".join(self.expr_of(p, d) for p in f.params)

    # -- expressions -----------------------------------------------------------------------
    def small_int(self):
        return str(self.rng.randint(0, 12))

    def leaf(self, kind, literals):
        """A variable of the kind half the time when there is one, else a literal."""
        vs = self.vars_of(kind)
        if vs and self.chance(0.5):
            return self.pick(vs)
        return self.pick(literals)

    def float_expr(self, d=2):
        if d <= 0 or self.chance(0.3):
            return self.leaf("float", self.FLOATS)
        c = self.rng.randrange(7)
        if c == 0:
            return f"({self.float_expr(d - 1)} + {self.int_expr(d - 1)})"
        if c == 1:
            return f"({self.float_expr(d - 1)} - {self.float_expr(d - 1)})"
        if c == 2:
            return f"({self.float_expr(d - 1)} * {self.small_int()})"
        e = self.float_case(c, d)
        if e is not None:
            return e
        return f"-({self.float_expr(d - 1)})"

    def float_case(self, c, d):
        """The language's float expressions for cases 3 to 5; None falls back to negation."""
        raise NotImplementedError

    def bool_expr(self, d=2):
        if d <= 0 or self.chance(0.2):
            return self.leaf("bool", ["true", "false"])
        c = self.rng.randrange(self.BOOL_CHOICES)
        op = self.pick(["<", "<=", ">", ">=", "==", self.NOT_EQUAL])
        if c == 0:
            return f"({self.int_expr(d - 1)} {op} {self.int_expr(d - 1)})"
        if c == 1:
            return f"({self.float_expr(d - 1)} {op} {self.int_expr(d - 1)})"
        if c == 2:
            return f"({self.str_expr(d - 1)} {op} {self.str_expr(d - 1)})"
        return self.bool_case(c, d)

    def bool_case(self, c, d):
        """The language's boolean expressions from case 3 on."""
        raise NotImplementedError

    def expr_of(self, kind, d=2):
        if kind == "int":
            return self.int_expr(d)
        if kind == "float":
            return self.float_expr(d)
        if kind == "str":
            return self.str_expr(d)
        if kind == "bool":
            return self.bool_expr(d)
        return self.container_expr(kind, d)

    def stored(self, kind, expr):
        """A value stored in a variable stays bounded."""
        if kind in ("int", "float"):
            return f"{self.WRAP}({expr})"
        if kind == "str":
            # Strings grow in loops; a length cut keeps them short.
            return f"{self.STRING_CUT}({expr}, 1, 40)"
        return expr

    # -- statements ------------------------------------------------------------------------
    def block(self, count):
        for _ in range(count):
            self.statement()

    def statement(self):
        self.cost += self.mult
        deep = self.depth >= MAX_BLOCK_DEPTH or not self.cost_ok(20)
        getattr(self, "st_" + self.pick(self.statement_choices(deep)))()

    def statement_choices(self, deep):
        raise NotImplementedError

    def st_edge(self):
        self.emit(self.pick(self.EDGES))

    def statements(self, least, most):
        """Top-level statements, each with the whole cost budget."""
        for _ in range(self.rng.randint(least, most)):
            self.statement()
            self.cost = 0

    def early_return(self, ret):
        """Sometimes a function returns from inside a branch, before the rest of its body."""
        if self.chance(0.3):
            self.emit(f"if {self.bool_expr(1)} then")
            self.emit(f"  return {self.expr_of(ret, 1)}")
            self.emit("end")
            self.block(self.rng.randint(1, 2))

    def branch_start(self):
        """What a branch of st_if starts from; the language keeps or drops names after it."""
        return None

    def branch_reset(self, state):
        pass

    def branch_end(self, state):
        pass

    def sub_block(self, count):
        raise NotImplementedError

    def st_if(self):
        state = self.branch_start()
        self.emit(f"if {self.bool_expr()} then")
        self.sub_block(self.rng.randint(1, 3))
        for _ in range(self.rng.randint(0, 2)):
            self.branch_reset(state)
            self.emit(f"{self.ELSE_IF} {self.bool_expr()} then")
            self.sub_block(self.rng.randint(1, 2))
        if self.chance(0.5):
            self.branch_reset(state)
            self.emit("else")
            self.sub_block(self.rng.randint(1, 2))
        self.emit("end")
        self.branch_end(state)

    # -- the program -----------------------------------------------------------------------
    def opening(self):
        """The language's helpers and the first statements."""
        raise NotImplementedError

    def definition(self):
        """One of the language's function definitions, with a first use."""
        raise NotImplementedError

    def generate(self):
        self.opening()
        for _ in range(self.rng.randint(2, 6)):
            self.definition()
            self.statements(1, 4)
        self.statements(3, 10)
        # Sometimes the run ends in a failure: both sides must fail, after the same output.
        if self.chance(0.08):
            self.emit(self.pick(self.FAILING_ENDS))
        return "\n".join(self.lines) + "\n"


def main(generate):
    import sys
    sys.stdout.write(generate(int(sys.argv[1]) if len(sys.argv) > 1 else 1))
