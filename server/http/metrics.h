// A small registry of counters, gauges and histograms rendered in the Prometheus text format.
// Every service of the server adds its own; updates are lock-free atomics so hot paths (a relay
// per call) pay one atomic add.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace server::http {

// Threads that count the same thing all the time (every relayed message) would fight over
// one cache line; each thread adds into a slot of its own instead, and readers sum them.
inline constexpr std::size_t kMetricShards = 16;
std::size_t MetricShard();  // this thread's slot

class Counter {
 public:
  void Add(std::uint64_t n = 1) {
    shards_[MetricShard()].value.fetch_add(n, std::memory_order_relaxed);
  }
  std::uint64_t Value() const {
    std::uint64_t sum = 0;
    for (const auto& s : shards_) sum += s.value.load(std::memory_order_relaxed);
    return sum;
  }

 private:
  struct alignas(64) Shard {
    std::atomic<std::uint64_t> value{0};
  };
  Shard shards_[kMetricShards];
};

class Gauge {
 public:
  void Add(std::int64_t n) { value_.fetch_add(n, std::memory_order_relaxed); }
  void Set(std::int64_t n) { value_.store(n, std::memory_order_relaxed); }
  std::int64_t Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::int64_t> value_{0};
};

// Fixed upper bounds in seconds; Observe() finds the bucket by a short linear scan.
class Histogram {
 public:
  explicit Histogram(std::vector<double> bounds);
  void Observe(double seconds);
  const std::vector<double>& Bounds() const { return bounds_; }
  // Cumulative counts per bound, then the total count (the +Inf bucket).
  std::vector<std::uint64_t> Cumulative() const;
  double Sum() const;
  std::uint64_t Count() const;

 private:
  // Per shard: one count per bound, then the total count, then the sum in microseconds;
  // each shard starts on a cache line of its own.
  struct alignas(64) Line {
    std::atomic<std::uint64_t> cell[8];
  };
  std::atomic<std::uint64_t>& Slot(std::size_t shard, std::size_t i) const {
    return lines_[shard * linesPerShard_ + i / 8].cell[i % 8];
  }
  std::vector<double> bounds_;
  std::size_t linesPerShard_;
  std::unique_ptr<Line[]> lines_;
};

class Metrics {
 public:
  // Names must be valid Prometheus metric names; the returned objects live as long as the
  // registry. Asking twice for one name returns the same object.
  Counter& AddCounter(const std::string& name, const std::string& help);
  Gauge& AddGauge(const std::string& name, const std::string& help);
  Histogram& AddHistogram(const std::string& name, const std::string& help,
                          std::vector<double> bounds);
  // A gauge read when the page is rendered (e.g. resident memory).
  void AddGaugeFunction(const std::string& name, const std::string& help,
                        std::function<double()> read);

  std::string Render() const;

 private:
  struct Entry {
    std::string name;
    std::string help;
    std::unique_ptr<Counter> counter;
    std::unique_ptr<Gauge> gauge;
    std::unique_ptr<Histogram> histogram;
    std::function<double()> read;
  };
  Entry* Find(const std::string& name);
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Entry>> entries_;
};

// Resident memory of this process in bytes (0 when unknown).
std::uint64_t ResidentBytes();

}  // namespace server::http
