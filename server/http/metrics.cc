/*
 * Collects counters, gauges and histograms and renders them as one text page. Metrics are
 * registered by name under a mutex, and the reference handed back is then updated without it. A
 * histogram spreads its cells over shards picked by thread, so recording is a few relaxed atomic
 * adds; readers sum the shards. Reads can overlap writes, so a page is a close picture rather than
 * an exact snapshot.
 */
#include "server/http/metrics.h"

#include <fmt/format.h>

#include <cmath>
#include <fstream>
#include <unistd.h>

namespace server::http {

std::size_t MetricShard() {
  static std::atomic<std::size_t> next{0};
  // A thread takes the next number on its first call and keeps it. Thread number kMetricShards
  // wraps round to shard 0; sharing a shard costs contention, not correctness, because the cells
  // are atomic.
  thread_local const std::size_t shard =
      next.fetch_add(1, std::memory_order_relaxed) % kMetricShards;
  return shard;
}

// The bounds must ascend, as Observe stops at the first one that fits and Cumulative adds them up
// in order. A shard needs a cell per bound plus two, rounded up to whole lines of 8: 10 bounds
// need 12 cells, (12 + 7) / 8 = 2 lines.
Histogram::Histogram(std::vector<double> bounds)
    : bounds_(std::move(bounds)),
      // The bounds, the count and the sum.
      linesPerShard_((bounds_.size() + 2 + 7) / 8),
      lines_(std::make_unique<Line[]>(linesPerShard_ * kMetricShards)) {
  for (std::size_t l = 0; l < linesPerShard_ * kMetricShards; ++l) {
    for (auto& c : lines_[l].cell) c.store(0, std::memory_order_relaxed);
  }
}

// Buckets are stored separately, not cumulatively. With bounds 0.1, 0.5 and 1, observing 0.25 adds
// 1 to cell 1, 1 to the count in cell 3 and 250000 microseconds to the sum in cell 4. A value
// above the last bound goes into no bucket, just the count and sum.
void Histogram::Observe(double seconds) {
  std::size_t shard = MetricShard();
  for (std::size_t i = 0; i < bounds_.size(); ++i) {
    if (seconds <= bounds_[i]) {
      Slot(shard, i).fetch_add(1, std::memory_order_relaxed);
      break;
    }
  }
  Slot(shard, bounds_.size()).fetch_add(1, std::memory_order_relaxed);
  // Negative, infinite and NaN values are counted but kept out of the sum, since converting them
  // to an unsigned integer is undefined.
  if (seconds > 0 && std::isfinite(seconds)) {
    Slot(shard, bounds_.size() + 1)
        .fetch_add(static_cast<std::uint64_t>(seconds * 1e6), std::memory_order_relaxed);
  }
}

// Buckets holding 2 and 3 with a count of 6 give 2, 5, 6; the extra last element is the +Inf
// bucket.
std::vector<std::uint64_t> Histogram::Cumulative() const {
  std::vector<std::uint64_t> out;
  std::uint64_t running = 0;
  for (std::size_t i = 0; i < bounds_.size(); ++i) {
    for (std::size_t s = 0; s < kMetricShards; ++s) {
      running += Slot(s, i).load(std::memory_order_relaxed);
    }
    out.push_back(running);
  }
  // Observe raises the bucket before the count, and a reader may see one without the other. The
  // max keeps the +Inf bucket from falling below the last bound's.
  out.push_back(std::max(running, Count()));
  return out;
}

std::uint64_t Histogram::Count() const {
  std::uint64_t sum = 0;
  for (std::size_t s = 0; s < kMetricShards; ++s) {
    sum += Slot(s, bounds_.size()).load(std::memory_order_relaxed);
  }
  return sum;
}

double Histogram::Sum() const {
  std::uint64_t micros = 0;
  for (std::size_t s = 0; s < kMetricShards; ++s) {
    micros += Slot(s, bounds_.size() + 1).load(std::memory_order_relaxed);
  }
  return static_cast<double>(micros) / 1e6;
}

// Takes no lock itself: the caller must hold mutex_.
Metrics::Entry* Metrics::Find(const std::string& name) {
  for (auto& e : entries_) {
    if (e->name == name) return e.get();
  }
  return nullptr;
}

Counter& Metrics::AddCounter(const std::string& name, const std::string& help) {
  std::lock_guard lock(mutex_);
  // Registering a name again returns the same counter, so separate callers can share it. It lives
  // on the heap, so references stay valid while entries_ grows.
  if (Entry* e = Find(name); e && e->counter) return *e->counter;
  auto e = std::make_unique<Entry>();
  e->name = name;
  e->help = help;
  e->counter = std::make_unique<Counter>();
  entries_.push_back(std::move(e));
  return *entries_.back()->counter;
}

Gauge& Metrics::AddGauge(const std::string& name, const std::string& help) {
  std::lock_guard lock(mutex_);
  if (Entry* e = Find(name); e && e->gauge) return *e->gauge;
  auto e = std::make_unique<Entry>();
  e->name = name;
  e->help = help;
  e->gauge = std::make_unique<Gauge>();
  entries_.push_back(std::move(e));
  return *entries_.back()->gauge;
}

Histogram& Metrics::AddHistogram(const std::string& name, const std::string& help,
                                 std::vector<double> bounds) {
  std::lock_guard lock(mutex_);
  // The bounds of the first registration stay in force; those passed on a repeat are ignored.
  if (Entry* e = Find(name); e && e->histogram) return *e->histogram;
  auto e = std::make_unique<Entry>();
  e->name = name;
  e->help = help;
  e->histogram = std::make_unique<Histogram>(std::move(bounds));
  entries_.push_back(std::move(e));
  return *entries_.back()->histogram;
}

void Metrics::AddGaugeFunction(const std::string& name, const std::string& help,
                               std::function<double()> read) {
  std::lock_guard lock(mutex_);
  // A name already taken by any kind of metric keeps its entry, and the new function is dropped.
  if (Find(name)) return;
  auto e = std::make_unique<Entry>();
  e->name = name;
  e->help = help;
  e->read = std::move(read);
  entries_.push_back(std::move(e));
}

std::string Metrics::Render() const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (const auto& e : entries_) {
    out += fmt::format("# HELP {} {}\n", e->name, e->help);
    if (e->counter) {
      out += fmt::format("# TYPE {} counter\n{} {}\n", e->name, e->name, e->counter->Value());
    } else if (e->gauge) {
      out += fmt::format("# TYPE {} gauge\n{} {}\n", e->name, e->name, e->gauge->Value());
    } else if (e->read) {
      // The function runs with mutex_ held, so a slow one holds up registration and other renders.
      out += fmt::format("# TYPE {} gauge\n{} {}\n", e->name, e->name, e->read());
    } else if (e->histogram) {
      out += fmt::format("# TYPE {} histogram\n", e->name);
      // Taken once, so the +Inf bucket and _count below agree even while observations arrive.
      auto counts = e->histogram->Cumulative();
      const auto& bounds = e->histogram->Bounds();
      for (std::size_t i = 0; i < bounds.size(); ++i) {
        // Doubled braces are literal ones in fmt; the line reads like name_bucket{le="0.5"} 5.
        out += fmt::format("{}_bucket{{le=\"{}\"}} {}\n", e->name, bounds[i], counts[i]);
      }
      out += fmt::format("{}_bucket{{le=\"+Inf\"}} {}\n", e->name, counts.back());
      out += fmt::format("{}_sum {}\n{}_count {}\n", e->name, e->histogram->Sum(), e->name,
                         counts.back());
    }
  }
  return out;
}

std::uint64_t ResidentBytes() {
  std::ifstream in("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  // The first two fields are total and resident size in pages: 2560 resident pages of 4096 bytes
  // give 10485760. An unreadable file gives 0.
  if (!(in >> size >> resident)) return 0;
  return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace server::http
