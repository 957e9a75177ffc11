print(math.max(1.5, 2), math.min(3), math.min(1, 1.0), math.max(0.5, 0.25)) -- expect: 2	3	1	0.5
print(math.min(3, 1, 2), math.max(-1, -5)) -- expect: 1	-1
print(math.floor(-0.5), math.floor(3.7), math.floor(5)) -- expect: -1	3	5
print(math.floor(100000000000000000000.5)) -- expect: 1e+20
print(pcall(math.min)) -- expect: false	math.min expects at least 1 arguments
print(pcall(math.floor, "3")) -- expect: false	math.floor expects a numeric argument
print(pcall(math.max, 1, true)) -- expect: false	math.max expects a numeric argument
print(os.execute("exit 3"), os.execute("true")) -- expect: 768	0
print(pcall(os.execute, 1)) -- expect: false	os.execute expects a string argument
print(pcall(os.exit, "a")) -- expect: false	os.exit expects a numeric argument
-- A status of 0 ends the run successfully.
os.exit(0)
print("not reached")
