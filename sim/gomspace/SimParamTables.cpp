/*
 * Describes the parameter tables of the simulated devices: each entry gives a name, a byte
 * address, a kind and an element count. An accessor per table joins the entries with the size of
 * the byte image they describe. The simulator builds its images, replies and address checks from
 * these, and DeviceLayout repeats some of the addresses as plain numbers, so an address moved here
 * has to be moved there too.
 */
#include "sim/gomspace/SimParamTables.h"

namespace sim::gomspace {

namespace {

using K = Kind;

// Elements follow each other without padding, so v_out covers 18 to 35. Bytes that no entry
// covers, such as 45 and 55, exist in the image but are never sent in a table reply.
constexpr Param PDU_HK[] = {
    {"c_out", 0, K::I16, 9},          {"v_out", 18, K::U16, 9},
    {"vcc", 36, K::U16, 1},           {"vbat", 38, K::U16, 1},
    {"temp", 40, K::I16, 1},          {"conv_en", 42, K::U8, 3},
    {"out_en", 46, K::U8, 9},         {"bootcause", 56, K::U32, 1},
    {"bootcnt", 60, K::U32, 1},       {"uptime", 64, K::U32, 1},
    {"resetcause", 68, K::U16, 1},    {"batt_mode", 70, K::U8, 1},
    {"latchup", 72, K::U16, 9},       {"device_type", 90, K::U8, 8},
    {"device_status", 98, K::U8, 8},  {"wdt_cnt_gnd", 108, K::U32, 1},
    {"wdt_cnt_i2c", 112, K::U32, 1},  {"wdt_cnt_can", 116, K::U32, 1},
    {"wdt_cnt_csp", 120, K::U32, 2},  {"wdt_gnd_left", 128, K::U32, 1},
    {"wdt_i2c_left", 132, K::U32, 1}, {"wdt_can_left", 136, K::U32, 1},
    {"wdt_csp_left", 140, K::U8, 2},
};

// out_en (72) and init_out_norm (118) drive the simulated outputs: the first is the live state,
// the second is copied over it at a reboot. Both need one byte per channel, nine here.
constexpr Param PDU_CONFIG[] = {
    {"out_name", 0, K::TEXT8, 9},     {"out_en", 72, K::U8, 9},
    {"out_on_cnt", 82, K::U16, 9},    {"out_off_cnt", 100, K::U16, 9},
    {"init_out_norm", 118, K::U8, 9}, {"init_out_safe", 128, K::U8, 9},
    {"init_on_dly", 138, K::U16, 9},  {"init_off_dly", 156, K::U16, 9},
    {"safe_off_dly", 174, K::U8, 9},  {"cur_lu_lim", 184, K::U16, 9},
    {"cur_lim", 202, K::U16, 9},      {"cur_ema", 220, K::U16, 9},
    {"out_link", 238, K::U8, 9},      {"out_conv", 248, K::U8, 9},
    {"out_voltage", 258, K::U16, 9},  {"conv_en", 276, K::U8, 3},
    {"cur_ema_gain", 280, K::F32, 1}, {"batt_hwmax", 284, K::U16, 1},
    {"batt_max", 286, K::U16, 1},     {"batt_norm", 288, K::U16, 1},
    {"batt_safe", 290, K::U16, 1},    {"batt_crit", 292, K::U16, 1},
    {"wdt_i2c_rst", 294, K::U8, 1},   {"wdt_can_rst", 295, K::U8, 1},
    {"wdt_i2c", 296, K::U32, 1},      {"wdt_can", 300, K::U32, 1},
    {"wdt_csp", 304, K::U32, 2},      {"wdt_csp_ping", 312, K::U8, 2},
    {"wdt_csp_chan", 314, K::U8, 2},  {"wdt_csp_addr", 316, K::U8, 2},
};

// There are no output enables in this table, which fits a layout with 0 outputs. The simulator
// itself changes only bootcnt, uptime, wdt_cnt_gnd and wdt_gnd_left.
constexpr Param ACU_HK[] = {
    {"c_in", 0, K::I16, 6},          {"v_in", 12, K::U16, 6},
    {"vbat", 24, K::U16, 1},         {"vcc", 26, K::U16, 1},
    {"temp", 28, K::I16, 3},         {"mppt_mode", 34, K::U8, 1},
    {"vboost", 36, K::U16, 6},       {"power", 48, K::U16, 6},
    {"dac_en", 60, K::U8, 3},        {"dac_val", 64, K::U16, 6},
    {"bootcause", 80, K::U32, 1},    {"bootcnt", 84, K::U32, 1},
    {"uptime", 88, K::U32, 1},       {"resetcause", 92, K::U16, 1},
    {"mppt_time", 94, K::U16, 1},    {"mppt_period", 96, K::U16, 1},
    {"device_type", 100, K::U8, 8},  {"device_status", 108, K::U8, 8},
    {"wdt_cnt_gnd", 116, K::U32, 1}, {"wdt_gnd_left", 120, K::U32, 1},
};

// The smallest table: 13 elements with 25 value bytes. With two address bytes for each element the
// payload is 51 bytes. Bytes 14 and 15 are a gap, as vboost ends at 13.
constexpr Param ACU_CONFIG[] = {
    {"mppt_mode", 0, K::U8, 1},     {"mppt_d_mode", 1, K::U8, 1},   {"vboost", 2, K::U16, 6},
    {"vbat_max_hi", 16, K::U16, 1}, {"vbat_max_lo", 18, K::U16, 1}, {"mppt_period", 20, K::U32, 1},
    {"max_dv", 24, K::U16, 1},      {"ov_mode", 26, K::U8, 1},
};

// Thirteen channels move everything after c_out compared with the PDU: v_out starts at 13 * 2 = 26
// and out_en at 52. The simulator derives these three from the config enables, so other values
// written there last only until the next refresh.
constexpr Param P60_HK[] = {
    {"c_out", 0, K::I16, 13},         {"v_out", 26, K::U16, 13},
    {"out_en", 52, K::U8, 13},        {"temp", 68, K::I16, 2},
    {"bootcause", 72, K::U32, 1},     {"bootcnt", 76, K::U32, 1},
    {"uptime", 80, K::U32, 1},        {"resetcause", 84, K::U16, 1},
    {"batt_mode", 86, K::U8, 1},      {"heater_on", 87, K::U8, 1},
    {"conv_5v_en", 88, K::U8, 1},     {"latchup", 90, K::U16, 13},
    {"vbat_v", 116, K::U16, 1},       {"vcc_c", 118, K::I16, 1},
    {"batt_c", 120, K::I16, 1},       {"batt_v", 122, K::U16, 1},
    {"batt_temp", 124, K::I16, 2},    {"device_type", 128, K::U8, 8},
    {"device_status", 136, K::U8, 8}, {"dearm_status", 144, K::U8, 1},
    {"wdt_cnt_gnd", 148, K::U32, 1},  {"wdt_cnt_i2c", 152, K::U32, 1},
    {"wdt_cnt_can", 156, K::U32, 1},  {"wdt_cnt_csp", 160, K::U32, 2},
    {"wdt_gnd_left", 168, K::U32, 1}, {"wdt_i2c_left", 172, K::U32, 1},
    {"wdt_can_left", 176, K::U32, 1}, {"wdt_csp_left", 180, K::U8, 2},
    {"batt_chrg", 182, K::I16, 1},    {"batt_dischrg", 184, K::I16, 1},
    {"ant6_depl", 186, K::I8, 1},     {"ar6_depl", 187, K::I8, 1},
};

// Entries need not be in address order: vcc_vbat_link at 336 stands before vcc_link at 332, and
// the simulator sorts the elements before it replies. They must not overlap, though, as two
// elements would then share bytes of the image.
constexpr Param P60_CONFIG[] = {
    {"out_name", 0, K::TEXT8, 13},     {"out_en", 104, K::U8, 13},
    {"out_on_cnt", 118, K::U16, 13},   {"out_off_cnt", 144, K::U16, 13},
    {"init_out_norm", 170, K::U8, 13}, {"init_out_safe", 183, K::U8, 13},
    {"init_on_dly", 196, K::U16, 13},  {"init_off_dly", 222, K::U16, 13},
    {"cur_lu_lim", 248, K::U16, 13},   {"cur_lim", 274, K::U16, 13},
    {"cur_ema", 300, K::U16, 13},      {"cur_ema_gain", 328, K::F32, 1},
    {"vcc_vbat_link", 336, K::U8, 4},  {"vcc_link", 332, K::U8, 4},
    {"batt_pack", 340, K::U8, 1},      {"batt_hwmax", 342, K::U16, 1},
    {"batt_max", 344, K::U16, 1},      {"batt_norm", 346, K::U16, 1},
    {"batt_safe", 348, K::U16, 1},     {"batt_crit", 350, K::U16, 1},
    {"bp_heat_mode", 352, K::U8, 1},   {"bp_heat_low", 354, K::I16, 1},
    {"bp_heat_high", 356, K::I16, 1},  {"wdt_i2c_rst", 358, K::U8, 1},
    {"wdt_can_rst", 359, K::U8, 1},    {"wdt_i2c", 360, K::U32, 1},
    {"wdt_can", 364, K::U32, 1},       {"wdt_csp", 368, K::U32, 2},
    {"wdt_csp_ping", 376, K::U8, 2},   {"wdt_csp_chan", 378, K::U8, 2},
    {"wdt_csp_addr", 380, K::U8, 2},   {"p60acu_chan", 382, K::U8, 2},
    {"p60acu_addr", 384, K::U8, 2},    {"p60pdu_chan", 386, K::U8, 4},
    {"p60pdu_addr", 390, K::U8, 4},    {"conv_5v_en", 394, K::U8, 1},
    {"ant6_addr", 400, K::U8, 2},      {"ar6_addr", 404, K::U8, 4},
    {"depl_delay", 408, K::U32, 1},
};

// Taking the array by reference lets the compiler count the entries, so a new row needs no count
// to be updated. Only a pointer to the rows is kept, which works because the arrays are static.
template <size_t N>
constexpr Table tableOf(const Param (&params)[N], size_t imageSize) {
  return Table{params, N, imageSize};
}

}  // namespace

// The image size is given by hand and must reach at least the end of the last element, because the
// simulator copies elements without a further check. Here the last one ends at 142 and the image
// has two more bytes.
const Table& pduHk() {
  static constexpr Table table = tableOf(PDU_HK, 144);
  return table;
}
// The last element is the second wdt_csp_addr at 317, so the image ends right after it at 318.
// This size is also the limit for a set request.
const Table& pduConfig() {
  static constexpr Table table = tableOf(PDU_CONFIG, 318);
  return table;
}
const Table& acuHk() {
  static constexpr Table table = tableOf(ACU_HK, 124);
  return table;
}
// An odd size is fine: ov_mode is a single byte at 26, and values are read byte by byte.
const Table& acuConfig() {
  static constexpr Table table = tableOf(ACU_CONFIG, 27);
  return table;
}
// The table is a static, so its address stays valid for the layouts that keep a pointer to it.
const Table& p60Hk() {
  static constexpr Table table = tableOf(P60_HK, 188);
  return table;
}
// depl_delay takes 408 to 411 and sets the size. An entry added after it needs a larger number
// here.
const Table& p60Config() {
  static constexpr Table table = tableOf(P60_CONFIG, 412);
  return table;
}

}  // namespace sim::gomspace
