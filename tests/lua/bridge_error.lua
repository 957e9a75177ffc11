-- A chunk may not hand a userdata back to its host.
print("ran") -- expect: ran
return io.stdout -- expect error: value cannot be bridged out of SorrelLua
