/*
 * Turns constant tables into the polling slots of fixed-timeslot tasks. A fill function hands its
 * table of blocks to addSlotsAndCheck, which scales each step's fraction by the task's period,
 * adds one slot per pair of object and step, and then has the task check the result. The GPIO,
 * UART and GomSpace sequences pass that answer through failedAs; the other three return it
 * unchanged.
 */
#include "mission/startup/pollingSequences.h"

#include "framework/core/serviceinterface/ServiceInterface.h"
#include "mission/startup/objectIds.h"

namespace pst {

uint32_t slotTimeMs(uint32_t periodMs, double fraction) {
  if (fraction == 0.0) return 0;
  // A period of 500 ms and fraction 0.25 give 125; 250 ms and 0.25 give 62.5, which becomes 62.
  return static_cast<uint32_t>(static_cast<double>(periodMs) * fraction);
}

ReturnCode addSlotsAndCheck(FixedTimeslotTaskIF& task, std::span<const SlotBlock> blocks) {
  const uint32_t periodMs = task.getPeriodInMs();
  for (const SlotBlock& block : blocks) {
    // For objects A, B and steps 0, 1 this branch adds A0 A1 B0 B1, the other one A0 B0 A1 B1.
    // With rising fractions the second object starts again at time 0, so slots are not added in
    // ascending time here.
    if (block.order == Order::PER_OBJECT) {
      for (ObjectId object : block.objects) {
        for (const StepAt& at : block.steps) {
          task.addPollingSlot(object, slotTimeMs(periodMs, at.fraction), at.step);
        }
      }
    } else {
      for (const StepAt& at : block.steps) {
        for (ObjectId object : block.objects) {
          task.addPollingSlot(object, slotTimeMs(periodMs, at.fraction), at.step);
        }
      }
    }
  }
  // Asked once, after the last block, so that the check covers the blocks together.
  return task.checkSequence();
}

}  // namespace pst

namespace {

using pst::Order;
using pst::SlotBlock;
using pst::StepAt;
using namespace objects;

// Step patterns.
constexpr StepAt ONCE[] = {{0, 0.0}};
constexpr StepAt ALL_AT_ONCE[] = {{0, 0.0}, {1, 0.0}, {2, 0.0}, {3, 0.0}, {4, 0.0}};
// With a period of 200 ms the steps fall at 0, 40, 80, 120 and 160 ms.
constexpr StepAt FIFTHS[] = {{0, 0.0}, {1, 0.2}, {2, 0.4}, {3, 0.6}, {4, 0.8}};

// GPIO_PST.
constexpr ObjectId HEATER[] = {HEATER_HANDLER};
constexpr ObjectId SA_DEPLOYMENT[] = {SOLAR_ARRAY_DEPL_HANDLER};
constexpr SlotBlock GPIO_BLOCKS[] = {
    {HEATER, ONCE, Order::PER_OBJECT},
    {SA_DEPLOYMENT, ONCE, Order::PER_OBJECT},
};

// RW_SPI.
constexpr ObjectId WHEELS[] = {RW1, RW2, RW3, RW4};
// With a period of 1000 ms: step 0 at 0, step 1 at 200, then a gap of 600 ms before steps 2 to 4,
// which share 800.
constexpr StepAt WHEEL_STEPS[] = {{0, 0.0}, {1, 0.2}, {2, 0.8}, {3, 0.8}, {4, 0.8}};
// PER_STEP gives all four wheels one step before any wheel gets the next, 20 slots in all.
constexpr SlotBlock RW_BLOCKS[] = {{WHEELS, WHEEL_STEPS, Order::PER_STEP}};

// MAIN_SPI.
constexpr ObjectId PL_PCDU[] = {PLPCDU_HANDLER};
constexpr ObjectId TMP1075[] = {TMP1075_HANDLER_1, TMP1075_HANDLER_2};
constexpr StepAt TMP_STEPS[] = {{0, 0.0}, {1, 0.2}, {2, 0.2}, {3, 0.2}, {4, 0.2}};
constexpr ObjectId SUN_SENSORS[] = {
    SUS_0_N_LOC_XFYFZM_PT_XF, SUS_1_N_LOC_XBYFZM_PT_XB,  SUS_2_N_LOC_XFYBZB_PT_YB,
    SUS_3_N_LOC_XFYBZF_PT_YF, SUS_4_N_LOC_XMYFZF_PT_ZF,  SUS_5_N_LOC_XFYMZB_PT_ZB,
    SUS_6_R_LOC_XFYBZM_PT_XF, SUS_7_R_LOC_XBYBZM_PT_XB,  SUS_8_R_LOC_XBYBZB_PT_YB,
    SUS_9_R_LOC_XBYBZB_PT_YF, SUS_10_N_LOC_XMYBZF_PT_ZF, SUS_11_R_LOC_XBYMZB_PT_ZB};
// Step 0 comes once per period and steps 1 to 4 twice, at the start and again at 0.4. That makes 9
// slots per sensor, 108 for the twelve.
constexpr StepAt SUN_SENSOR_STEPS[] = {{0, 0.0}, {1, 0.0}, {2, 0.0}, {3, 0.0}, {4, 0.0},
                                       {1, 0.4}, {2, 0.4}, {3, 0.4}, {4, 0.4}};
constexpr ObjectId RAD[] = {RAD_SENSOR};
constexpr ObjectId ACS_BOARD[] = {MGM_0_LIS3_HANDLER,  MGM_1_RM3100_HANDLER, GYRO_0_ADIS_HANDLER,
                                  GYRO_1_L3G_HANDLER,  MGM_2_LIS3_HANDLER,   MGM_3_RM3100_HANDLER,
                                  GYRO_2_ADIS_HANDLER, GYRO_3_L3G_HANDLER};
// With a period of 500 ms: 0, 125, 300, 350 and 425 ms.
constexpr StepAt ACS_BOARD_STEPS[] = {{0, 0.0}, {1, 0.25}, {2, 0.6}, {3, 0.7}, {4, 0.85}};
// Many slots here share time 0, so the order of the blocks sets the order in which those are
// added.
constexpr SlotBlock MAIN_SPI_BLOCKS[] = {
    {PL_PCDU, ALL_AT_ONCE, Order::PER_OBJECT},          {TMP1075, TMP_STEPS, Order::PER_STEP},
    {SUN_SENSORS, SUN_SENSOR_STEPS, Order::PER_OBJECT}, {RAD, FIFTHS, Order::PER_OBJECT},
    {ACS_BOARD, ACS_BOARD_STEPS, Order::PER_OBJECT},
};

// I2C_PST.
constexpr ObjectId I2C_DEVICES[] = {IMTQ_HANDLER, BPX_BATT_HANDLER};
constexpr SlotBlock I2C_BLOCKS[] = {{I2C_DEVICES, FIFTHS, Order::PER_OBJECT}};

// UART_PST.
constexpr ObjectId MPSOC[] = {PLOC_MPSOC_HANDLER};
constexpr ObjectId MEMORY_DUMPER[] = {PLOC_MEMORY_DUMPER};
constexpr ObjectId UART_DEVICES[] = {PLOC_SUPERVISOR_HANDLER, SYRLINKS_HK_HANDLER, STAR_TRACKER};
constexpr SlotBlock UART_BLOCKS[] = {
    {MPSOC, FIFTHS, Order::PER_OBJECT},
    {MEMORY_DUMPER, ONCE, Order::PER_OBJECT},
    {UART_DEVICES, FIFTHS, Order::PER_OBJECT},
};

// GS_PST_TASK.
constexpr ObjectId PCDU[] = {PCDU_HANDLER};
constexpr ObjectId GOMSPACE[] = {P60DOCK_HANDLER, PDU1_HANDLER, PDU2_HANDLER, ACU_HANDLER};
// The PCDU handler's single slot is added ahead of those of the four devices, also at time 0.
constexpr SlotBlock GOMSPACE_BLOCKS[] = {
    {PCDU, ONCE, Order::PER_OBJECT},
    {GOMSPACE, FIFTHS, Order::PER_STEP},
};

// The sequences whose failure the caller cannot tell from an empty one.
ReturnCode failedAs(ReturnCode check, const char* message) {
  if (check == RESULT_OK) return RESULT_OK;
  errorStream << message << std::endl;
  return RESULT_FAILED;
}

}  // namespace

ReturnCode fillGpioPst(FixedTimeslotTaskIF& task) {
  return failedAs(pst::addSlotsAndCheck(task, GPIO_BLOCKS),
                  "PollingSequence::initialize has errors!");
}

ReturnCode fillRwSpiPst(FixedTimeslotTaskIF& task) {
  // The check's code reaches the caller unchanged, so an empty sequence can be told from a failed
  // one.
  return pst::addSlotsAndCheck(task, RW_BLOCKS);
}

ReturnCode fillMainSpiPst(FixedTimeslotTaskIF& task) {
  return pst::addSlotsAndCheck(task, MAIN_SPI_BLOCKS);
}

ReturnCode fillI2cPst(FixedTimeslotTaskIF& task) { return pst::addSlotsAndCheck(task, I2C_BLOCKS); }

ReturnCode fillUartPst(FixedTimeslotTaskIF& task) {
  return failedAs(pst::addSlotsAndCheck(task, UART_BLOCKS), "UART PST initialization failed");
}

ReturnCode fillGomSpacePst(FixedTimeslotTaskIF& task) {
  return failedAs(pst::addSlotsAndCheck(task, GOMSPACE_BLOCKS),
                  "GomSpace PST initialization failed");
}
