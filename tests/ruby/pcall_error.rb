# error and pcall, on the instruction path and on the fast path.
puts(pcall(error))                        # expect: [false, error]
puts(pcall(error, 42))                    # expect: [false, 42]
puts(pcall(error, ""))                    # expect: [false, ]
puts(pcall(error, 1, 2))                  # expect: [false, error expects between 0 and 1 arguments]
puts(pcall(5))                            # expect: [false, pcall expects a function]
puts(pcall(len, "abc"))                   # expect: [true, 3]
puts(pcall(len))                          # expect: [false, len expects exactly 1 argument]
puts(pcall(pcall, error, "x"))            # expect: [true, [false, x]]
def checked(x)
  if x < 0 then error("negative") end
  return x * 2
end
puts(checked(4), pcall(checked, 3))       # expect: 8 [true, 6]
puts(pcall(checked, -1))                  # expect: [false, negative]
puts(pcall(checked))                      # expect: [false, function 'checked' expected 1 arguments but received 0]
def raises(x) y = x
  error("slow " + y) end
puts(pcall(raises, "path"))               # expect: [false, slow path]
r = pcall(load("def gg(x)\nif missing_global then error('never') end\nreturn x\nend\ngg(1)", "gg"))
puts(r[1])                                # expect: gg:2: undefined variable or function 'missing_global'
puts(pcall(gg, 1))                        # expect: [false, gg:2: undefined variable or function 'missing_global']
missing_global = false
puts(gg(5), pcall(gg, 6))                 # expect: 5 [true, 6]
# A fast function reads a global defined only after its first call.
def reads_later() return later end
puts(pcall(reads_later)[0])               # expect: false
later = "now defined"
puts(reads_later())                       # expect: now defined
# Replacing error lets a guarded function go on; pcall still fails with the fixed message.
def soft(msg) puts("soft: " + msg) end
real_error = error
error = soft
puts(checked(-1))                         # expect: soft: negative
                                          # expect: -2
puts(pcall(checked, -1))                  # expect: [false, negative]
error = real_error
puts(pcall(load("error('located?')", "e"))) # expect: [false, located?]
error("final failure")                    # expect error: final failure
puts("not reached")
