@@ Run by one_shot_lines.ss: once through loadFile's function, which is then called again, and
@@ inside its own first run through runFile.
runs = runs + 1
trail = trail * 10 + runs
local mine = runs
if runs == 1
  runFile('one_shot_chunk.ss')
end
trail = trail * 10 + mine
count = count + 1
failing = limits[runs] + 1
