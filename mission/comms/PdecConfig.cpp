/*
 * Looks up a configuration word by its number and answers an invalid number with an error message
 * and 0.
 */
#include "mission/comms/PdecConfig.h"

#include "framework/core/serviceinterface/ServiceInterface.h"

uint32_t PdecConfig::getConfigWord(uint8_t wordNo) {
  if (wordNo >= 2) {
    errorStream << "PdecConfig::getConfigWord: Invalid word number" << std::endl;
    return 0;
  }
  return CONFIG_WORDS[wordNo];
}
