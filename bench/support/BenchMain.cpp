/*
 * Entry point for benchmark executables that turns registered pairs and figures into summary
 * tables. Static initializers fill the two registries through add before main runs. runMain then
 * supplies default flags, lets the library run the benchmarks, and has CollectingReporter keep
 * each successful repetition under its base name. Once the run is over, printRatios and
 * printFigures look those names up and print a row where they find usable samples, so registered
 * names must match the reported ones exactly.
 */
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/support/BenchPairs.h"

namespace benchpairs {

namespace {

// A function-local static is built on first use, so add works from another source file's static
// initializer, whatever the initialization order.
std::vector<Pair>& pairs() {
  static std::vector<Pair> list;
  return list;
}

std::vector<Figure>& figures() {
  static std::vector<Figure> list;
  return list;
}

// One repetition of one benchmark.
struct Sample {
  double cpuNs;
  double realNs;
  std::map<std::string, double> counters;
};

// The name without the "/repeats:N" a benchmark of its own repetition count carries, so pairs
// are named the same whatever their count.
std::string baseName(const benchmark::BenchmarkReporter::Run& run) {
  benchmark::BenchmarkName name = run.run_name;
  name.repetitions.clear();
  return name.str();
}

// The multiplier is the number of units per second, so 2.5 microseconds becomes 2.5 / 1e6 * 1e9 =
// 2500 ns.
double toNs(double value, benchmark::TimeUnit unit) {
  return value / benchmark::GetTimeUnitMultiplier(unit) * 1e9;
}

// The console shows the aggregates of repeated runs and every run that is not repeated; every
// repetition is kept for the tables.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  // Colour is used only on a terminal, which keeps escape codes out of redirected output.
  CollectingReporter()
      : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown;
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate || run.repetitions <= 1 || run.error_occurred) {
        shown.push_back(run);
      }
      // Aggregates such as the mean must stay out of the samples, or they would count as further
      // repetitions.
      if (run.run_type != Run::RT_Iteration || run.error_occurred) {
        continue;
      }
      Sample sample{toNs(run.GetAdjustedCPUTime(), run.time_unit),
                    toNs(run.GetAdjustedRealTime(), run.time_unit),
                    {}};
      for (const auto& [name, counter] : run.counters) {
        sample.counters[name] = counter.value;
      }
      // Samples keep the order they are reported in; printRatios relies on it to match the sides
      // by index.
      samples[baseName(run)].push_back(sample);
    }
    if (!shown.empty()) {
      ConsoleReporter::ReportRuns(shown);
    }
  }

  std::map<std::string, std::vector<Sample>> samples;
};

struct Spread {
  double min;
  double median;
  double max;
};

// Takes a copy because it sorts. The values must not be empty; both callers check first. An even
// count averages the middle two: {1, 2, 4, 9} gives 3.
Spread spreadOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
  return {values.front(), median, values.back()};
}

// Returns false and leaves value untouched when the sample lacks the pair's counter.
bool valueOf(const Sample& sample, const Pair& pair, double& value) {
  if (pair.counter != nullptr) {
    auto found = sample.counters.find(pair.counter);
    if (found == sample.counters.end()) return false;
    value = found->second;
  } else {
    value = pair.measure == Measure::REAL ? sample.realNs : sample.cpuNs;
  }
  return true;
}

void printRatios(const std::map<std::string, std::vector<Sample>>& samples) {
  std::printf("\nRatio table: ours / raw, repetition by repetition (min / median / max), and the\n"
              "ratio of the two sides' medians, which a busy machine disturbs least\n");
  std::printf("%-72s %4s %8s %8s %8s %8s\n", "pair", "reps", "min", "median", "max", "med/med");
  for (const Pair& pair : pairs()) {
    auto ours = samples.find(pair.ours);
    auto raw = samples.find(pair.raw);
    std::string label = std::string(pair.ours) + " / " + pair.raw;
    if (pair.counter != nullptr) label += " [" + std::string(pair.counter) + "]";
    if (ours == samples.end() || raw == samples.end()) {
      // A pair with neither side run, for instance under a filter, gets no row at all.
      if (ours != samples.end() || raw != samples.end()) {
        std::printf("%-72s    - (one side did not run)\n", label.c_str());
      }
      continue;
    }
    std::vector<double> ratios;
    std::vector<double> oursValues;
    std::vector<double> rawValues;
    size_t n = std::min(ours->second.size(), raw->second.size());
    for (size_t i = 0; i < n; i++) {
      double a = 0;
      double b = 0;
      // The three lists grow together, so the medians cover the same repetitions as the ratios.
      // Requiring b > 0 also keeps both divisions away from zero.
      if (valueOf(ours->second[i], pair, a) && valueOf(raw->second[i], pair, b) && b > 0) {
        ratios.push_back(a / b);
        oursValues.push_back(a);
        rawValues.push_back(b);
      }
    }
    if (ratios.empty()) {
      std::printf("%-72s    - (no comparable repetition)\n", label.c_str());
      continue;
    }
    Spread s = spreadOf(ratios);
    // This can differ from the median ratio: ours {10, 30, 20} over raw {10, 10, 20} has ratios
    // {1, 3, 1} with median 1, but medians 20 / 10 = 2.
    const double medians = spreadOf(oursValues).median / spreadOf(rawValues).median;
    std::printf("%-72s %4zu %8.2f %8.2f %8.2f %8.2f\n", label.c_str(), ratios.size(), s.min,
                s.median, s.max, medians);
  }
}

void printFigures(const std::map<std::string, std::vector<Sample>>& samples) {
  bool header = false;
  for (const Figure& figure : figures()) {
    auto found = samples.find(figure.benchmark);
    if (found == samples.end()) continue;
    std::vector<double> values;
    for (const Sample& sample : found->second) {
      auto counter = sample.counters.find(figure.counter);
      if (counter != sample.counters.end()) values.push_back(counter->second);
    }
    if (values.empty()) continue;
    // The heading waits for the first figure with values, so a run without any prints no empty
    // table.
    if (!header) {
      std::printf("\nFigures: a benchmark's own count (min / median / max)\n");
      std::printf("%-72s %4s %8s %8s %8s\n", "benchmark [counter]", "reps", "min", "median",
                  "max");
      header = true;
    }
    Spread s = spreadOf(values);
    std::string label = std::string(figure.benchmark) + " [" + figure.counter + "]";
    std::printf("%-72s %4zu %8.4g %8.4g %8.4g\n", label.c_str(), values.size(), s.min, s.median,
                s.max);
  }
}

// Compares only the flag's length, so "--benchmark_repetitions=3" counts as given.
bool given(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; i++) {
    if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) return true;
  }
  return false;
}

}  // namespace

// The result lets the macros register through a static bool's initializer. Only the string
// pointers are stored, so the strings must live until the tables are printed.
bool add(const Pair& pair) {
  pairs().push_back(pair);
  return true;
}

bool add(const Figure& figure) {
  figures().push_back(figure);
  return true;
}

int runMain(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  static char repetitions[] = "--benchmark_repetitions=5";
  static char interleaving[] = "--benchmark_enable_random_interleaving=true";
  if (!given(argc, argv, "--benchmark_repetitions")) args.push_back(repetitions);
  if (!given(argc, argv, "--benchmark_enable_random_interleaving")) args.push_back(interleaving);
  // Counted before the terminating null is added: a bare program name gives a count of 3 with both
  // defaults.
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  // Initialize removes the flags it recognizes and lowers count, so whatever remains is unknown
  // and ends the program before any benchmark runs.
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::fflush(stdout);
  printRatios(reporter.samples);
  printFigures(reporter.samples);
  std::fflush(stdout);
  benchmark::Shutdown();
  return 0;
}

}  // namespace benchpairs

int main(int argc, char** argv) { return benchpairs::runMain(argc, argv); }
