/*
 * Describes the tasks of the flight software as constant tables; it creates and starts none
 * itself. Periodic rows point to the components a task holds, while fixed-timeslot rows carry a
 * fill function from the polling sequences and the texts for an empty or failed one. Two lists of
 * names give the start order of the periodic tasks outside the PUS table. The accessors at the end
 * return views of these tables, which live for the whole run.
 */
#include "mission/startup/taskTable.h"

#include <array>

#include "framework/core/objectmanager/frameworkObjects.h"
#include "mission/comms/commsDefinitions.h"
#include "mission/obc/CoreController.h"
#include "mission/startup/objectIds.h"
#include "mission/startup/pollingSequences.h"

namespace tasks {

namespace {

using namespace objects;

// The unit for the rows below: STACK * 2 is 32768 and STACK * 4 is 65536.
constexpr uint32_t STACK = 16384;

constexpr ComponentRow CORE_CTRL[] = {{CORE_CONTROLLER, "CORE_CTRL"}};
constexpr ComponentRow DIST[] = {{CCSDS_PACKET_DISTRIBUTOR, "CCSDS_DISTRIB"},
                                 {PUS_PACKET_DISTRIBUTOR, "PUS_PACKET_DISTRIB"},
                                 {TM_FUNNEL, "TM_FUNNEL"}};
constexpr ComponentRow TMTC_BRIDGE_ROWS[] = {{TMTC_BRIDGE, "TMTC_BRIDGE"}};
constexpr ComponentRow TMTC_POLLING[] = {{TMTC_POLLING_TASK, "UDP_POLLING"}};
constexpr ComponentRow CCSDS[] = {{CCSDS_HANDLER, "CCSDS Handler"}};
constexpr ComponentRow PDEC[] = {{PDEC_HANDLER, "PDEC Handler"}};
constexpr ComponentRow ACS[] = {{GPS_CONTROLLER, "GPS_CTRL"}, {ACS_CONTROLLER, "ACS_CTRL"}};
// The TCS board assembly is not among these; it heads the rows built by makeTcsRows.
constexpr ComponentRow SYS[] = {
    {ACS_BOARD_ASS, "ACS_BOARD_ASS"}, {RW_ASS, "RW_ASS"}, {SUS_BOARD_ASS, "SUS_BOARD_ASS"}};
// This id belongs to the RTD reader, so reading the converters has a task apart from TCS_TASK,
// which holds the RTD handlers.
constexpr ComponentRow TCS_POLLING[] = {{SPI_RTD_COM_IF, "SPI_RTD_POLLING"}};

// The same ids in the same order as the table the RTD handlers are created from; an RTD added or
// removed there must change here too.
constexpr ObjectId RTDS[] = {RTD_0_IC3_PLOC_HEATSPREADER,
                             RTD_1_IC4_PLOC_MISSIONBOARD,
                             RTD_2_IC5_4K_CAMERA,
                             RTD_3_IC6_DAC_HEATSPREADER,
                             RTD_4_IC7_STARTRACKER,
                             RTD_5_IC8_RW1_MX_MY,
                             RTD_6_IC9_DRO,
                             RTD_7_IC10_VOMA,
                             RTD_8_IC11_X8,
                             RTD_9_IC12_HPA,
                             RTD_10_IC13_PL_TX,
                             RTD_11_IC14_MPA,
                             RTD_12_IC15_ACU,
                             RTD_13_IC16_PLPCDU_HEATSPREADER,
                             RTD_14_IC17_TCS_BOARD,
                             RTD_15_IC18_IMTQ};
constexpr size_t RTD_STEPS = 5;

// The board assembly, the controller, then all five steps of each RTD before the next.
constexpr auto makeTcsRows() {
  // Two leading rows and 16 * 5 step rows make 82.
  std::array<ComponentRow, 2 + std::size(RTDS) * RTD_STEPS> rows{};
  rows[0] = {TCS_BOARD_ASS, "TCS_BOARD_ASS"};
  rows[1] = {THERMAL_CONTROLLER, "THERMAL_CONTROLLER"};
  size_t next = 2;
  for (ObjectId rtd : RTDS) {
    for (size_t step = 0; step < RTD_STEPS; step++) {
      // Step s of RTD r lands at 2 + 5 * r + s: RTD 1 starts at row 7, and step 4 of RTD 15 fills
      // the last row, 81.
      rows[next++] = {rtd, "RTD", static_cast<uint8_t>(step)};
    }
  }
  return rows;
}
// Built at compile time, so writing past the array's end would stop the build.
constexpr auto TCS = makeTcsRows();

constexpr ComponentRow FILE_SYSTEM[] = {{FILE_SYSTEM_HANDLER, "FILE_SYSTEM_TASK"}};
constexpr ComponentRow STR[] = {{STR_HELPER, "STR_HELPER"}};
constexpr ComponentRow MPSOC_HELPER[] = {{PLOC_MPSOC_HELPER, "PLOC_MPSOC_HELPER"}};
constexpr ComponentRow SUPV_HELPER[] = {{PLOC_SUPERVISOR_HELPER, "PLOC_SUPV_HELPER"}};

// The first field is the name that the start lists repeat. Only TCS_TASK sets the last field; the
// other rows take its default.
constexpr PeriodicTaskRow PERIODIC[] = {
    {"CORE_CTRL", 60, STACK, 0.4, CORE_CTRL},
    {"DIST", 40, STACK, 0.2, DIST},
    {"TCPIP_TMTC_BRIDGE", 50, STACK, 0.2, TMTC_BRIDGE_ROWS},
    {"TMTC_POLLING", 80, STACK, 2.0, TMTC_POLLING},
    {"CCSDS_HANDLER", 50, STACK, 2.0, CCSDS},
    {"PDEC_HANDLER", 50, STACK, 1.0, PDEC},
    {"ACS_TASK", 50, STACK * 2, 0.4, ACS},
    {"SYS_TASK", 40, STACK * 2, 0.4, SYS},
    {"TCS_POLLING_TASK", 70, STACK * 2, 0.5, TCS_POLLING},
    {"TCS_TASK", 45, STACK, 0.8, TCS, false},
    {"FILE_SYSTEM_TASK", 25, STACK, 0.4, FILE_SYSTEM},
    {"STR_HELPER", 20, STACK, 0.2, STR},
    {"PLOC_MPSOC_HELPER", 20, STACK, 0.2, MPSOC_HELPER},
    {"PLOC_SUPV_HELPER", 10, STACK, 1.0, SUPV_HELPER},
};

// Start order, not table order: CORE_CTRL heads PERIODIC but comes last here. The names must match
// the rows' text exactly, which the compiler does not check.
constexpr const char* STARTED_FIRST[] = {"DIST",          "TCPIP_TMTC_BRIDGE", "TMTC_POLLING",
                                         "CCSDS_HANDLER", "PDEC_HANDLER",      "CORE_CTRL"};
// Together the two lists name each of the 14 rows of PERIODIC once, so a new row there needs an
// entry in one of them.
constexpr const char* STARTED_LAST[] = {"FILE_SYSTEM_TASK",  "STR_HELPER",       "ACS_TASK",
                                        "SYS_TASK",          "TCS_POLLING_TASK", "TCS_TASK",
                                        "PLOC_MPSOC_HELPER", "PLOC_SUPV_HELPER"};

constexpr ComponentRow PUS_VERIF[] = {{PUS_SERVICE_1_VERIFICATION, "PUS_VERIF"}};
constexpr ComponentRow PUS_EVENTS[] = {{PUS_SERVICE_5_EVENT_REPORTING, "PUS_EVENTS"},
                                       {EVENT_MANAGER, "PUS_MGMT"}};
constexpr ComponentRow PUS_HIGH[] = {{PUS_SERVICE_2_DEVICE_ACCESS, "PUS_2"},
                                     {PUS_SERVICE_9_TIME_MGMT, "PUS_9"}};
constexpr ComponentRow PUS_MED[] = {
    {PUS_SERVICE_3_HOUSEKEEPING, "PUS_3"},   {PUS_SERVICE_8_FUNCTION_MGMT, "PUS_8"},
    {PUS_SERVICE_11_TC_SCHEDULER, "PUS_11"}, {PUS_SERVICE_20_PARAMETERS, "PUS_20"},
    {PUS_SERVICE_200_MODE_MGMT, "PUS_200"},  {PUS_SERVICE_201_HEALTH, "PUS_201"}};
constexpr ComponentRow PUS_LOW[] = {{PUS_SERVICE_17_TEST, "PUS_17"},
                                    {INTERNAL_ERROR_REPORTER, "ERROR_REPORTER"}};

// Kept apart from PERIODIC; these names appear in neither start list.
constexpr PeriodicTaskRow PUS[] = {
    {"PUS_VERIF", 40, STACK, 0.2, PUS_VERIF},    {"PUS_EVENTS", 60, STACK, 0.2, PUS_EVENTS},
    {"PUS_HIGH_PRIO", 50, STACK, 0.2, PUS_HIGH}, {"PUS_MED_PRIO", 40, STACK, 0.8, PUS_MED},
    {"PUS_LOW_PRIO", 30, STACK, 1.6, PUS_LOW},
};

// Shared by MAIN_SPI and RW_SPI, as is the next text, so a change alters the message for both.
constexpr const char* SPI_EMPTY = "InitMission::initTasks: SPI PST is empty";
constexpr const char* SPI_FAILED = "InitMission::initTasks: Creating SPI PST failed!";

// The text for an empty sequence is null just where the fill function turns every failure into
// RESULT_FAILED: UART, GPIO and GomSpace. If one of those fills returned the check's own code
// instead, its row would need such a text. Only GS_PST_TASK sets the last field.
constexpr FixedTimeslotTaskRow FIXED_TIMESLOT[] = {
    {"MAIN_SPI", 75, STACK * 4, 0.5, fillMainSpiPst, SPI_EMPTY, SPI_FAILED},
    {"RW_SPI", 65, STACK * 2, 1.0, fillRwSpiPst, SPI_EMPTY, SPI_FAILED},
    {"UART_PST", 65, STACK * 4, 0.2, fillUartPst, nullptr,
     "InitMission::initTasks: Creating UART PST failed!"},
    {"GPIO_PST", 70, STACK * 2, 0.2, fillGpioPst, nullptr,
     "InitMission::initTasks: Creating GPIO PST failed!"},
    {"I2C_PST", 65, STACK * 4, 0.2, fillI2cPst, "InitMission::initTasks: I2C PST is empty",
     "InitMission::initTasks: Creating I2C PST failed!"},
    {"GS_PST_TASK", 70, STACK * 4, 1.0, fillGomSpacePst, nullptr,
     "InitMission::initTasks: GomSpace PST initialization failed!", true},
};

}  // namespace

std::span<const PeriodicTaskRow> periodicTasks() { return PERIODIC; }
std::span<const char* const> startedFirst() { return STARTED_FIRST; }
std::span<const char* const> startedLast() { return STARTED_LAST; }
std::span<const PeriodicTaskRow> pusTasks() { return PUS; }
std::span<const FixedTimeslotTaskRow> fixedTimeslotTasks() { return FIXED_TIMESLOT; }

}  // namespace tasks
