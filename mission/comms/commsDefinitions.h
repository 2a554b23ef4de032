#pragma once

#include "framework/core/events/Event.h"
#include "framework/core/objectmanager/ObjectId.h"
#include "hal/linux/gpio/gpioDefinitions.h"

// Object ids of the space link objects.
namespace objects {
constexpr ObjectId AXI_PTME_CONFIG = 0x44330004;
constexpr ObjectId PTME_CONFIG = 0x44330005;
constexpr ObjectId PTME = 0x50000600;
constexpr ObjectId PDEC_HANDLER = 0x50000700;
constexpr ObjectId CCSDS_HANDLER = 0x50000800;
}  // namespace objects

// GPIO ids of the encoder's channel signals, the decoder reset and the RS485 transceiver.
namespace gpioIds {
constexpr GpioId PAPB_EMPTY_SIGNAL_VC0 = 75;
constexpr GpioId PAPB_BUSY_SIGNAL_VC0 = 76;
constexpr GpioId PAPB_EMPTY_SIGNAL_VC1 = 77;
constexpr GpioId PAPB_BUSY_SIGNAL_VC1 = 78;
constexpr GpioId PAPB_EMPTY_SIGNAL_VC2 = 79;
constexpr GpioId PAPB_BUSY_SIGNAL_VC2 = 80;
constexpr GpioId PAPB_EMPTY_SIGNAL_VC3 = 81;
constexpr GpioId PAPB_BUSY_SIGNAL_VC3 = 82;
constexpr GpioId PDEC_RESET = 83;
constexpr GpioId RS485_EN_TX_DATA = 84;
constexpr GpioId RS485_EN_TX_CLOCK = 85;
constexpr GpioId RS485_EN_RX_DATA = 86;
constexpr GpioId RS485_EN_RX_CLOCK = 87;
}  // namespace gpioIds

// Event subsystem of the telecommand decoder handler.
namespace eventSubsystem {
constexpr uint8_t PDEC_HANDLER = 124;
}  // namespace eventSubsystem

// Events of the telecommand decoder handler; the CCSDS handler listens to the two locks.
namespace pdecEvents {
constexpr Event INVALID_TC_FRAME = event::makeEvent(eventSubsystem::PDEC_HANDLER, 1, SEVERITY_HIGH);
constexpr Event INVALID_FAR = event::makeEvent(eventSubsystem::PDEC_HANDLER, 2, SEVERITY_HIGH);
constexpr Event CARRIER_LOCK = event::makeEvent(eventSubsystem::PDEC_HANDLER, 3, SEVERITY_INFO);
constexpr Event BIT_LOCK_PDEC = event::makeEvent(eventSubsystem::PDEC_HANDLER, 4, SEVERITY_INFO);
constexpr Event LOST_CARRIER_LOCK_PDEC =
    event::makeEvent(eventSubsystem::PDEC_HANDLER, 5, SEVERITY_INFO);
constexpr Event LOST_BIT_LOCK_PDEC =
    event::makeEvent(eventSubsystem::PDEC_HANDLER, 6, SEVERITY_INFO);
}  // namespace pdecEvents
