# load compiles a chunk into a function value without running it.
f = load("counter = counter + 1\ncounter")
counter = 0
puts(f)                                   # expect: [function <load>]
puts(f(), f(), counter)                   # expect: 1 2 2
puts(pcall(f, 1))                         # expect: [false, <load>:0: function '<main>' expected 0 arguments but received 1]
puts(pcall(load, "x = "))                 # expect: [false, <load>:1:5: expected expression]
puts(pcall(load, "1 +", "named"))         # expect: [false, named:1:4: expected expression]
puts(pcall(load, "a & b", "lx"))          # expect: [false, lx:1:3: unexpected '&', use '&&']
puts(pcall(load, 5), pcall(load, "1", 2)) # expect: [false, load expects a string argument] [false, load expects a string argument]
g = load("def twice(v) return v * 2 end")
g()
puts(twice(21))                           # expect: 42
puts(pcall(load("1 / 0", "dz"))[1])       # expect: dz:1: division by zero
puts(pcall(load("1 % 0.0", "dz"))[1])     # expect: dz:1: modulo by zero
puts(pcall(load("-'a'", "ng"))[1])        # expect: ng:1: unary '-' expects a numeric value
puts(pcall(load("[1] + 1", "ad"))[1])     # expect: ad:1: operator '+' expects numbers, strings, or arrays
puts(pcall(load("\n\nnil * 2", "ml"))[1]) # expect: ml:3: operator '*' expects numeric values
puts(pcall(load, "9223372036854775808")) # expect: [false, stoll]
