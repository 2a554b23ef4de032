/*
 * Checks the lookups that turn object ids and event ids into printable names, first against full
 * expected tables, then with ids that have no name. Event rows hold a subsystem and a number,
 * which the tests join as subsystem * 100 + number. The ids of both tables are also collected in a
 * set, so a repeated or dropped row shows in its final size. The last test goes through the
 * eventnames hooks, which keep state for the whole process: it installs null lookups first and the
 * real ones after, so the order of its calls matters.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "framework/fdir/events/EventNameTables.h"
#include "mission/startup/eventNames.h"
#include "mission/startup/nameTables.h"
#include "mission/startup/objectNames.h"

namespace {

// One expected row: the id goes into objectIdName as it stands, and the text that comes back must
// equal the name. The order of the rows is free, but an id may appear just once, or the size check
// at the end of the first test fails.
struct ObjectEntry {
  // The whole 32-bit value counts: 0x442000A1 is PCDU_HANDLER, while 0x442000A0 has to come back
  // as UNKNOWN_OBJECT.
  uint32_t id;
  // Points to a string literal, so the table owns no memory. EXPECT_STREQ compares the characters,
  // not the addresses, so the lookup may return a different copy of the same text.
  const char* name;
};

// The object table as the configuration documents it, group by group.
const ObjectEntry EXPECTED_OBJECTS[] = {
    {0x00005060, "P60DOCK_TEST_TASK"},
    {0x43000002, "ACS_CONTROLLER"},
    {0x43000003, "CORE_CONTROLLER"},
    {0x43400001, "THERMAL_CONTROLLER"},
    {0x44120006, "MGM_0_LIS3_HANDLER"},
    {0x44120010, "GYRO_0_ADIS_HANDLER"},
    {0x44120032, "SUS_0_N_LOC_XFYFZM_PT_XF"},
    {0x44120033, "SUS_1_N_LOC_XBYFZM_PT_XB"},
    {0x44120034, "SUS_2_N_LOC_XFYBZB_PT_YB"},
    {0x44120035, "SUS_3_N_LOC_XFYBZF_PT_YF"},
    {0x44120036, "SUS_4_N_LOC_XMYFZF_PT_ZF"},
    {0x44120037, "SUS_5_N_LOC_XFYMZB_PT_ZB"},
    {0x44120038, "SUS_6_R_LOC_XFYBZM_PT_XF"},
    {0x44120039, "SUS_7_R_LOC_XBYBZM_PT_XB"},
    {0x44120040, "SUS_8_R_LOC_XBYBZB_PT_YB"},
    {0x44120041, "SUS_9_R_LOC_XBYBZB_PT_YF"},
    {0x44120042, "SUS_10_N_LOC_XMYBZF_PT_ZF"},
    {0x44120043, "SUS_11_R_LOC_XBYMZB_PT_ZB"},
    {0x44120047, "RW1"},
    {0x44120107, "MGM_1_RM3100_HANDLER"},
    {0x44120111, "GYRO_1_L3G_HANDLER"},
    {0x44120148, "RW2"},
    {0x44120208, "MGM_2_LIS3_HANDLER"},
    {0x44120212, "GYRO_2_ADIS_HANDLER"},
    {0x44120249, "RW3"},
    {0x44120309, "MGM_3_RM3100_HANDLER"},
    {0x44120313, "GYRO_3_L3G_HANDLER"},
    {0x44120350, "RW4"},
    {0x44130001, "STAR_TRACKER"},
    {0x44130045, "GPS_CONTROLLER"},
    {0x44140014, "IMTQ_HANDLER"},
    {0x442000A1, "PCDU_HANDLER"},
    {0x44250000, "P60DOCK_HANDLER"},
    {0x44250001, "PDU1_HANDLER"},
    {0x44250002, "PDU2_HANDLER"},
    {0x44250003, "ACU_HANDLER"},
    {0x44260000, "BPX_BATT_HANDLER"},
    {0x44300000, "PLPCDU_HANDLER"},
    {0x443200A5, "RAD_SENSOR"},
    {0x44330000, "PLOC_UPDATER"},
    {0x44330001, "PLOC_MEMORY_DUMPER"},
    {0x44330002, "STR_HELPER"},
    {0x44330003, "PLOC_MPSOC_HELPER"},
    {0x44330004, "AXI_PTME_CONFIG"},
    {0x44330005, "PTME_CONFIG"},
    {0x44330015, "PLOC_MPSOC_HANDLER"},
    {0x44330016, "PLOC_SUPERVISOR_HANDLER"},
    {0x44330017, "PLOC_SUPERVISOR_HELPER"},
    {0x444100A2, "SOLAR_ARRAY_DEPL_HANDLER"},
    {0x444100A4, "HEATER_HANDLER"},
    {0x44420004, "TMP1075_HANDLER_1"},
    {0x44420005, "TMP1075_HANDLER_2"},
    {0x44420016, "RTD_0_IC3_PLOC_HEATSPREADER"},
    {0x44420017, "RTD_1_IC4_PLOC_MISSIONBOARD"},
    {0x44420018, "RTD_2_IC5_4K_CAMERA"},
    {0x44420019, "RTD_3_IC6_DAC_HEATSPREADER"},
    {0x44420020, "RTD_4_IC7_STARTRACKER"},
    {0x44420021, "RTD_5_IC8_RW1_MX_MY"},
    {0x44420022, "RTD_6_IC9_DRO"},
    {0x44420023, "RTD_7_IC10_VOMA"},
    {0x44420024, "RTD_8_IC11_X8"},
    {0x44420025, "RTD_9_IC12_HPA"},
    {0x44420026, "RTD_10_IC13_PL_TX"},
    {0x44420027, "RTD_11_IC14_MPA"},
    {0x44420028, "RTD_12_IC15_ACU"},
    {0x44420029, "RTD_13_IC16_PLPCDU_HEATSPREADER"},
    {0x44420030, "RTD_14_IC17_TCS_BOARD"},
    {0x44420031, "RTD_15_IC18_IMTQ"},
    {0x445300A3, "SYRLINKS_HK_HANDLER"},
    {0x49000000, "ARDUINO_COM_IF"},
    {0x49010005, "GPIO_IF"},
    {0x49020004, "SPI_MAIN_COM_IF"},
    {0x49020005, "SPI_RW_COM_IF"},
    {0x49020006, "SPI_RTD_COM_IF"},
    {0x49030003, "UART_COM_IF"},
    {0x49040002, "I2C_COM_IF"},
    {0x49050001, "CSP_COM_IF"},
    {0x50000100, "CCSDS_PACKET_DISTRIBUTOR"},
    {0x50000200, "PUS_PACKET_DISTRIBUTOR"},
    {0x50000300, "TMTC_BRIDGE"},
    {0x50000400, "TMTC_POLLING_TASK"},
    {0x50000500, "FILE_SYSTEM_HANDLER"},
    {0x50000550, "SDC_MANAGER"},
    {0x50000600, "PTME"},
    {0x50000700, "PDEC_HANDLER"},
    {0x50000800, "CCSDS_HANDLER"},
    {0x51000500, "PUS_SERVICE_6"},
    {0x53000000, "VOLN_OBJECTS_START"},
    {0x53000001, "PUS_SERVICE_1_VERIFICATION"},
    {0x53000002, "PUS_SERVICE_2_DEVICE_ACCESS"},
    {0x53000003, "PUS_SERVICE_3_HOUSEKEEPING"},
    {0x53000005, "PUS_SERVICE_5_EVENT_REPORTING"},
    {0x53000008, "PUS_SERVICE_8_FUNCTION_MGMT"},
    {0x53000009, "PUS_SERVICE_9_TIME_MGMT"},
    {0x53000011, "PUS_SERVICE_11_TC_SCHEDULER"},
    {0x53000017, "PUS_SERVICE_17_TEST"},
    {0x53000020, "PUS_SERVICE_20_PARAMETERS"},
    {0x53000200, "PUS_SERVICE_200_MODE_MGMT"},
    {0x53000201, "PUS_SERVICE_201_HEALTH"},
    {0x53001000, "CFDP_PACKET_DISTRIBUTOR"},
    {0x53010000, "HEALTH_TABLE"},
    {0x53010100, "MODE_STORE"},
    {0x53030000, "EVENT_MANAGER"},
    {0x53040000, "INTERNAL_ERROR_REPORTER"},
    {0x534F0100, "TC_STORE"},
    {0x534F0200, "TM_STORE"},
    {0x534F0300, "IPC_STORE"},
    {0x53500010, "TIME_STAMPER"},
    {0x53500020, "VERIFICATION_REPORTER"},
    {0x53FFFFFF, "VOLN_OBJECTS_END"},
    {0x54000010, "SPI_TEST"},
    {0x54000020, "UART_TEST"},
    {0x54000030, "I2C_TEST"},
    {0x54000040, "DUMMY_COM_IF"},
    {0x5400AFFE, "DUMMY_HANDLER"},
    {0x5400CAFE, "DUMMY_INTERFACE"},
    {0x54123456, "LIBGPIOD_TEST"},
    {0x54694269, "TEST_TASK"},
    {0x60000000, "HEATER_0_PLOC_PROC_BRD"},
    {0x60000001, "HEATER_1_PCDU_BRD"},
    {0x60000002, "HEATER_2_ACS_BRD"},
    {0x60000003, "HEATER_3_OBC_BRD"},
    {0x60000004, "HEATER_4_CAMERA"},
    {0x60000005, "HEATER_5_STR"},
    {0x60000006, "HEATER_6_DRO"},
    {0x60000007, "HEATER_7_HPA"},
    {0x73000001, "ACS_BOARD_ASS"},
    {0x73000002, "SUS_BOARD_ASS"},
    {0x73000003, "TCS_BOARD_ASS"},
    {0x73000004, "RW_ASS"},
    {0x73000100, "TM_FUNNEL"},
    {0x73500000, "CCSDS_IP_CORE_BRIDGE"},
    {0xFFFFFFFF, "NO_OBJECT"},
};

// Subsystem and number are kept apart here and joined by the tests: {42, 5} stands for event 4205,
// {132, 0} for 13200. The pair gives a unique id as long as number stays below 100; {22, 100}
// would give 2300, the same as {23, 0}.
struct EventEntry {
  // The largest one here is 137, which puts the highest id of the table at 13705, well within 16
  // bits.
  int subsystem;
  // Counts within its subsystem and may leave holes: subsystem 136 jumps from 9 to 16, and an id
  // in between, such as 13610, must stay without a name.
  int number;
  // Compared letter by letter, so a name changed in the lookup needs the same change in its row
  // here.
  const char* name;
};

// The event table as the configuration documents it: subsystem id, number, name.
const EventEntry EXPECTED_EVENTS[] = {
    // subsystem 22
    {22, 0, "STORE_SEND_WRITE_FAILED"},
    {22, 1, "STORE_WRITE_FAILED"},
    {22, 2, "STORE_SEND_READ_FAILED"},
    {22, 3, "STORE_READ_FAILED"},
    {22, 4, "UNEXPECTED_MSG"},
    {22, 5, "STORING_FAILED"},
    {22, 6, "TM_DUMP_FAILED"},
    {22, 7, "STORE_INIT_FAILED"},
    {22, 8, "STORE_INIT_EMPTY"},
    {22, 9, "STORE_CONTENT_CORRUPTED"},
    {22, 10, "STORE_INITIALIZE"},
    {22, 11, "INIT_DONE"},
    {22, 12, "DUMP_FINISHED"},
    {22, 13, "DELETION_FINISHED"},
    {22, 14, "DELETION_FAILED"},
    {22, 15, "AUTO_CATALOGS_SENDING_FAILED"},
    // subsystem 26
    {26, 0, "GET_DATA_FAILED"},
    {26, 1, "STORE_DATA_FAILED"},
    // subsystem 28
    {28, 0, "DEVICE_BUILDING_COMMAND_FAILED"},
    {28, 1, "DEVICE_SENDING_COMMAND_FAILED"},
    {28, 2, "DEVICE_REQUESTING_REPLY_FAILED"},
    {28, 3, "DEVICE_READING_REPLY_FAILED"},
    {28, 4, "DEVICE_INTERPRETING_REPLY_FAILED"},
    {28, 5, "DEVICE_MISSED_REPLY"},
    {28, 6, "DEVICE_UNKNOWN_REPLY"},
    {28, 7, "DEVICE_UNREQUESTED_REPLY"},
    {28, 8, "INVALID_DEVICE_COMMAND"},
    {28, 9, "MONITORING_LIMIT_EXCEEDED"},
    {28, 10, "MONITORING_AMBIGUOUS"},
    {28, 11, "DEVICE_WANTS_HARD_REBOOT"},
    // subsystem 42
    {42, 1, "FUSE_CURRENT_HIGH"},
    {42, 2, "FUSE_WENT_OFF"},
    {42, 4, "POWER_ABOVE_HIGH_LIMIT"},
    {42, 5, "POWER_BELOW_LOW_LIMIT"},
    // subsystem 43
    {43, 0, "SWITCH_WENT_OFF"},
    // subsystem 50
    {50, 0, "HEATER_ON"},
    {50, 1, "HEATER_OFF"},
    {50, 2, "HEATER_TIMEOUT"},
    {50, 3, "HEATER_STAYED_ON"},
    {50, 4, "HEATER_STAYED_OFF"},
    // subsystem 52
    {52, 0, "TEMP_SENSOR_HIGH"},
    {52, 1, "TEMP_SENSOR_LOW"},
    {52, 2, "TEMP_SENSOR_GRADIENT"},
    // subsystem 59
    {59, 1, "COMPONENT_TEMP_LOW"},
    {59, 2, "COMPONENT_TEMP_HIGH"},
    {59, 3, "COMPONENT_TEMP_OOL_LOW"},
    {59, 4, "COMPONENT_TEMP_OOL_HIGH"},
    {59, 5, "TEMP_NOT_IN_OP_RANGE"},
    // subsystem 71
    {71, 1, "FDIR_CHANGED_STATE"},
    {71, 2, "FDIR_STARTS_RECOVERY"},
    {71, 3, "FDIR_TURNS_OFF_DEVICE"},
    // subsystem 72
    {72, 1, "MONITOR_CHANGED_STATE"},
    {72, 2, "VALUE_BELOW_LOW_LIMIT"},
    {72, 3, "VALUE_ABOVE_HIGH_LIMIT"},
    {72, 4, "VALUE_OUT_OF_RANGE"},
    // subsystem 74
    {74, 0, "CHANGING_MODE"},
    {74, 1, "MODE_INFO"},
    {74, 2, "FALLBACK_FAILED"},
    {74, 3, "MODE_TRANSITION_FAILED"},
    {74, 4, "CANT_KEEP_MODE"},
    {74, 5, "OBJECT_IN_INVALID_MODE"},
    {74, 6, "FORCING_MODE"},
    {74, 7, "MODE_CMD_REJECTED"},
    // subsystem 75
    {75, 6, "HEALTH_INFO"},
    {75, 7, "CHILD_CHANGED_HEALTH"},
    {75, 8, "CHILD_PROBLEMS"},
    {75, 9, "OVERWRITING_HEALTH"},
    {75, 10, "TRYING_RECOVERY"},
    {75, 11, "RECOVERY_STEP"},
    {75, 12, "RECOVERY_DONE"},
    // subsystem 79
    {79, 0, "RF_AVAILABLE"},
    {79, 1, "RF_LOST"},
    {79, 2, "BIT_LOCK"},
    {79, 3, "BIT_LOCK_LOST"},
    {79, 5, "FRAME_PROCESSING_FAILED"},
    // subsystem 89
    {89, 0, "CLOCK_SET"},
    {89, 1, "CLOCK_SET_FAILURE"},
    // subsystem 91
    {91, 0, "TC_DELETION_FAILED"},
    // subsystem 97
    {97, 0, "TEST"},
    // subsystem 106
    {106, 0, "CHANGE_OF_SETUP_PARAMETER"},
    // subsystem 113
    {113, 0, "SWITCH_CMD_SENT"},
    {113, 1, "SWITCH_HAS_CHANGED"},
    {113, 2, "SWITCHING_Q7S_DENIED"},
    {113, 3, "FDIR_REACTION_IGNORED"},
    // subsystem 114
    {114, 0, "GPIO_PULL_HIGH_FAILED"},
    {114, 1, "GPIO_PULL_LOW_FAILED"},
    {114, 2, "HEATER_WENT_ON"},
    {114, 3, "HEATER_WENT_OFF"},
    {114, 4, "SWITCH_ALREADY_ON"},
    {114, 5, "SWITCH_ALREADY_OFF"},
    {114, 6, "MAIN_SWITCH_TIMEOUT"},
    {114, 7, "FAULTY_HEATER_WAS_ON"},
    // subsystem 115
    {115, 0, "MAIN_SWITCH_ON_TIMEOUT"},
    {115, 1, "MAIN_SWITCH_OFF_TIMEOUT"},
    {115, 2, "DEPLOYMENT_FAILED"},
    {115, 3, "DEPL_SA1_GPIO_SWTICH_ON_FAILED"},
    {115, 4, "DEPL_SA2_GPIO_SWTICH_ON_FAILED"},
    // subsystem 116
    {116, 1, "MEMORY_READ_RPT_CRC_FAILURE"},
    {116, 2, "ACK_FAILURE"},
    {116, 3, "EXE_FAILURE"},
    {116, 4, "MPSOC_HANDLER_CRC_FAILURE"},
    {116, 5, "MPSOC_HANDLER_SEQUENCE_COUNT_MISMATCH"},
    {116, 6, "MPSOC_SHUTDOWN_FAILED"},
    // subsystem 117
    {117, 1, "SELF_TEST_I2C_FAILURE"},
    {117, 2, "SELF_TEST_SPI_FAILURE"},
    {117, 3, "SELF_TEST_ADC_FAILURE"},
    {117, 4, "SELF_TEST_PWM_FAILURE"},
    {117, 5, "SELF_TEST_TC_FAILURE"},
    {117, 6, "SELF_TEST_MTM_RANGE_FAILURE"},
    {117, 7, "SELF_TEST_COIL_CURRENT_FAILURE"},
    {117, 8, "INVALID_ERROR_BYTE"},
    // subsystem 118
    {118, 1, "ERROR_STATE"},
    {118, 2, "RESET_OCCURED"},
    // subsystem 119
    {119, 1, "BOOTING_FIRMWARE_FAILED"},
    {119, 2, "BOOTING_BOOTLOADER_FAILED"},
    // subsystem 120
    {120, 1, "SUPV_MEMORY_READ_RPT_CRC_FAILURE"},
    {120, 2, "SUPV_ACK_FAILURE"},
    {120, 3, "SUPV_EXE_FAILURE"},
    {120, 4, "SUPV_CRC_FAILURE_EVENT"},
    {120, 5, "SUPV_MPSOC_SHUWDOWN_BUILD_FAILED"},
    // subsystem 121
    {121, 0, "SANITIZATION_FAILED"},
    {121, 1, "MOUNTED_SD_CARD"},
    // subsystem 123
    {123, 0, "SEND_MRAM_DUMP_FAILED"},
    {123, 1, "MRAM_DUMP_FAILED"},
    {123, 2, "MRAM_DUMP_FINISHED"},
    // subsystem 124
    {124, 1, "INVALID_TC_FRAME"},
    {124, 2, "INVALID_FAR"},
    {124, 3, "CARRIER_LOCK"},
    {124, 4, "BIT_LOCK_PDEC"},
    {124, 5, "LOST_CARRIER_LOCK_PDEC"},
    {124, 6, "LOST_BIT_LOCK_PDEC"},
    // subsystem 125
    {125, 0, "IMAGE_UPLOAD_FAILED"},
    {125, 1, "IMAGE_DOWNLOAD_FAILED"},
    {125, 2, "IMAGE_UPLOAD_SUCCESSFUL"},
    {125, 3, "IMAGE_DOWNLOAD_SUCCESSFUL"},
    {125, 4, "FLASH_WRITE_SUCCESSFUL"},
    {125, 5, "FLASH_READ_SUCCESSFUL"},
    {125, 6, "FLASH_READ_FAILED"},
    {125, 7, "FIRMWARE_UPDATE_SUCCESSFUL"},
    {125, 8, "FIRMWARE_UPDATE_FAILED"},
    {125, 9, "STR_HELPER_READING_REPLY_FAILED"},
    {125, 10, "STR_HELPER_COM_ERROR"},
    {125, 11, "STR_HELPER_NO_REPLY"},
    {125, 12, "STR_HELPER_DEC_ERROR"},
    {125, 13, "POSITION_MISMATCH"},
    {125, 14, "STR_HELPER_FILE_NOT_EXISTS"},
    {125, 15, "STR_HELPER_SENDING_PACKET_FAILED"},
    {125, 16, "STR_HELPER_REQUESTING_MSG_FAILED"},
    // subsystem 126
    {126, 0, "MPSOC_FLASH_WRITE_FAILED"},
    {126, 1, "MPSOC_FLASH_WRITE_SUCCESSFUL"},
    {126, 2, "MPSOC_SENDING_COMMAND_FAILED"},
    {126, 3, "MPSOC_HELPER_REQUESTING_REPLY_FAILED"},
    {126, 4, "MPSOC_HELPER_READING_REPLY_FAILED"},
    {126, 5, "MPSOC_MISSING_ACK"},
    {126, 6, "MPSOC_MISSING_EXE"},
    {126, 7, "MPSOC_ACK_FAILURE_REPORT"},
    {126, 8, "MPSOC_EXE_FAILURE_REPORT"},
    {126, 9, "MPSOC_ACK_INVALID_APID"},
    {126, 10, "MPSOC_EXE_INVALID_APID"},
    {126, 11, "MPSOC_HELPER_SEQ_CNT_MISMATCH"},
    {126, 12, "MPSOC_TM_SIZE_ERROR"},
    {126, 13, "MPSOC_TM_CRC_MISSMATCH"},
    // subsystem 127
    {127, 0, "TRANSITION_BACK_TO_OFF"},
    {127, 1, "NEG_V_OUT_OF_BOUNDS"},
    {127, 2, "U_DRO_OUT_OF_BOUNDS"},
    {127, 3, "I_DRO_OUT_OF_BOUNDS"},
    {127, 4, "U_X8_OUT_OF_BOUNDS"},
    {127, 5, "I_X8_OUT_OF_BOUNDS"},
    {127, 6, "U_TX_OUT_OF_BOUNDS"},
    {127, 7, "I_TX_OUT_OF_BOUNDS"},
    {127, 8, "U_MPA_OUT_OF_BOUNDS"},
    {127, 9, "I_MPA_OUT_OF_BOUNDS"},
    {127, 10, "U_HPA_OUT_OF_BOUNDS"},
    {127, 11, "I_HPA_OUT_OF_BOUNDS"},
    // subsystem 128
    {128, 0, "TRANSITION_OTHER_SIDE_FAILED"},
    {128, 1, "NOT_ENOUGH_DEVICES_DUAL_MODE"},
    {128, 2, "POWER_STATE_MACHINE_TIMEOUT"},
    {128, 3, "SIDE_SWITCH_TRANSITION_NOT_ALLOWED"},
    // subsystem 130
    {130, 0, "CHILDREN_LOST_MODE"},
    // subsystem 131
    {131, 0, "GPS_FIX_CHANGE"},
    // subsystem 132
    {132, 0, "P60_BOOT_COUNT"},
    {132, 1, "BATT_MODE"},
    {132, 2, "BATT_MODE_CHANGED"},
    // subsystem 136
    {136, 0, "SUPV_UPDATE_FAILED"},
    {136, 1, "SUPV_UPDATE_SUCCESSFUL"},
    {136, 2, "SUPV_CONTINUE_UPDATE_FAILED"},
    {136, 3, "SUPV_CONTINUE_UPDATE_SUCCESSFUL"},
    {136, 4, "TERMINATED_UPDATE_PROCEDURE"},
    {136, 5, "SUPV_EVENT_BUFFER_REQUEST_SUCCESSFUL"},
    {136, 6, "SUPV_EVENT_BUFFER_REQUEST_FAILED"},
    {136, 7, "SUPV_EVENT_BUFFER_REQUEST_TERMINATED"},
    {136, 8, "SUPV_MEM_CHECK_OK"},
    {136, 9, "SUPV_MEM_CHECK_FAIL"},
    {136, 16, "SUPV_SENDING_COMMAND_FAILED"},
    {136, 17, "SUPV_HELPER_REQUESTING_REPLY_FAILED"},
    {136, 18, "SUPV_HELPER_READING_REPLY_FAILED"},
    {136, 19, "SUPV_MISSING_ACK"},
    {136, 20, "SUPV_MISSING_EXE"},
    {136, 21, "SUPV_ACK_FAILURE_REPORT"},
    {136, 22, "SUPV_EXE_FAILURE_REPORT"},
    {136, 23, "SUPV_ACK_INVALID_APID"},
    {136, 24, "SUPV_EXE_INVALID_APID"},
    {136, 25, "ACK_RECEPTION_FAILURE"},
    {136, 26, "EXE_RECEPTION_FAILURE"},
    {136, 27, "WRITE_MEMORY_FAILED"},
    {136, 28, "SUPV_REPLY_SIZE_MISSMATCH"},
    {136, 29, "SUPV_REPLY_CRC_MISSMATCH"},
    {136, 30, "SUPV_UPDATE_PROGRESS"},
    // subsystem 137
    {137, 0, "ALLOC_FAILURE"},
    {137, 1, "REBOOT_SW"},
    {137, 2, "REBOOT_MECHANISM_TRIGGERED"},
    {137, 3, "REBOOT_HW"},
    {137, 4, "REBOOT_FILE_NOT_STORED"},
    {137, 5, "SD_CARD_FAILED_OVER"},
};

}  // namespace

// Looks up each expected id once. EXPECT instead of ASSERT lets the loop go on after a mismatch,
// so one run lists all the wrong names.
TEST(ObjectNames, EveryDocumentedIdHasItsName) {
  // A set drops repeats: two rows with the same id would both pass the name check but leave the
  // set one short.
  std::set<uint32_t> ids;
  for (const auto& e : EXPECTED_OBJECTS) {
    // A failure prints the id in hex, the way the table spells it; in decimal 0x44120006 would
    // read 1142030342.
    EXPECT_STREQ(objectIdName(e.id), e.name) << std::hex << e.id;
    ids.insert(e.id);
  }
  // 132 named ids plus NO_OBJECT, all distinct.
  EXPECT_EQ(ids.size(), 133u);
}

// Keeps three kinds of answer apart: the name of a row, NO_OBJECT for the id with all bits set,
// and UNKNOWN_OBJECT for an id without a row. The last is text too, not a null pointer.
TEST(ObjectNames, SpecialAndUnknownIds) {
  EXPECT_STREQ(objectIdName(0xFFFFFFFF), "NO_OBJECT");
  // The two range markers are rows like the others. Lying between them gives an id no name:
  // 0x53FFFFFE is one below the end marker and must be unknown.
  EXPECT_STREQ(objectIdName(0x53000000), "VOLN_OBJECTS_START");
  EXPECT_STREQ(objectIdName(0x53FFFFFF), "VOLN_OBJECTS_END");
  EXPECT_STREQ(objectIdName(0x44420023), "RTD_7_IC10_VOMA");
  // The lowest id of the table and the one row whose upper 16 bits are zero, so leading zeros must
  // not get in the way.
  EXPECT_STREQ(objectIdName(0x00005060), "P60DOCK_TEST_TASK");
  // Neighbours of real ids, the ends of the value range and ids inside the framework range.
  const uint32_t unknown[] = {0x0,        0x1,        0x00005061, 0x43000001, 0x44120005,
                              0x53000004, 0x53030001, 0x53FFFFFE, 0x73500001, 0xFFFFFFFE,
                              0x80000000, 0x44200A1,  0x442000a0};
  // These miss only if the lookup compares exactly. 0x53000004 falls in the hole between services
  // 3 and 5, 0x53030001 is one past EVENT_MANAGER, and 0x44200A1 has seven digits, so it is
  // 0x044200A1 and not the PCDU_HANDLER id 0x442000A1. A search by range or by nearest id would
  // hand out a name here.
  for (uint32_t id : unknown) {
    EXPECT_STREQ(objectIdName(id), "UNKNOWN_OBJECT") << std::hex << id;
  }
}

// Covers the bare ids, with nothing set above bit 15; the test after it adds the upper bits to the
// same rows.
TEST(EventNames, EveryDocumentedEventHasItsName) {
  std::set<int> ids;
  for (const auto& e : EXPECTED_EVENTS) {
    // The join is decimal, not a shift: {22, 0} gives 2200 and {136, 30} gives 13630.
    const int id = e.subsystem * 100 + e.number;
    EXPECT_STREQ(eventIdName(id), e.name) << id;
    ids.insert(id);
  }
  // 214 rows with 214 different ids. A new row has to raise this number, and a copied row whose
  // number was left as it was makes the set come out short.
  EXPECT_EQ(ids.size(), 214u);
}

// An event value keeps its id in the low 16 bits, the severity in the byte above and the kind in
// the top byte, so the lookup has to drop the upper half before it searches. Row {131, 0} with
// severity 1 is 13100 + 65536 = 78636 and must still be GPS_FIX_CHANGE; searching for the whole
// value would find nothing.
TEST(EventNames, SeverityAndKindBitsAreIgnored) {
  for (const auto& e : EXPECTED_EVENTS) {
    // No row goes above 13705, so the id ends below bit 16 and the bits set further down leave it
    // intact.
    const int32_t id = e.subsystem * 100 + e.number;
    // 0xFF sets bits 16 to 23 all at once, so a mask that clears only the few bits needed for 1 to
    // 4 would fail here.
    for (int32_t severity : {1, 2, 3, 4, 0xFF}) {
      EXPECT_STREQ(eventIdName(id | (severity << 16)), e.name) << id;
    }
    // A kind in the top byte makes the value negative; it still names the same event.
    EXPECT_STREQ(eventIdName(static_cast<int32_t>(0xFF000000u | static_cast<uint32_t>(id))),
                 e.name);
  }
}

// Takes ids written out as plain numbers, so these checks do not depend on how the other tests
// join subsystem and number.
TEST(EventNames, DocumentedExamplesAndUnknownIds) {
  EXPECT_STREQ(eventIdName(2600), "GET_DATA_FAILED");
  // 0x20A28 is 2 << 16 plus 0x0A28, and 0x0A28 is 2600: the event of the check before, now with
  // severity 2.
  EXPECT_STREQ(eventIdName(0x20A28), "GET_DATA_FAILED");
  // Subsystem 26 has the numbers 0 and 1, so 2602 is the first id past its end.
  EXPECT_STREQ(eventIdName(2602), "UNKNOWN_EVENT");
  EXPECT_STREQ(eventIdName(13703), "REBOOT_HW");
  // Number 0 is a real event where the subsystem has a row for it, as 79 does. Subsystem 42 starts
  // at 1, so 4200 is among the unknown ids below.
  EXPECT_STREQ(eventIdName(7900), "RF_AVAILABLE");
  // Gaps inside subsystems, numbers past the last one, the magnetometer events that have no
  // entry, and the ends of the 16-bit range.
  const int32_t unknown[] = {0,     1,     4200,  4203,  7904,  13610,   13611,
                             13615, 13706, 10700, 10701, 65535, 0x10000, -1};
  // 4203 and 7904 are holes between named numbers, 13610 to 13615 lie between the two blocks of
  // subsystem 136, and 13706 follows the last row of 137. The low 16 bits of 0x10000 are 0 and
  // those of -1 are 65535, so these two must miss just as 0 and 65535 do.
  for (int32_t id : unknown) {
    EXPECT_STREQ(eventIdName(id), "UNKNOWN_EVENT") << id;
  }
}

// The attitude events the table keeps, and the sun sensor assembly's, which it has no row for.
TEST(EventNames, AttitudeEventsKeptAndSunSensorAssemblyUnnamed) {
  // Spells out the joined ids: 11801 is row {118, 1} and 12803 is row {128, 3} of the expected
  // table. Removing one of these rows from the lookup breaks this test as well as the walk over
  // the whole table.
  const std::pair<int32_t, const char*> kept[] = {
      {11801, "ERROR_STATE"},
      {11802, "RESET_OCCURED"},
      {12800, "TRANSITION_OTHER_SIDE_FAILED"},
      {12801, "NOT_ENOUGH_DEVICES_DUAL_MODE"},
      {12802, "POWER_STATE_MACHINE_TIMEOUT"},
      {12803, "SIDE_SWITCH_TRANSITION_NOT_ALLOWED"}};
  for (const auto& [id, name] : kept) {
    EXPECT_STREQ(eventIdName(id), name) << id;
  }
  // Subsystem 129 comes right after 128, where the numbers 0, 2 and 3 do have names: 12802 is
  // POWER_STATE_MACHINE_TIMEOUT, but 12902 must not borrow it.
  for (int32_t id : {12900, 12902, 12903}) {
    EXPECT_STREQ(eventIdName(id), "UNKNOWN_EVENT") << id;
  }
}

// Asks for the same ids before and after installing, so the change of answer shows that the names
// come from the installed lookups.
TEST(NameTables, InstalledTablesNameTheEventManagersPrintout) {
  // Null for both lookups sets a known start, whatever an earlier test in the same process
  // installed. Without this call the two unknown answers below would depend on the order of the
  // tests.
  eventnames::install(nullptr, nullptr);
  EXPECT_STREQ(eventnames::objectName(0x53030000), "UNKNOWN_OBJECT");
  // With no object lookup installed this name cannot come from a table, so eventnames has to
  // supply it by itself.
  EXPECT_STREQ(eventnames::objectName(0xFFFFFFFF), "NO_OBJECT");
  // 13100 has a row in the event table, so only the missing lookup can make it unknown at this
  // point.
  EXPECT_STREQ(eventnames::eventName(13100), "UNKNOWN_EVENT");
  // Changes the answers for the calls that follow, and stays in force after the test, since no
  // later line here takes the tables out again.
  installNameTables();
  EXPECT_STREQ(eventnames::objectName(0x53030000), "EVENT_MANAGER");
  EXPECT_STREQ(eventnames::objectName(0xFFFFFFFF), "NO_OBJECT");
  // An id without a row reads the same with the tables in place as with none installed.
  EXPECT_STREQ(eventnames::objectName(0x12345678), "UNKNOWN_OBJECT");
  EXPECT_STREQ(eventnames::eventName(13100), "GPS_FIX_CHANGE");
  // 0x43333 is severity 4 over 0x3333, which is 13107. Subsystem 131 has a row for number 0 and
  // none for 7, so the id stays unnamed once the severity is dropped.
  EXPECT_STREQ(eventnames::eventName(0x43333), "UNKNOWN_EVENT");
}
