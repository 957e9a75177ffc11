local path = "/tmp/sorrel_lua_io_golden.tmp"
print(io.open("no/such/file")) -- expect: nil	failed to open file: no/such/file
-- Only a regular file opens for reading: a directory or an endless device is refused.
print(io.open("/tmp")) -- expect: nil	failed to open file: /tmp
print(io.open("/dev/zero", "rb")) -- expect: nil	failed to open file: /dev/zero
local f = io.open(path, "w")
print(type(f), f.read) -- expect: userdata	[function file:read]
print(f:write("a", 1, true) == f) -- expect: true
f:write("x"):write("y")
print(f:close()) -- expect: true
f = io.open(path)
print(f:read("*a")) -- expect: a1truexy
print(f:read("*a") == "") -- expect: true
f:close()

f = io.open(path, "w")
f:write("0123456789")
f:close()
f = io.open(path, "r")
print(f:read(4), f:read(100), f:read(1)) -- expect: 0123	456789	nil
print(f:seek("set", 0)) -- expect: nil	file is not open
print(f:write("x")) -- expect: nil	file is not open
f = io.open(path)
print(f:read(0) == "", f:seek("end"), f:seek("set", 2), f:read(3)) -- expect: true	10	2	234
print(f:seek("bogus")) -- expect: nil	invalid seek mode
print(pcall(f.seek, f, 5)) -- expect: false	file:seek expects a string argument
print(pcall(f.read, f)) -- expect: false	file:read expects a numeric argument
print(pcall(f.read, f, "*l")) -- expect: false	file:read expects a numeric argument
print(f:read(9007199254740992)) -- expect: 56789
f:close()
print(f:read(1)) -- expect: nil
f = io.open(path)
f:close()
print(f:write("x")) -- expect: nil	failed to write file
print(f:close()) -- expect: true
print(f:write("x")) -- expect: nil	file is not open
print(io.open(path, "wa")) -- expect: nil	failed to open file: /tmp/sorrel_lua_io_golden.tmp
f = io.open(path, "r+")
print(f:write("x")) -- expect: nil	failed to write file
f:close()
f = io.open(path, "a")
f:write("A")
f:close()
f = io.open(path, "rb")
print(f:read("*a")) -- expect: 0123456789A
f:close()
print(io.stdout:write("x") == io.stdout) -- expect: xtrue
print(io.stdout.read) -- expect: nil
print(pcall(function() return io.stdout:read() end)) -- expect: false	attempt to call a nil value
print(pcall(f.read, io.stdout, 1)) -- expect: false	file:read received the wrong userdata type
print(pcall(f.read, 5, 1)) -- expect: false	file:read expects userdata
print(io.stdout.write, io.stderr.write) -- expect: [function stdout:write]	[function stderr:write]
print(pcall(io.write)) -- expect: false	io.write expects at least 1 arguments
print(io.write(1, " ", 2.5)) -- expect: 1 2.5true
print(pcall(function() return io.stdout[1] end)) -- expect: false	userdata fields must be strings
-- Writing alone is for regular files too: no blocking on a FIFO without a reader, no device.
os.execute("rm -f " .. path .. ".fifo && mkfifo " .. path .. ".fifo")
print(io.open(path .. ".fifo", "w")) -- expect: nil	failed to open file: /tmp/sorrel_lua_io_golden.tmp.fifo
print(io.open(path .. ".fifo", "ab")) -- expect: nil	failed to open file: /tmp/sorrel_lua_io_golden.tmp.fifo
print(io.open("/dev/null", "w")) -- expect: nil	failed to open file: /dev/null
print(io.open("/tmp", "a")) -- expect: nil	failed to open file: /tmp
os.execute("rm -f " .. path .. ".fifo")
os.execute("rm -f " .. path)
