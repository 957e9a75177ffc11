-- Closures and tables together: objects made as tables of closures over shared state, events
-- queued as small tables and handled through a table of handler closures.
local function makeAccount(id)
  local balance = 0
  local history = {count = 0}
  local account = {id = id}
  account.deposit = function(amount)
    balance = balance + amount
    history.count = history.count + 1
  end
  account.withdraw = function(amount)
    if amount <= balance then
      balance = balance - amount
      history.count = history.count + 1
      return true
    end
    return false
  end
  account.balance = function() return balance end
  account.moves = function() return history.count end
  return account
end

local accounts = {}
for i = 1, 200 do accounts[i] = makeAccount(i) end

local handlers = {
  deposit = function(event) accounts[event.who].deposit(event.amount) end,
  withdraw = function(event) return accounts[event.who].withdraw(event.amount) end,
}

local refused = 0
for round = 1, 1500 do
  local queue = {}
  for k = 1, 200 do
    local kind = (round + k) % 3 == 0 and "withdraw" or "deposit"
    queue[k] = {kind = kind, who = (round * 7 + k) % 200 + 1, amount = (k % 17) + 1}
  end
  for k = 1, #queue do
    local event = queue[k]
    if handlers[event.kind](event) == false then refused = refused + 1 end
  end
end

local total, moves = 0, 0
for i = 1, #accounts do
  total = total + accounts[i].balance()
  moves = moves + accounts[i].moves()
end
print(total, moves, refused)
