/*
 * Routes each telemetry packet to the interface registered for its virtual channel; addVcInterface
 * keeps null pointers out of the map, so the other methods use its entries unchecked.
 */
#include "mission/comms/Ptme.h"

#include "framework/core/serviceinterface/ServiceInterface.h"

Ptme::Ptme(ObjectId objectId) : SystemObject(objectId) {}

ReturnCode Ptme::initialize() { return initializeInterfaces(); }

ReturnCode Ptme::initializeInterfaces() {
  // The channels' own results are dropped, so RESULT_OK comes back even when one fails. The map
  // has no fixed order, so no channel may rely on another being ready first.
  for (auto& [id, vc] : vcInterfaceMap) {
    (void)id;
    vc->initialize();
  }
  return RESULT_OK;
}

ReturnCode Ptme::writeToVc(uint8_t vcId, const uint8_t* data, size_t size) {
  auto entry = vcInterfaceMap.find(vcId);
  if (entry == vcInterfaceMap.end()) {
    warningStream << "Ptme::writeToVc: No virtual channel interface found for the virtual "
                     "channel with id "
                  << static_cast<unsigned int>(vcId) << std::endl;
    return NO_VC_INTERFACE;
  }
  return entry->second->write(data, size);
}

void Ptme::addVcInterface(uint8_t vcId, VcInterfaceIF* vc) {
  if (vcId > MAX_VC_ID) {
    warningStream << "Ptme::addVcInterface: Invalid virtual channel ID" << std::endl;
    return;
  }
  if (vc == nullptr) {
    warningStream << "Ptme::addVcInterface: Invalid virtual channel interface" << std::endl;
    return;
  }
  // emplace does not overwrite: a second interface for a channel is refused and the first stays.
  if (!vcInterfaceMap.emplace(vcId, vc).second) {
    warningStream << "Ptme::addVcInterface: Failed to add virtual channel interface to virtual "
                     "channel map"
                  << std::endl;
  }
}
