/*
 * Keeps the board's GPIO rows as constant tables and turns them into declarations for the GPIO
 * interface. declare makes a cookie, fill adds a declaration for each row of the group, and the
 * interface then gets the cookie as a whole. A row with a line name becomes a line requested by
 * that name; a row without one becomes a callback that ends in the chip-select decoder. The list
 * of kept cookies is the only state that changes here.
 */
#include "mission/startup/gpioGroups.h"

#include <cstdio>
#include <string>
#include <vector>

#include "hal/linux/gpio/GpioCookie.h"
#include "mission/startup/ObjectFactory.h"
#include "mission/startup/gpioCallbacks.h"
#include "mission/startup/gpioIds.h"
#include "mission/startup/objectIds.h"

namespace gpioGroups {

namespace {

using gpio::Direction;
using gpio::Levels;
using namespace gpioIds;

// The type of the third argument picks the overload. With an owner the consumer stays null, which
// makes consumerOf build the label from the id.
constexpr GpioRow out(GpioId id, const char* line, ObjectId owner, Levels level) {
  return {id, line, nullptr, owner, Direction::OUT, level};
}
// With a fixed text the owner is never looked at, so NO_OBJECT only fills the field.
constexpr GpioRow out(GpioId id, const char* line, const char* consumer, Levels level) {
  return {id, line, consumer, NO_OBJECT, Direction::OUT, level};
}
// The null line name is the mark by which fill recognises a decoder chip select. HIGH is the
// unselected level, since the decoder callback selects on 0.
constexpr GpioRow chipSelect(GpioId id, const char* consumer) {
  return {id, nullptr, consumer, NO_OBJECT, Direction::OUT, Levels::HIGH};
}

constexpr Levels L = Levels::LOW;
constexpr Levels H = Levels::HIGH;

constexpr GpioRow HEATER_ROWS[] = {
    out(HEATER_0, "heater0", objects::HEATER_HANDLER, L),
    out(HEATER_1, "heater1", objects::HEATER_HANDLER, L),
    out(HEATER_2, "heater2", objects::HEATER_HANDLER, L),
    out(HEATER_3, "heater3", objects::HEATER_HANDLER, L),
    out(HEATER_4, "heater4", objects::HEATER_HANDLER, L),
    out(HEATER_5, "heater5", objects::HEATER_HANDLER, L),
    out(HEATER_6, "heater6", objects::HEATER_HANDLER, L),
    out(HEATER_7, "heater7", objects::HEATER_HANDLER, L),
};

// Registered by their handler at its initialisation, not by the factory.
constexpr GpioRow SA_DEPL_ROWS[] = {
    out(SA_DPL_0, "sa_dpl_0", objects::SOLAR_ARRAY_DEPL_HANDLER, L),
    out(SA_DPL_1, "sa_dpl_1", objects::SOLAR_ARRAY_DEPL_HANDLER, L),
};

// This chip select has a line name and is therefore driven directly; its id, 61, lies outside the
// decoder ranges.
constexpr GpioRow RAD_SENSOR_ROWS[] = {
    out(RAD_SENSOR_CS, "rad_sensor_chip_select", objects::RAD_SENSOR, H),
    out(ENABLE_RADFET, "enable_radfet", objects::RAD_SENSOR, L),
};

// The twelve ids must stay consecutive, because the decoder finds a chip select by range: offsets
// 0 to 5 belong to one range and 6 to 11 to the next.
constexpr GpioRow SUN_SENSOR_ROWS[] = {
    chipSelect(CS_SUS_0 + 0, "Chip select SUS 0"),
    chipSelect(CS_SUS_0 + 1, "Chip select SUS 1"),
    chipSelect(CS_SUS_0 + 2, "Chip select SUS 2"),
    chipSelect(CS_SUS_0 + 3, "Chip select SUS 3"),
    chipSelect(CS_SUS_0 + 4, "Chip select SUS 4"),
    chipSelect(CS_SUS_0 + 5, "Chip select SUS 5"),
    chipSelect(CS_SUS_0 + 6, "Chip select SUS 6"),
    chipSelect(CS_SUS_0 + 7, "Chip select SUS 7"),
    chipSelect(CS_SUS_0 + 8, "Chip select SUS 8"),
    chipSelect(CS_SUS_0 + 9, "Chip select SUS 9"),
    chipSelect(CS_SUS_0 + 10, "Chip select SUS 10"),
    chipSelect(CS_SUS_0 + 11, "Chip select SUS 11"),
};

// The GNSS reset lines start high because resetGnssCallback pulses them low; starting low would
// hold the level of a reset pulse. The chip selects start high as well, the enable lines low.
constexpr GpioRow ACS_BOARD_ROWS[] = {
    out(GYRO_0_ADIS_CS, "gyro_0_adis_chip_select", objects::GYRO_0_ADIS_HANDLER, H),
    out(GYRO_1_L3G_CS, "gyro_1_l3g_chip_select", objects::GYRO_1_L3G_HANDLER, H),
    out(GYRO_2_ADIS_CS, "gyro_2_adis_chip_select", objects::GYRO_2_ADIS_HANDLER, H),
    out(GYRO_3_L3G_CS, "gyro_3_l3g_chip_select", objects::GYRO_3_L3G_HANDLER, H),
    out(MGM_0_LIS3_CS, "mgm_0_lis3_chip_select", objects::MGM_0_LIS3_HANDLER, H),
    out(MGM_1_RM3100_CS, "mgm_1_rm3100_chip_select", objects::MGM_1_RM3100_HANDLER, H),
    out(MGM_2_LIS3_CS, "mgm_2_lis3_chip_select", objects::MGM_2_LIS3_HANDLER, H),
    out(MGM_3_RM3100_CS, "mgm_3_rm3100_chip_select", objects::MGM_3_RM3100_HANDLER, H),
    out(RESET_GNSS_0, "reset_gnss_0", objects::GPS_CONTROLLER, H),
    out(RESET_GNSS_1, "reset_gnss_1", objects::GPS_CONTROLLER, H),
    out(ENABLE_GYRO_0, "enable_gyro_0", objects::GYRO_0_ADIS_HANDLER, L),
    out(ENABLE_GYRO_2, "enable_gyro_2", objects::GYRO_2_ADIS_HANDLER, L),
    out(ENABLE_GNSS_0, "enable_gnss_0", objects::GPS_CONTROLLER, L),
    out(ENABLE_GNSS_1, "enable_gnss_1", objects::GPS_CONTROLLER, L),
    out(GNSS_MUX_SELECT, "gnss_mux_select", objects::GPS_CONTROLLER, L),
};

// The ids, not the positions, tie a row to its line: the MPA row (95) stands before the HPA row
// (94), which only changes the order in which they are added.
constexpr GpioRow PL_PCDU_ROWS[] = {
    out(PLPCDU_ENB_VBAT_0, "enable_plpcdu_vbat0", "PLPCDU_ENB_VBAT_0", L),
    out(PLPCDU_ENB_VBAT_1, "enable_plpcdu_vbat1", "PLPCDU_ENB_VBAT_1", L),
    out(PLPCDU_ENB_DRO, "enable_plpcdu_dro", "PLPCDU_ENB_DRO", L),
    out(PLPCDU_ENB_X8, "enable_plpcdu_x8", "PLPCDU_ENB_X8", L),
    out(PLPCDU_ENB_TX, "enable_plpcdu_tx", "PLPCDU_ENB_TX", L),
    out(PLPCDU_ENB_MPA, "enable_plpcdu_mpa", "PLPCDU_ENB_MPA", L),
    out(PLPCDU_ENB_HPA, "enable_plpcdu_hpa", "PLPCDU_ENB_HPA", L),
    out(PLPCDU_ADC_CS, "plpcdu_adc_chip_select", "PLPCDU_ADC_CS", H),
};

// The IC number in these labels is the offset from CS_RTD_0. The RTD object ids count their ICs
// from 3 instead (RTD_0_IC3 to RTD_15_IC18), so equal IC numbers in the two places do not mean the
// same count. The decoder splits these rows between offsets 7 and 8.
constexpr GpioRow RTD_ROWS[] = {
    chipSelect(CS_RTD_0 + 0, "Chip select RTD IC0"),
    chipSelect(CS_RTD_0 + 1, "Chip select RTD IC1"),
    chipSelect(CS_RTD_0 + 2, "Chip select RTD IC2"),
    chipSelect(CS_RTD_0 + 3, "Chip select RTD IC3"),
    chipSelect(CS_RTD_0 + 4, "Chip select RTD IC4"),
    chipSelect(CS_RTD_0 + 5, "Chip select RTD IC5"),
    chipSelect(CS_RTD_0 + 6, "Chip select RTD IC6"),
    chipSelect(CS_RTD_0 + 7, "Chip select RTD IC7"),
    chipSelect(CS_RTD_0 + 8, "Chip select RTD IC8"),
    chipSelect(CS_RTD_0 + 9, "Chip select RTD IC9"),
    chipSelect(CS_RTD_0 + 10, "Chip select RTD IC10"),
    chipSelect(CS_RTD_0 + 11, "Chip select RTD IC11"),
    chipSelect(CS_RTD_0 + 12, "Chip select RTD IC12"),
    chipSelect(CS_RTD_0 + 13, "Chip select RTD IC13"),
    chipSelect(CS_RTD_0 + 14, "Chip select RTD IC14"),
    chipSelect(CS_RTD_0 + 15, "Chip select RTD IC15"),
};

constexpr GpioRow PLOC_MPSOC_ROWS[] = {
    out(ENABLE_MPSOC_UART, "enable_mpsoc_uart", objects::PLOC_MPSOC_HANDLER, H),
};
constexpr GpioRow PLOC_SUPERVISOR_ROWS[] = {
    out(ENABLE_SUPV_UART, "enable_supv_uart", objects::PLOC_SUPERVISOR_HANDLER, L),
};

// Mixes both kinds of row: the chip selects go through the decoder callback, the enable lines are
// requested by name. Labels count the wheels from 1, the chip-select offsets from 0.
constexpr GpioRow REACTION_WHEEL_ROWS[] = {
    chipSelect(CS_RW_1 + 0, "Chip select reaction wheel 1"),
    chipSelect(CS_RW_1 + 1, "Chip select reaction wheel 2"),
    chipSelect(CS_RW_1 + 2, "Chip select reaction wheel 3"),
    chipSelect(CS_RW_1 + 3, "Chip select reaction wheel 4"),
    out(ENABLE_RW_1, "enable_rw_1", objects::RW1, L),
    out(ENABLE_RW_2, "enable_rw_2", objects::RW2, L),
    out(ENABLE_RW_3, "enable_rw_3", objects::RW3, L),
    out(ENABLE_RW_4, "enable_rw_4", objects::RW4, L),
};

}  // namespace

// The spans only refer to the constant arrays above and copy nothing. A null label makes declare
// skip gpioChecker, so for such a group the returned code is the only report.
const GpioGroup HEATERS{nullptr, HEATER_ROWS};
const GpioGroup SOLAR_ARRAY_DEPLOYMENT{nullptr, SA_DEPL_ROWS};
const GpioGroup RAD_SENSOR{"RAD sensor", RAD_SENSOR_ROWS};
const GpioGroup SUN_SENSORS{"Sun Sensors", SUN_SENSOR_ROWS};
const GpioGroup ACS_BOARD{"ACS Board", ACS_BOARD_ROWS};
const GpioGroup PL_PCDU{"PL PCDU", PL_PCDU_ROWS};
const GpioGroup RTDS{"RTDs", RTD_ROWS};
const GpioGroup PLOC_MPSOC{"PLOC MPSoC", PLOC_MPSOC_ROWS};
const GpioGroup PLOC_SUPERVISOR{nullptr, PLOC_SUPERVISOR_ROWS};
const GpioGroup REACTION_WHEELS{"RWs", REACTION_WHEEL_ROWS};

// The array is static so that the returned span stays valid after the call. A new group has to be
// entered here by hand to be part of the list.
std::span<const GpioGroup* const> allGroups() {
  // The factory's order: rad sensor, sun sensors, ACS board, heaters, payload PCDU, RTDs,
  // payload computer, wheels.
  static const GpioGroup* const groups[] = {&RAD_SENSOR, &SUN_SENSORS,     &ACS_BOARD,
                                            &HEATERS,    &PL_PCDU,         &RTDS,
                                            &PLOC_MPSOC, &PLOC_SUPERVISOR, &REACTION_WHEELS};
  return groups;
}

// Returns the pointer it was given, so a call can wrap the creation of a cookie. The list has no
// lock, so calls must not overlap between threads.
GpioCookie* keep(GpioCookie* cookie) {
  // Never destroyed: task threads may still drive lines while the process exits.
  static auto* kept = new std::vector<GpioCookie*>();
  kept->push_back(cookie);
  return cookie;
}

GpioCookie* newCookie() { return keep(new GpioCookie()); }

// For RW1 the label is "0x44120047", and for RAD_SENSOR "0x443200a5" with lower-case digits. Eight
// digits with prefix and terminator take 11 of the 16 bytes.
std::string consumerOf(const GpioRow& row) {
  if (row.consumer != nullptr) return row.consumer;
  char label[16]{};
  snprintf(label, sizeof(label), "0x%x", row.owner);
  return label;
}

void fill(GpioCookie* cookie, GpioIF* gpioComIF, const GpioGroup& group) {
  for (const GpioRow& row : group.rows) {
    GpioBase* declaration = nullptr;
    // Callback rows get a fixed direction and start level; the row's own fields are not read,
    // though chipSelect sets the same values. The interface passed last comes back as the
    // callback's args, through which it drives the decoder lines.
    if (row.lineName == nullptr) {
      declaration = new GpioCallback(consumerOf(row), Direction::OUT, Levels::HIGH,
                                     spiCsDecoderCallback, gpioComIF);
    } else {
      declaration =
          new GpiodRegularByLineName(row.lineName, consumerOf(row), row.direction, row.level);
    }
    // A refused declaration is still owned here, so it is freed, and the remaining rows are added
    // all the same.
    if (cookie->addGpio(row.id, declaration) != RESULT_OK) {
      delete declaration;
    }
  }
}

ReturnCode declare(GpioIF* gpioComIF, const GpioGroup& group) {
  // Leaves before a cookie is made, so nothing is kept and gpioChecker is not called for a missing
  // interface.
  if (gpioComIF == nullptr) return RESULT_FAILED;
  GpioCookie* cookie = newCookie();
  fill(cookie, gpioComIF, group);
  ReturnCode result = gpioComIF->addGpios(cookie);
  if (group.label != nullptr) {
    ObjectFactory::gpioChecker(result, group.label);
  }
  return result;
}

}  // namespace gpioGroups
