# Method calls on an object, 10^6 calls that update a field.
class Counter
  def initialize(step)
    @total = 0
    @step = step
  end

  def add(n)
    @total += n * @step
  end

  attr_reader :total
end
counter = Counter.new(3)
(1..1_000_000).each { |i| counter.add(i % 10) }
puts counter.total
