/*
 * Finds lines of the simulated GPIO table and picks a model's faults out of a setting list or a
 * fault file.
 */
#include "sim/framework/HostRunSupport.h"

#include <sstream>

#include "platform/SimulatedGpio.h"
#include "sim/boardtools/SimulatedBoard.h"

namespace sim {

bool findBoardLine(const char* name, std::string& chip, unsigned int& offset) {
  char chipName[64]{};
  if (platform::SimulatedGpioChips::seam().ctxlessFindLine(name, chipName, sizeof(chipName),
                                                           &offset) != 1) {
    return false;
  }
  chip = chipName;
  return true;
}

std::string listValue(const std::string& list, const std::string& key) {
  // The "=" belongs to the prefix, so key "a" does not match "ab=1". In "a=1,b=2,a=3" key "a"
  // gives "3".
  const std::string prefix = key + "=";
  std::stringstream entries(list);
  std::string entry;
  std::string value;
  while (std::getline(entries, entry, ',')) {
    if (entry.rfind(prefix, 0) == 0) value = entry.substr(prefix.size());
  }
  return value;
}

std::string faultText(const std::string& key, const std::string& setting,
                      const std::string& faultFile) {
  std::string text = listValue(setting, key);
  // A file entry replaces the setting even when its value is empty, and the last one for the key
  // counts.
  for (const auto& [name, value] : boardtools::readKeyValues(faultFile)) {
    if (name == key) text = value;
  }
  return text;
}

}  // namespace sim
