#pragma once

#include <unordered_map>

#include "framework/core/objectmanager/SystemObject.h"
#include "mission/comms/PtmeIF.h"
#include "mission/comms/VcInterfaceIF.h"

// The telemetry encoder: routes each packet to the interface of its virtual channel. The
// interfaces are made by the object factory and live for the process; the map is filled
// before initialisation and only read afterwards.
class Ptme : public PtmeIF, public SystemObject {
 public:
  static constexpr ReturnCode NO_VC_INTERFACE = makeReturnCode(ifid::PTME, 0xA0);
  static constexpr uint8_t MAX_VC_ID = 4;

  explicit Ptme(ObjectId objectId);

  // Maps every channel's window; a channel that fails refuses its writes, the rest goes on.
  ReturnCode initialize() override;
  ReturnCode writeToVc(uint8_t vcId, const uint8_t* data, size_t size) override;
  ReturnCode initializeInterfaces() override;
  void addVcInterface(uint8_t vcId, VcInterfaceIF* vc);

 private:
  std::unordered_map<uint8_t, VcInterfaceIF*> vcInterfaceMap;
};
