#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/core/returnvalues/ReturnCode.h"
#include "hal/linux/gpio/GpioIF.h"

// The board's SPI chip-select decoders and the GNSS reset.
//
// The RTDs and sun sensors on the main bus and the wheels on the wheel bus have their chip
// selects behind decoders with one shared three-bit address. A select holds one decoder lock,
// taken after the caller's bus lock, until its release: a select on one bus waits while a
// device on the other bus is selected, so neither bus ever moves the address under the other.

// The one callback of every decoder chip select; `args` is the GpioIF of the decoder lines.
// A select that gave up waiting for the decoder fails with DRIVE_GPIO_FAILURE, so the transfer
// that needed it fails instead of talking to an unselected device.
ReturnCode spiCsDecoderCallback(GpioId gpioId, gpio::GpioOperation operation, int value,
                                void* args);

// Requests the seven decoder lines; must run before any decoder chip select is configured.
void initSpiCsDecoder(GpioIF* gpioComIF);
// Every decoder off: SPI_MUX_BIT_2, SPI_MUX_BIT_0, SPI_MUX_BIT_1 and EN_RW_CS low.
void disableAllCsDecoders(GpioIF* gpioComIF);

// How long a select waits for the other bus to release the decoder before it gives up and
// leaves its device unselected.
constexpr uint32_t CS_DECODER_LOCK_TIMEOUT_MS = 50;
// Selects that gave up waiting for the decoder, since start.
uint32_t csDecoderLockTimeouts();

// The GNSS reset record handed to the GPS controller: lives for the whole run.
struct GnssResetArgs {
  GpioIF* gpioComIF = nullptr;
  uint32_t waitPeriodMs = 100;
};

// Pulses the reset line of receiver 0 (first byte 0) or 1 (any other first byte) low for the
// record's pulse length. 0x3302 for no data, RESULT_FAILED without a GPIO interface.
ReturnCode resetGnssCallback(const uint8_t* actionData, size_t len, void* args);
