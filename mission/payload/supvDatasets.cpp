/*
 * Links the supervisor's pool ids to their storage and prints two of its reports. One table gives
 * the type of each id, and insertInto walks it to hand out entries from the arrays of that type.
 * The print methods write the values the sets hold at that moment and do not read the pool first.
 */
#include "mission/payload/supvDatasets.h"

#include <iostream>

#include "framework/core/serviceinterface/ServiceInterface.h"

namespace supv {

namespace {

enum class Kind : uint8_t { U8, U16, U32, U64 };

// Both ends are included, so {10, 10} is one id.
struct Range {
  LocalPoolId first;
  LocalPoolId last;
  Kind kind;
};

// Every id 0-86 once, with the type of the variable that uses it.
constexpr Range RANGES[] = {
    {0, 3, Kind::U32},   {4, 7, Kind::U8},    {8, 9, Kind::U32},   {10, 10, Kind::U64},
    {11, 12, Kind::U32}, {13, 14, Kind::U8},  {15, 16, Kind::U32}, {17, 23, Kind::U8},
    {24, 30, Kind::U16}, {31, 36, Kind::U8},  {37, 37, Kind::U16}, {38, 38, Kind::U8},
    {39, 54, Kind::U32}, {55, 86, Kind::U16},
};

// Indexed like LoggingReport::counts: text i belongs to pool id 39 + i.
constexpr const char* LOGGING_TEXTS[16] = {
    "LoggingReport: Latchup happened count 0: ",
    "LoggingReport: Latchup happened count 1: ",
    "LoggingReport: Latchup happened count 2: ",
    "LoggingReport: Latchup happened count 3: ",
    "LoggingReport: Latchup happened count 4: ",
    "LoggingReport: Latchup happened count 5: ",
    "LoggingReport: Latchup happened count 6: ",
    "LoggingReport: ADC deviation triggers count: ",
    "LoggingReport: TC received count: ",
    "LoggingReport: TM available count: ",
    "LoggingReport: Supervisor boots: ",
    "LoggingReport: MPSoC boots: ",
    "LoggingReport: MPSoC boot failed attempts: ",
    "LoggingReport: MPSoC power up: ",
    "LoggingReport: MPSoC updates: ",
    "LoggingReport: APID of last received TC: 0x",
};

}  // namespace

// Each type has its own running index across the ranges: ids 4-7 take u8[0] to u8[3], and id 13
// goes on with u8[4]. The map receives addresses of members, so this object must stay in place as
// long as the map is used.
void PoolEntries::insertInto(LocalDataPool& map) {
  size_t n8 = 0;
  size_t n16 = 0;
  size_t n32 = 0;
  for (const Range& range : RANGES) {
    for (LocalPoolId id = range.first; id <= range.last; id++) {
      switch (range.kind) {
        case Kind::U8:
          // at() throws if the table asks for more entries than the array has; the table and the
          // array sizes in the header must change together.
          map.emplace(id, &u8.at(n8++));
          break;
        case Kind::U16:
          map.emplace(id, &u16.at(n16++));
          break;
        case Kind::U32:
          map.emplace(id, &u32.at(n32++));
          break;
        case Kind::U64:
          map.emplace(id, &uptime);
          break;
      }
    }
  }
}

void LoggingReport::printSet() {
  for (size_t i = 0; i < 16; i++) {
    // The last value is an APID (id 54) and is shown in hex; std::dec is needed because the stream
    // would otherwise stay in hex.
    if (i == 15) {
      infoStream << LOGGING_TEXTS[i] << std::hex << counts[i].value << std::dec << std::endl;
    } else {
      infoStream << LOGGING_TEXTS[i] << counts[i].value << std::endl;
    }
  }
}

void AdcReport::printSet() {
  infoStream << "---- Adc Report: Raw values ----" << std::endl;
  for (size_t i = 0; i < 16; i++) {
    infoStream << "AdcReport: ADC raw " << i << ": " << raw[i].value << std::endl;
  }
  infoStream << "---- Adc Report: Engineering values ----" << std::endl;
  for (size_t i = 0; i < 16; i++) {
    infoStream << "AdcReport: ADC eng " << i << ": " << eng[i].value << std::endl;
  }
}

}  // namespace supv
