/*
 * Builds the four simulated devices, gives them their start state and power feeds, and puts them
 * on one CSP host. The dock's output channels decide whether the other three answer, so its config
 * is written first here. Faults reach the devices through applyFaults, called directly with a
 * setting or from the tick of a helper node that watches a file. Logging and the file watch have
 * to be set up before the host starts, and the host has to stop before the devices are deleted.
 */
#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "framework/core/serviceinterface/ServiceInterface.h"
#include "sim/framework/WatchedFile.h"
#include "sim/gomspace/GomspaceDeviceSim.h"

namespace sim::gomspace {

// The dock and PDU2 carry the computer's own supply: cutting it is only logged, the host runs on.
class GomspaceSimulators::Dock : public GomspaceDeviceSim {
 public:
  Dock() : GomspaceDeviceSim(P60, p60Layout(), "p60") {}
  void onOutputChanged(uint8_t channel, bool on) override {
    if (channel == 3 && !on) {
      warningStream
          << "GomSpace simulator: P60 dock channel 3 off cuts the computer's supply (PDU2); "
             "the simulated computer keeps running"
          << std::endl;
    }
  }
};

class GomspaceSimulators::Pdu : public GomspaceDeviceSim {
 public:
  Pdu(uint8_t address, const char* name) : GomspaceDeviceSim(address, pduLayout(), name) {}
  void onOutputChanged(uint8_t channel, bool on) override {
    if (address() == PDU2 && channel == 0 && !on) {
      warningStream << "GomSpace simulator: PDU2 channel 0 off cuts the computer's supply; the "
                       "simulated computer keeps running"
                    << std::endl;
    }
  }
};

// Not a device: a node without traffic whose tick reads the faults file when it changed.
class GomspaceSimulators::FaultFile : public SimCspNode {
 public:
  // `watch` is built from the member, as the parameter has been moved from by then. This relies on
  // `path` being declared before `watch`.
  FaultFile(GomspaceSimulators& owner_, std::string path_)
      : SimCspNode(0), owner(owner_), path(std::move(path_)), watch(path) {}
  void onPacket(const NodePacket&, CspNodeHost&) override {}
  // Ticks come after every frame too: the watch makes a look at an unchanged file one read.
  uint64_t onTick(uint64_t nowMs, CspNodeHost&) override {
    if (watch.changed()) {
      std::ifstream in(path);
      // A file that cannot be opened changes nothing, and an empty one does not clear faults
      // either: that takes a pair such as "acu=none".
      if (in) {
        std::stringstream text;
        text << in.rdbuf();
        std::string setting = text.str();
        // Line ends and spaces go, so "acu=silent, pdu1=slow" works. Pairs on separate lines still
        // need a comma, or they run together into one word.
        setting.erase(std::remove_if(setting.begin(), setting.end(),
                                     [](char c) { return c == '\n' || c == '\r' || c == ' '; }),
                      setting.end());
        if (!owner.applyFaults(setting.c_str())) {
          warningStream << "GomSpace simulator: faults file not fully understood: " << setting
                        << std::endl;
        }
      }
    }
    return nowMs + 1000;
  }

 private:
  GomspaceSimulators& owner;
  std::string path;
  WatchedFile watch;
};

GomspaceSimulators::GomspaceSimulators(CanPortIF* port)
    : p60(new Dock()),
      pduOne(new Pdu(PDU1, "pdu1")),
      pduTwo(new Pdu(PDU2, "pdu2")),
      acuDevice(new GomspaceDeviceSim(ACU, acuLayout(), "acu")),
      host(port) {
  // At start only the dock's feeds of the ACU and the PDUs, and PDU2's channel 0, are on.
  static const char* const dockNames[13] = {
      "ACU VCC",  "PDU1 VCC", "X3 VCC",  "PDU2 VCC", "ACU VBAT", "PDU1VBAT", "X3 VBAT",
      "PDU2VBAT", "StckVBAT", "Stck3V3", "Stck5V",   "GS 3V3",   "GS 5V"};
  // A label has eight bytes and needs no ending zero: "PDU1VBAT" fills it, shorter names are
  // padded with zeros. The last label ends at byte 103, just before the enables at 104.
  for (uint8_t c = 0; c < 13; c++) {
    std::vector<uint8_t> label(8, 0);
    std::memcpy(label.data(), dockNames[c], std::min<size_t>(8, std::strlen(dockNames[c])));
    p60->writeImage(1, static_cast<uint16_t>(8 * c), label);
  }
  // Both the enable (104) and its init value (170) are set, so that the channels are on now and
  // come back on after a reboot.
  for (uint8_t c : {0, 1, 3, 4, 5, 7}) {
    p60->writeImage(1, static_cast<uint16_t>(104 + c), {1});
    p60->writeImage(1, static_cast<uint16_t>(170 + c), {1});
  }
  // The same pair for PDU2's channel 0, at the PDU's own addresses.
  pduTwo->writeImage(1, 72, {1});
  pduTwo->writeImage(1, 118, {1});
  // Only these three channels count as supply; switching off a VBAT channel such as 4 leaves the
  // ACU answering.
  acuDevice->setFeed(p60, 0);
  pduOne->setFeed(p60, 1);
  pduTwo->setFeed(p60, 3);
  host.add(*p60);
  host.add(*pduOne);
  host.add(*pduTwo);
  host.add(*acuDevice);
}

GomspaceSimulators::~GomspaceSimulators() {
  // Stopped first, so that no tick or packet reaches a deleted node. The dock goes last because
  // the others hold a pointer to it.
  host.stop();
  delete faultFile;
  delete acuDevice;
  delete pduTwo;
  delete pduOne;
  delete p60;
}

void GomspaceSimulators::start() { host.start(); }

void GomspaceSimulators::useFolder(const std::string& folder) {
  for (GomspaceDeviceSim* device : {p60, pduOne, pduTwo, acuDevice})
    device->setLog(folder + "/log");
  // A second call changes the log path but keeps the first faults file.
  if (faultFile == nullptr) {
    faultFile = new FaultFile(*this, folder + "/faults");
    host.add(*faultFile);
  }
}

// Null when none of the four has the address.
GomspaceDeviceSim* GomspaceSimulators::byAddress(uint8_t address) {
  for (GomspaceDeviceSim* device : {p60, pduOne, pduTwo, acuDevice}) {
    if (device->address() == address) return device;
  }
  return nullptr;
}

// Pairs are applied one by one, so the good ones take effect even when another makes the result
// false. Devices not named keep their fault, and a null or empty setting counts as understood.
bool GomspaceSimulators::applyFaults(const char* setting) {
  if (setting == nullptr) return true;
  bool understood = true;
  const char* cursor = setting;
  while (*cursor != '\0') {
    const char* end = std::strchr(cursor, ',');
    // For "acu=silent,pdu1=slow" the first piece is 10 long with '=' at 3, which leaves 10 - 4 = 6
    // characters for "silent".
    const size_t length = end == nullptr ? std::strlen(cursor) : static_cast<size_t>(end - cursor);
    // The search stays within this piece, so a piece without '=' cannot borrow the one from the
    // next pair.
    const char* equals = static_cast<const char*>(std::memchr(cursor, '=', length));
    GomspaceDeviceSim* device = nullptr;
    Fault fault = Fault::NONE;
    if (equals != nullptr) {
      const std::string nodeName(cursor, static_cast<size_t>(equals - cursor));
      for (GomspaceDeviceSim* candidate : {p60, pduOne, pduTwo, acuDevice}) {
        if (nodeName == candidate->name() || (nodeName == "dock" && candidate == p60))
          device = candidate;
      }
    }
    if (device != nullptr &&
        parseFault(equals + 1, length - static_cast<size_t>(equals + 1 - cursor), fault)) {
      device->setFault(fault);
    } else if (length > 0) {
      understood = false;
    }
    cursor = end == nullptr ? cursor + length : end + 1;
  }
  return understood;
}

}  // namespace sim::gomspace
