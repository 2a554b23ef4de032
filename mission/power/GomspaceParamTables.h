/*
 * Lays out at compile time the memory image of each GomSpace table, one row per parameter with its
 * address, type, element size and count. Rows are built with row and nm, which derive the size and
 * pad the name. The client in GomspaceRemoteParam.cpp points a ParamTableInstance at the
 * housekeeping rows, looks up received addresses in them and sums them to know how long a full
 * reply is. The assertions at the end tie rows, image sizes and reply sizes together, so a wrong
 * count or type that changes a sum stops the build.
 */
#pragma once

#include <array>
#include <cstddef>

#include "mission/power/GomspaceRemoteParam.h"

// The six tables the system reads from the GomSpace power devices: housekeeping (table 4) and
// configuration (table 1) of the PDUs, the ACU and the P60 dock. Singles have count 0.
namespace gsparams {

using namespace rparam;

// The size sets the step between array elements, the bytes taken from the wire per element and the
// reply length, so it must match what the device sends. Nine TYPE_UINT16 elements span 18 bytes.
constexpr uint8_t sizeOf(uint8_t type) {
  switch (type) {
    case TYPE_UINT8:
    case TYPE_INT8:
      return 1;
    case TYPE_UINT16:
    case TYPE_INT16:
      return 2;
    case TYPE_UINT32:
    case TYPE_INT32:
    case TYPE_FLOAT:
      return 4;
    case TYPE_STRING:
      return 8;  // the devices' output names
    default:
      return 8;
  }
}

// Rows take names padded to 14 characters by this helper.
template <size_t N>
constexpr std::array<char, 14> nm(const char (&text)[N]) {
  // N counts the closing zero of the literal: "c_out" has N = 6, so 5 characters are copied and 9
  // zero bytes follow. At N = 14 one zero is still left, so the name stays terminated.
  static_assert(N <= 14, "parameter names have at most 13 characters");
  std::array<char, 14> out{};
  for (size_t i = 0; i + 1 < N; i++) out[i] = text[i];
  return out;
}

constexpr ParamTableRow row(uint16_t address, std::array<char, 14> name, uint8_t type,
                            uint8_t count, uint8_t flags = 0) {
  // A count of 1 is stored as 0, so code that walks the rows has to read 0 as one element, as
  // elementsOf does. For example, row(36, nm("vcc"), U16, 1) gives size 2 and count 0, while a
  // count of 9 is kept.
  ParamTableRow r{address, type, sizeOf(type), static_cast<uint8_t>(count == 1 ? 0 : count),
                  flags,   {}};
  for (size_t i = 0; i < 14; i++) r.name[i] = name[i];
  return r;
}

constexpr uint8_t U8 = TYPE_UINT8, U16 = TYPE_UINT16, U32 = TYPE_UINT32, I8 = TYPE_INT8,
                  I16 = TYPE_INT16, F32 = TYPE_FLOAT, STR = TYPE_STRING;

// There are holes between some rows: conv_en covers 42 to 44 and out_en starts at 46, so an item
// for address 45 matches no row and ends the read with UNKNOWN_ADDRESS.
inline constexpr std::array<ParamTableRow, 23> PDU_HK = {{
    row(0, nm("c_out"), I16, 9),
    row(18, nm("v_out"), U16, 9),
    row(36, nm("vcc"), U16, 1),
    row(38, nm("vbat"), U16, 1),
    row(40, nm("temp"), I16, 1),
    row(42, nm("conv_en"), U8, 3),
    row(46, nm("out_en"), U8, 9),
    row(56, nm("bootcause"), U32, 1, 2),
    row(60, nm("bootcnt"), U32, 1, 1),
    row(64, nm("uptime"), U32, 1, 2),
    row(68, nm("resetcause"), U16, 1, 1),
    row(70, nm("batt_mode"), U8, 1),
    row(72, nm("latchup"), U16, 9, 1),
    row(90, nm("device_type"), U8, 8),
    row(98, nm("device_status"), U8, 8),
    row(108, nm("wdt_cnt_gnd"), U32, 1, 1),
    row(112, nm("wdt_cnt_i2c"), U32, 1, 1),
    row(116, nm("wdt_cnt_can"), U32, 1, 1),
    row(120, nm("wdt_cnt_csp"), U32, 2, 1),
    row(128, nm("wdt_gnd_left"), U32, 1),
    row(132, nm("wdt_i2c_left"), U32, 1),
    row(136, nm("wdt_can_left"), U32, 1),
    row(140, nm("wdt_csp_left"), U8, 2),
}};

// Addresses count within one table: out_en is at 72 here and at 46 in PDU_HK. Each of the nine
// out_name strings takes 8 bytes, so the next row starts at 9 * 8 = 72.
inline constexpr std::array<ParamTableRow, 30> PDU_CONFIG = {{
    row(0, nm("out_name"), STR, 9),       row(72, nm("out_en"), U8, 9),
    row(82, nm("out_on_cnt"), U16, 9),    row(100, nm("out_off_cnt"), U16, 9),
    row(118, nm("init_out_norm"), U8, 9), row(128, nm("init_out_safe"), U8, 9),
    row(138, nm("init_on_dly"), U16, 9),  row(156, nm("init_off_dly"), U16, 9),
    row(174, nm("safe_off_dly"), U8, 9),  row(184, nm("cur_lu_lim"), U16, 9),
    row(202, nm("cur_lim"), U16, 9),      row(220, nm("cur_ema"), U16, 9),
    row(238, nm("out_link"), U8, 9),      row(248, nm("out_conv"), U8, 9),
    row(258, nm("out_voltage"), U16, 9),  row(276, nm("conv_en"), U8, 3),
    row(280, nm("cur_ema_gain"), F32, 1), row(284, nm("batt_hwmax"), U16, 1),
    row(286, nm("batt_max"), U16, 1),     row(288, nm("batt_norm"), U16, 1),
    row(290, nm("batt_safe"), U16, 1),    row(292, nm("batt_crit"), U16, 1),
    row(294, nm("wdt_i2c_rst"), U8, 1),   row(295, nm("wdt_can_rst"), U8, 1),
    row(296, nm("wdt_i2c"), U32, 1),      row(300, nm("wdt_can"), U32, 1),
    row(304, nm("wdt_csp"), U32, 2),      row(312, nm("wdt_csp_ping"), U8, 2),
    row(314, nm("wdt_csp_chan"), U8, 2),  row(316, nm("wdt_csp_addr"), U8, 2),
}};

// An element's address is the row's address plus index times size: element 2 of power is at 48 + 2
// * 2 = 52.
inline constexpr std::array<ParamTableRow, 20> ACU_HK = {{
    row(0, nm("c_in"), I16, 6),
    row(12, nm("v_in"), U16, 6),
    row(24, nm("vbat"), U16, 1),
    row(26, nm("vcc"), U16, 1),
    row(28, nm("temp"), I16, 3),
    row(34, nm("mppt_mode"), U8, 1),
    row(36, nm("vboost"), U16, 6),
    row(48, nm("power"), U16, 6),
    row(60, nm("dac_en"), U8, 3),
    row(64, nm("dac_val"), U16, 6),
    row(80, nm("bootcause"), U32, 1, 2),
    row(84, nm("bootcnt"), U32, 1, 1),
    row(88, nm("uptime"), U32, 1, 2),
    row(92, nm("resetcause"), U16, 1, 1),
    row(94, nm("mppt_time"), U16, 1),
    row(96, nm("mppt_period"), U16, 1),
    row(100, nm("device_type"), U8, 8),
    row(108, nm("device_status"), U8, 8),
    row(116, nm("wdt_cnt_gnd"), U32, 1, 1),
    row(120, nm("wdt_gnd_left"), U32, 1),
}};

// mppt_period is a U32 at 20 here but a U16 at 96 in ACU_HK, so take the width from the table
// being read, not from the name.
inline constexpr std::array<ParamTableRow, 8> ACU_CONFIG = {{
    row(0, nm("mppt_mode"), U8, 1),
    row(1, nm("mppt_d_mode"), U8, 1),
    row(2, nm("vboost"), U16, 6),
    row(16, nm("vbat_max_hi"), U16, 1),
    row(18, nm("vbat_max_lo"), U16, 1),
    row(20, nm("mppt_period"), U32, 1),
    row(24, nm("max_dv"), U16, 1),
    row(26, nm("ov_mode"), U8, 1),
}};

inline constexpr std::array<ParamTableRow, 32> P60_HK = {{
    row(0, nm("c_out"), I16, 13),           row(26, nm("v_out"), U16, 13),
    row(52, nm("out_en"), U8, 13),          row(68, nm("temp"), I16, 2),
    row(72, nm("bootcause"), U32, 1, 2),    row(76, nm("bootcnt"), U32, 1, 1),
    row(80, nm("uptime"), U32, 1, 2),       row(84, nm("resetcause"), U16, 1, 1),
    row(86, nm("batt_mode"), U8, 1),        row(87, nm("heater_on"), U8, 1),
    row(88, nm("conv_5v_en"), U8, 1),       row(90, nm("latchup"), U16, 13, 1),
    row(116, nm("vbat_v"), U16, 1),         row(118, nm("vcc_c"), I16, 1),
    row(120, nm("batt_c"), I16, 1),         row(122, nm("batt_v"), U16, 1),
    row(124, nm("batt_temp"), I16, 2),      row(128, nm("device_type"), U8, 8),
    row(136, nm("device_status"), U8, 8),   row(144, nm("dearm_status"), U8, 1),
    row(148, nm("wdt_cnt_gnd"), U32, 1, 1), row(152, nm("wdt_cnt_i2c"), U32, 1, 1),
    row(156, nm("wdt_cnt_can"), U32, 1, 1), row(160, nm("wdt_cnt_csp"), U32, 2, 1),
    row(168, nm("wdt_gnd_left"), U32, 1),   row(172, nm("wdt_i2c_left"), U32, 1),
    row(176, nm("wdt_can_left"), U32, 1),   row(180, nm("wdt_csp_left"), U8, 2),
    row(182, nm("batt_chrg"), I16, 1),      row(184, nm("batt_dischrg"), I16, 1),
    row(186, nm("ant6_depl"), I8, 1),       row(187, nm("ar6_depl"), I8, 1),
}};

// Stored order: vcc_vbat_link (336) comes before vcc_link (332).
inline constexpr std::array<ParamTableRow, 39> P60_CONFIG = {{
    row(0, nm("out_name"), STR, 13),       row(104, nm("out_en"), U8, 13),
    row(118, nm("out_on_cnt"), U16, 13),   row(144, nm("out_off_cnt"), U16, 13),
    row(170, nm("init_out_norm"), U8, 13), row(183, nm("init_out_safe"), U8, 13),
    row(196, nm("init_on_dly"), U16, 13),  row(222, nm("init_off_dly"), U16, 13),
    row(248, nm("cur_lu_lim"), U16, 13),   row(274, nm("cur_lim"), U16, 13),
    row(300, nm("cur_ema"), U16, 13),      row(328, nm("cur_ema_gain"), F32, 1),
    row(336, nm("vcc_vbat_link"), U8, 4),  row(332, nm("vcc_link"), U8, 4),
    row(340, nm("batt_pack"), U8, 1),      row(342, nm("batt_hwmax"), U16, 1),
    row(344, nm("batt_max"), U16, 1),      row(346, nm("batt_norm"), U16, 1),
    row(348, nm("batt_safe"), U16, 1),     row(350, nm("batt_crit"), U16, 1),
    row(352, nm("bp_heat_mode"), U8, 1),   row(354, nm("bp_heat_low"), I16, 1),
    row(356, nm("bp_heat_high"), I16, 1),  row(358, nm("wdt_i2c_rst"), U8, 1),
    row(359, nm("wdt_can_rst"), U8, 1),    row(360, nm("wdt_i2c"), U32, 1),
    row(364, nm("wdt_can"), U32, 1),       row(368, nm("wdt_csp"), U32, 2),
    row(376, nm("wdt_csp_ping"), U8, 2),   row(378, nm("wdt_csp_chan"), U8, 2),
    row(380, nm("wdt_csp_addr"), U8, 2),   row(382, nm("p60acu_chan"), U8, 2),
    row(384, nm("p60acu_addr"), U8, 2),    row(386, nm("p60pdu_chan"), U8, 4),
    row(390, nm("p60pdu_addr"), U8, 4),    row(394, nm("conv_5v_en"), U8, 1),
    row(400, nm("ant6_addr"), U8, 2),      row(404, nm("ar6_addr"), U8, 4),
    row(408, nm("depl_delay"), U32, 1),
}};

// These are image lengths: describe copies the housekeeping ones into memorySize, and the memory a
// caller supplies must be at least that long, since its real length is not checked.
constexpr size_t PDU_HK_SIZE = 144, PDU_CONFIG_SIZE = 318;
constexpr size_t ACU_HK_SIZE = 124, ACU_CONFIG_SIZE = 27;
constexpr size_t P60_HK_SIZE = 188, P60_CONFIG_SIZE = 412;

// Sum of 2 + size over every element, and the end of the last byte any element covers.
template <size_t N>
constexpr size_t expectedBytes(const std::array<ParamTableRow, N>& rows) {
  // Every element travels with its own 2-byte address, so nine U16 cost 9 * (2 + 2) = 36 bytes and
  // a single U8 costs 3. expectedReplyBytes does the same sum at run time.
  size_t total = 0;
  for (const auto& r : rows) total += (r.count == 0 ? 1U : r.count) * (2U + r.size);
  return total;
}
template <size_t N>
constexpr size_t imageEnd(const std::array<ParamTableRow, N>& rows) {
  // The maximum is taken over all rows, not from the last one, because rows need not be sorted by
  // address.
  size_t end = 0;
  for (const auto& r : rows) {
    const size_t e = r.address + (r.count == 0 ? 1U : r.count) * r.size;
    end = e > end ? e : end;
  }
  return end;
}

// The reply length must match exactly, while the image only has to fit: the PDU rows end at 140 +
// 2 = 142 in an image of 144 bytes. A change to a row usually needs a new number here.
static_assert(expectedBytes(PDU_HK) == 283 && imageEnd(PDU_HK) <= PDU_HK_SIZE);
static_assert(expectedBytes(ACU_HK) == 242 && imageEnd(ACU_HK) <= ACU_HK_SIZE);
static_assert(expectedBytes(P60_HK) == 377 && imageEnd(P60_HK) <= P60_HK_SIZE);
static_assert(expectedBytes(PDU_CONFIG) == 623 && imageEnd(PDU_CONFIG) <= PDU_CONFIG_SIZE);
// The eight rows add up to 3 + 3 + 24 + 4 + 4 + 6 + 4 + 3 = 51, and ov_mode ends at 26 + 1 = 27,
// the full image.
static_assert(expectedBytes(ACU_CONFIG) == 51 && imageEnd(ACU_CONFIG) <= ACU_CONFIG_SIZE);
static_assert(expectedBytes(P60_CONFIG) == 786 && imageEnd(P60_CONFIG) <= P60_CONFIG_SIZE);

}  // namespace gsparams
