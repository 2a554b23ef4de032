#pragma once

// Pairs of benchmarks read off one run: our primitive beside the raw call doing the same work.
// The benchmark main runs every benchmark with repetitions in random interleaving, pairs the
// i-th repetition of each side, and prints the ratio table (ours / raw: min, median, max).
// A figure is one benchmark's own counter (a period count, a lateness), shown the same way
// where a ratio would mean nothing.
namespace benchpairs {

enum class Measure { CPU, REAL };

struct Pair {
  const char* ours;
  const char* raw;
  Measure measure = Measure::CPU;
  // When given, the ratio of this counter instead of the time per iteration.
  const char* counter = nullptr;
};

struct Figure {
  const char* benchmark;
  const char* counter;
};

bool add(const Pair& pair);
bool add(const Figure& figure);

// Runs the benchmarks of this executable and prints the tables. Without the flags, 5
// repetitions in random interleaving.
int runMain(int argc, char** argv);

}  // namespace benchpairs

#define RUZA_BENCH_CONCAT2(a, b) a##b
#define RUZA_BENCH_CONCAT(a, b) RUZA_BENCH_CONCAT2(a, b)
// RUZA_BENCH_PAIR("BM_Ours", "BM_Raw"[, benchpairs::Measure::REAL[, "counter"]])
#define RUZA_BENCH_PAIR(...)                                                   \
  [[maybe_unused]] static const bool RUZA_BENCH_CONCAT(ruzaBenchPair, __LINE__) = \
      benchpairs::add(benchpairs::Pair{__VA_ARGS__})
// RUZA_BENCH_FIGURE("BM_Name", "counter")
#define RUZA_BENCH_FIGURE(...)                                                   \
  [[maybe_unused]] static const bool RUZA_BENCH_CONCAT(ruzaBenchFigure, __LINE__) = \
      benchpairs::add(benchpairs::Figure{__VA_ARGS__})
