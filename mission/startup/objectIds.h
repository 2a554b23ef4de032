/*
 * Fixes the object ids at compile time; nothing here runs or holds state. All are constants of one
 * type, so the compiler notices neither two names with the same value nor an id used in place of
 * another. Some ids also serve as GPIO consumer labels through gpioGroups, so changing such a
 * value changes the label of its lines.
 */
#pragma once

#include "framework/core/objectmanager/ObjectId.h"
// SYRLINKS_HK_HANDLER.
#include "mission/comms/syrlinksDefinitions.h"

// Ids of the satellite's objects that start-up names in its task table, polling sequences and
// GPIO labels. The values are those of the object name table. A subsystem whose own header
// comes to define one of them takes the line over from here.
namespace objects {

// Controllers, assemblies and helpers.
constexpr ObjectId ACS_CONTROLLER = 0x43000002;
constexpr ObjectId THERMAL_CONTROLLER = 0x43400001;
// Owner of the five GNSS lines in the ACS board group, which therefore share the label
// "0x44130045" and differ by line name.
constexpr ObjectId GPS_CONTROLLER = 0x44130045;
constexpr ObjectId ACS_BOARD_ASS = 0x73000001;
constexpr ObjectId SUS_BOARD_ASS = 0x73000002;
constexpr ObjectId TCS_BOARD_ASS = 0x73000003;
constexpr ObjectId RW_ASS = 0x73000004;
constexpr ObjectId FILE_SYSTEM_HANDLER = 0x50000500;
constexpr ObjectId STR_HELPER = 0x44330002;
constexpr ObjectId PLOC_MPSOC_HELPER = 0x44330003;
// Numbered after the two payload handlers (0x44330015 and 0x44330016), not after the other
// helpers, so look for a free value across the whole list and not only in one block.
constexpr ObjectId PLOC_SUPERVISOR_HELPER = 0x44330017;
constexpr ObjectId PLOC_MEMORY_DUMPER = 0x44330001;

// Communication interfaces.
constexpr ObjectId GPIO_IF = 0x49010005;
constexpr ObjectId SPI_MAIN_COM_IF = 0x49020004;
// The interface that createReactionWheelComponents gives to every wheel handler, separate from the
// main SPI one.
constexpr ObjectId SPI_RW_COM_IF = 0x49020005;
constexpr ObjectId SPI_RTD_COM_IF = 0x49020006;
constexpr ObjectId UART_COM_IF = 0x49030003;
constexpr ObjectId I2C_COM_IF = 0x49040002;
constexpr ObjectId CSP_COM_IF = 0x49050001;

// ACS board sensors, sun sensors and reaction wheels.
constexpr ObjectId MGM_0_LIS3_HANDLER = 0x44120006;
constexpr ObjectId MGM_1_RM3100_HANDLER = 0x44120107;
constexpr ObjectId MGM_2_LIS3_HANDLER = 0x44120208;
constexpr ObjectId MGM_3_RM3100_HANDLER = 0x44120309;
constexpr ObjectId GYRO_0_ADIS_HANDLER = 0x44120010;
constexpr ObjectId GYRO_1_L3G_HANDLER = 0x44120111;
constexpr ObjectId GYRO_2_ADIS_HANDLER = 0x44120212;
constexpr ObjectId GYRO_3_L3G_HANDLER = 0x44120313;
constexpr ObjectId SUS_0_N_LOC_XFYFZM_PT_XF = 0x44120032;
constexpr ObjectId SUS_1_N_LOC_XBYFZM_PT_XB = 0x44120033;
constexpr ObjectId SUS_2_N_LOC_XFYBZB_PT_YB = 0x44120034;
constexpr ObjectId SUS_3_N_LOC_XFYBZF_PT_YF = 0x44120035;
constexpr ObjectId SUS_4_N_LOC_XMYFZF_PT_ZF = 0x44120036;
constexpr ObjectId SUS_5_N_LOC_XFYMZB_PT_ZB = 0x44120037;
constexpr ObjectId SUS_6_R_LOC_XFYBZM_PT_XF = 0x44120038;
constexpr ObjectId SUS_7_R_LOC_XBYBZM_PT_XB = 0x44120039;
// The last two digits go from 39 to 40, skipping 0x3A to 0x3F, so adding the sensor number to the
// id of sensor 0 fails from here on: 0x44120032 + 8 is 0x4412003A.
constexpr ObjectId SUS_8_R_LOC_XBYBZB_PT_YB = 0x44120040;
constexpr ObjectId SUS_9_R_LOC_XBYBZB_PT_YF = 0x44120041;
constexpr ObjectId SUS_10_N_LOC_XMYBZF_PT_ZF = 0x44120042;
constexpr ObjectId SUS_11_R_LOC_XBYMZB_PT_ZB = 0x44120043;
constexpr ObjectId RW1 = 0x44120047;
constexpr ObjectId RW2 = 0x44120148;
constexpr ObjectId RW3 = 0x44120249;
// The wheels before this one are 0x101 apart, but 0x44120249 + 0x101 would be 0x4412034A. List the
// wheel ids by name, as the factory's table does, and do not compute them.
constexpr ObjectId RW4 = 0x44120350;
constexpr ObjectId IMTQ_HANDLER = 0x44140014;
constexpr ObjectId STAR_TRACKER = 0x44130001;

// Power.
constexpr ObjectId PCDU_HANDLER = 0x442000A1;
constexpr ObjectId P60DOCK_HANDLER = 0x44250000;
constexpr ObjectId PDU1_HANDLER = 0x44250001;
constexpr ObjectId PDU2_HANDLER = 0x44250002;
constexpr ObjectId ACU_HANDLER = 0x44250003;
constexpr ObjectId BPX_BATT_HANDLER = 0x44260000;
constexpr ObjectId PLPCDU_HANDLER = 0x44300000;
// Owner of both deployment lines, whose consumer label is "0x444100a2"; it differs from
// HEATER_HANDLER only in the last digit.
constexpr ObjectId SOLAR_ARRAY_DEPL_HANDLER = 0x444100A2;

// Payload, radio and radiation sensor.
constexpr ObjectId RAD_SENSOR = 0x443200A5;
constexpr ObjectId PLOC_MPSOC_HANDLER = 0x44330015;
constexpr ObjectId PLOC_SUPERVISOR_HANDLER = 0x44330016;

// Thermal.
constexpr ObjectId HEATER_HANDLER = 0x444100A4;
constexpr ObjectId TMP1075_HANDLER_1 = 0x44420004;
constexpr ObjectId TMP1075_HANDLER_2 = 0x44420005;
// Each RTD name carries the sensor's number and an IC number that is 3 higher, up to RTD_15_IC18.
constexpr ObjectId RTD_0_IC3_PLOC_HEATSPREADER = 0x44420016;
constexpr ObjectId RTD_1_IC4_PLOC_MISSIONBOARD = 0x44420017;
constexpr ObjectId RTD_2_IC5_4K_CAMERA = 0x44420018;
constexpr ObjectId RTD_3_IC6_DAC_HEATSPREADER = 0x44420019;
// The values skip from 19 to 20 in the last two digits, and again from 29 to 30 at RTD_14, so
// these ids cannot be computed from the sensor number either.
constexpr ObjectId RTD_4_IC7_STARTRACKER = 0x44420020;
constexpr ObjectId RTD_5_IC8_RW1_MX_MY = 0x44420021;
constexpr ObjectId RTD_6_IC9_DRO = 0x44420022;
constexpr ObjectId RTD_7_IC10_VOMA = 0x44420023;
constexpr ObjectId RTD_8_IC11_X8 = 0x44420024;
constexpr ObjectId RTD_9_IC12_HPA = 0x44420025;
constexpr ObjectId RTD_10_IC13_PL_TX = 0x44420026;
constexpr ObjectId RTD_11_IC14_MPA = 0x44420027;
constexpr ObjectId RTD_12_IC15_ACU = 0x44420028;
constexpr ObjectId RTD_13_IC16_PLPCDU_HEATSPREADER = 0x44420029;
constexpr ObjectId RTD_14_IC17_TCS_BOARD = 0x44420030;
constexpr ObjectId RTD_15_IC18_IMTQ = 0x44420031;

// Thermal: the heaters' health devices.
constexpr ObjectId HEATER_0_PLOC_PROC_BRD = 0x60000000;
// The heater ids do run on without a gap, 0x60000000 + n for n from 0 to 7. They are not the
// owners of the heater lines: all eight rows in gpioGroups name HEATER_HANDLER.
constexpr ObjectId HEATER_1_PCDU_BRD = 0x60000001;
constexpr ObjectId HEATER_2_ACS_BRD = 0x60000002;
constexpr ObjectId HEATER_3_OBC_BRD = 0x60000003;
constexpr ObjectId HEATER_4_CAMERA = 0x60000004;
constexpr ObjectId HEATER_5_STR = 0x60000005;
constexpr ObjectId HEATER_6_DRO = 0x60000006;
constexpr ObjectId HEATER_7_HPA = 0x60000007;

}  // namespace objects
