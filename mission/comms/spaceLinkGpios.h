#pragma once

#include "framework/core/objectmanager/ObjectId.h"
#include "hal/linux/gpio/GpioCookie.h"

// The GPIO groups of the space link, as the object factory declares them. Each returns a new
// cookie for GpioIF::addGpios (the interface keeps it for its own life).
namespace spaceLinkGpios {

// The encoder's busy and empty lines of channels 0 to 3, inputs: "PTME PAPB VCs".
GpioCookie* makePtmePapbCookie();
// The decoder's reset line, an output at 0 labelled with the handler's id: "PDEC".
GpioCookie* makePdecCookie(ObjectId pdecHandlerId);
// The RS485 transceiver enables, outputs at 0: "RS485 Transceiver".
GpioCookie* makeRs485Cookie();

}  // namespace spaceLinkGpios
