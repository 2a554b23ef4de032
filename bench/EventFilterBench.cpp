#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "bench/support/BenchPairs.h"
#include "framework/core/ipc/EventMessage.h"
#include "framework/core/storagemanager/LocalPool.h"
#include "framework/fdir/events/EventManager.h"
#include "framework/fdir/events/EventMatchTree.h"

namespace {

// A failure isolation style filter (one reporter) plus a few helper id ranges.
struct Range {
  uint16_t lower;
  uint16_t upper;
  uint32_t reporter;  // 0: any
};
constexpr std::array<Range, 5> RANGES{{{0, 0, 0x44120006},
                                       {12403, 12404, 0},
                                       {12500, 12508, 0},
                                       {12600, 12601, 0},
                                       {13600, 13609, 0}}};

// The raw limit: the same decision as a flat loop over a plain array of the same rows (id range,
// inversion, reporter range), rows and their count read from memory as the filter reads its own.
struct FlatRow {
  uint16_t idLower;
  uint16_t idUpper;
  bool idInverted;
  bool anyReporter;
  bool reporterInverted;
  uint32_t reporterLower;
  uint32_t reporterUpper;
};

template <typename T>
bool inRange(T value, T lower, T upper, bool inverted) {
  return inverted ? (value < lower || value > upper) : (lower <= value && value <= upper);
}

void BM_EventFilter_FlatArray(benchmark::State& state) {
  std::array<FlatRow, RANGES.size()> rows{};
  for (size_t i = 0; i < RANGES.size(); i++) {
    const Range& r = RANGES[i];
    // Id 0 stands for every id but 0, as the filter's normalisation makes it.
    rows[i] = r.lower == 0 ? FlatRow{0, 0, true, r.reporter == 0, false, r.reporter, r.reporter}
                           : FlatRow{r.lower, r.upper, false, r.reporter == 0, false, r.reporter,
                                     r.reporter};
  }
  FlatRow* table = rows.data();
  benchmark::DoNotOptimize(table);
  // The filter's row count is known only at run time, as the filter's own is.
  size_t rowCount = rows.size();
  benchmark::DoNotOptimize(rowCount);
  EventMessage message(13605, 0x44130001, 0, 0);
  for (auto _ : state) {
    const uint16_t id = message.readEventId();
    const uint32_t reporter = message.readReporter();
    bool match = false;
    for (size_t i = 0; i < rowCount; i++) {
      const FlatRow& row = table[i];
      if (inRange(id, row.idLower, row.idUpper, row.idInverted) &&
          (row.anyReporter ||
           inRange(reporter, row.reporterLower, row.reporterUpper, row.reporterInverted))) {
        match = true;
        break;
      }
    }
    benchmark::DoNotOptimize(match);
  }
}
BENCHMARK(BM_EventFilter_FlatArray);

void BM_EventFilter_MatchTree(benchmark::State& state) {
  LocalPool pool(0, EventManager::filterPoolConfiguration(), false, true);
  EventMatchTree tree(&pool, false);
  for (const auto& r : RANGES) {
    tree.addRangeFilter(r.lower, r.upper, false, r.reporter);
  }
  EventMessage message(13605, 0x44130001, 0, 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(tree.match(&message));
  }
}
BENCHMARK(BM_EventFilter_MatchTree);

RUZA_BENCH_PAIR("BM_EventFilter_MatchTree", "BM_EventFilter_FlatArray");

}  // namespace
