/*
 * Prints the three housekeeping values on the info stream with their units, as they stand in the
 * set, without reading the pool first.
 */
#include "mission/obc/CoreHkSet.h"

#include "framework/core/serviceinterface/ServiceInterface.h"

namespace core {

void HkSet::printSet() {
  infoStream << "HkSet::printSet: On-chip temperature: " << temperature.value << " °C"
             << std::endl;
  infoStream << "HkSet::printSet: PS voltage: " << psVoltage.value << " mV" << std::endl;
  infoStream << "HkSet::printSet: PL voltage: " << plVoltage.value << " mV" << std::endl;
}

}  // namespace core
