/*
 * Turns two tables of line names and one reset line into three freshly allocated GPIO cookies. For
 * each line the builders create a GpiodRegularByLineName object, and add() enters it in the cookie
 * under its GPIO id. The PAPB lines are built without a level, while the decoder reset and the
 * transceiver enables are given LOW.
 */
#include "mission/comms/spaceLinkGpios.h"

#include <cstdio>

#include "mission/comms/commsDefinitions.h"

namespace spaceLinkGpios {

namespace {

struct LineRow {
  GpioId id;
  const char* lineName;
  const char* consumer;
};

// Busy then empty for each channel, as declared.
constexpr LineRow PAPB_ROWS[] = {
    {gpioIds::PAPB_BUSY_SIGNAL_VC0, "papb_busy_signal_vc0", "PAPB VC0"},
    {gpioIds::PAPB_EMPTY_SIGNAL_VC0, "papb_empty_signal_vc0", "PAPB VC0"},
    {gpioIds::PAPB_BUSY_SIGNAL_VC1, "papb_busy_signal_vc1", "PAPB VC 1"},
    {gpioIds::PAPB_EMPTY_SIGNAL_VC1, "papb_empty_signal_vc1", "PAPB VC 1"},
    {gpioIds::PAPB_BUSY_SIGNAL_VC2, "papb_busy_signal_vc2", "PAPB VC 2"},
    {gpioIds::PAPB_EMPTY_SIGNAL_VC2, "papb_empty_signal_vc2", "PAPB VC 2"},
    {gpioIds::PAPB_BUSY_SIGNAL_VC3, "papb_busy_signal_vc3", "PAPB VC 3"},
    {gpioIds::PAPB_EMPTY_SIGNAL_VC3, "papb_empty_signal_vc3", "PAPB VC 3"},
};

constexpr const char* RS485_CONSUMER = "RS485 Transceiver";
constexpr LineRow RS485_ROWS[] = {
    {gpioIds::RS485_EN_TX_CLOCK, "tx_clock_enable_ltc2872", RS485_CONSUMER},
    {gpioIds::RS485_EN_TX_DATA, "tx_data_enable_ltc2872", RS485_CONSUMER},
    {gpioIds::RS485_EN_RX_CLOCK, "rx_clock_enable_ltc2872", RS485_CONSUMER},
    {gpioIds::RS485_EN_RX_DATA, "rx_data_enable_ltc2872", RS485_CONSUMER},
};

// A line the cookie does not accept is deleted here, so it does not leak; the cookie then goes
// back to the caller without that id.
void add(GpioCookie* cookie, GpioId id, GpiodRegularBase* line) {
  if (cookie->addGpio(id, line) != RESULT_OK) {
    delete line;
  }
}

}  // namespace

GpioCookie* makePtmePapbCookie() {
  auto* cookie = new GpioCookie();
  for (const LineRow& row : PAPB_ROWS) {
    add(cookie, row.id, new GpiodRegularByLineName(row.lineName, row.consumer));
  }
  return cookie;
}

GpioCookie* makePdecCookie(ObjectId pdecHandlerId) {
  auto* cookie = new GpioCookie();
  // Sixteen bytes hold the longest label: "0x", eight hex digits and the terminator make 11.
  // Handler id 0x50000700 gives "0x50000700".
  char consumer[16]{};
  snprintf(consumer, sizeof(consumer), "0x%x", pdecHandlerId);
  add(cookie, gpioIds::PDEC_RESET,
      new GpiodRegularByLineName("pdec_reset", consumer, gpio::Levels::LOW));
  return cookie;
}

GpioCookie* makeRs485Cookie() {
  auto* cookie = new GpioCookie();
  for (const LineRow& row : RS485_ROWS) {
    add(cookie, row.id, new GpiodRegularByLineName(row.lineName, row.consumer, gpio::Levels::LOW));
  }
  return cookie;
}

}  // namespace spaceLinkGpios
