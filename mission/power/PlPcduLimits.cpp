// The parameter file, the parameter access and the limit stages of the payload PCDU.

#include <bit>

#include "framework/core/serviceinterface/ServiceInterface.h"
#include "mission/power/PayloadPcduHandler.h"

namespace plpcdu {

// One value against its bounds; a current has only an upper one.
struct LimitCheck {
  ProcessedIndex value;
  uint8_t lowerId;
  uint8_t upperId;
  Event event;
};

struct LimitStage {
  // The module whose line being high makes the stage run.
  NormalSubmodeBits module;
  LimitCheck checks[3];
  uint8_t numChecks;
  uint8_t injectionId;
  const char* injectionText;
  Event injectionEvent;
};

}  // namespace plpcdu

using namespace plpcdu;

namespace {

constexpr uint8_t NO_BOUND = 0xFF;
constexpr const char* PARAM_FILE = "/conf/plpcdu.json";

// One stage per module of the chain, run on every reading while the module's line is high; the
// stage of the module switched on last waits until it has settled. Stage MPA's injection raises
// the HPA voltage event and id 32 arms no stage, as the unit's event list has them.
constexpr LimitStage STAGES[] = {
    {DRO_ON,
     {{U_NEG_V_FB, NEG_V_LOWER_BOUND, NEG_V_UPPER_BOUND, NEG_V_OUT_OF_BOUNDS},
      {U_DRO_DIV_6, DRO_U_LOWER_BOUND, DRO_U_UPPER_BOUND, U_DRO_OUT_OF_BOUNDS},
      {I_DRO, NO_BOUND, DRO_I_UPPER_BOUND, I_DRO_OUT_OF_BOUNDS}},
     3, 30, "SSR to DRO", NEG_V_OUT_OF_BOUNDS},
    {X8_ON,
     {{U_X8_DIV_6, X8_U_LOWER_BOUND, X8_U_UPPER_BOUND, U_X8_OUT_OF_BOUNDS},
      {I_X8, NO_BOUND, X8_I_UPPER_BOUND, I_X8_OUT_OF_BOUNDS}},
     2, 31, "X8 to TX", U_X8_OUT_OF_BOUNDS},
    {TX_ON,
     {{U_TX_DIV_6, TX_U_LOWER_BOUND, TX_U_UPPER_BOUND, U_TX_OUT_OF_BOUNDS},
      {I_TX, NO_BOUND, TX_I_UPPER_BOUND, I_TX_OUT_OF_BOUNDS}},
     2, 33, "TX to MPA", U_TX_OUT_OF_BOUNDS},
    {MPA_ON,
     {{U_MPA_DIV_6, MPA_U_LOWER_BOUND, MPA_U_UPPER_BOUND, U_MPA_OUT_OF_BOUNDS},
      {I_MPA, NO_BOUND, MPA_I_UPPER_BOUND, I_MPA_OUT_OF_BOUNDS}},
     2, 34, "MPA to HPA", U_HPA_OUT_OF_BOUNDS},
    {HPA_ON,
     {{U_HPA_DIV_6, HPA_U_LOWER_BOUND, HPA_U_UPPER_BOUND, U_HPA_OUT_OF_BOUNDS},
      {I_HPA, NO_BOUND, HPA_I_UPPER_BOUND, I_HPA_OUT_OF_BOUNDS}},
     2, 35, "All On", U_HPA_OUT_OF_BOUNDS},
};

}  // namespace

void PayloadPcduHandler::initParamFile() {
  if (paramsSet || sdcMan == nullptr) {
    return;
  }
  // Until a card is mounted the defaults stay in memory; the next reading tries again.
  if (!sdcMan->isSdCardMounted(sdcMan->getActiveSdCard())) {
    return;
  }
  const std::string path = sdcMan->getCurrentMountPrefix() + PARAM_FILE;
  params.setFilePath(path);
  // A file that parses but holds no object would leave every key unreadable.
  if (params.readJsonFile() != RESULT_OK || !params.holdsObject()) {
    infoStream << "Creating PL PCDU JSON file at " << path << std::endl;
    params.resetValues();
    params.writeJsonFile();
  }
  paramsSet = true;
}

void PayloadPcduHandler::processAdcValues() {
  initParamFile();
  const std::array<float, NUM_CHANNELS> processed = processAdcCounts(rawCounts);
  for (size_t i = 0; i < NUM_CHANNELS; i++) {
    adcSet_.processed[i] = processed[i];
  }
}

void PayloadPcduHandler::checkLimits() {
  std::array<float, NUM_CHANNELS> processed{};
  for (size_t i = 0; i < NUM_CHANNELS; i++) {
    processed[i] = adcSet_.processed[i];
  }
  if (!limitStagesPass(processed)) {
    return;
  }
  checksDone = true;
}

void PayloadPcduHandler::checkAdcValues() {
  processAdcValues();
  checkLimits();
}

bool PayloadPcduHandler::limitStagesPass(const std::array<float, NUM_CHANNELS>& values) {
  for (const LimitStage& stage : STAGES) {
    if ((modulesOn & bit(stage.module)) == 0) {
      continue;
    }
    // The module switched on last is checked once it has settled; those before it always.
    if (stage.module == settlingModule && !countdown.isExpired()) {
      continue;
    }
    if (!stagePasses(stage, values)) {
      return false;
    }
  }
  return true;
}

bool PayloadPcduHandler::stagePasses(const LimitStage& stage,
                                     const std::array<float, NUM_CHANNELS>& values) {
  bool& injected = injections[stage.injectionId - FIRST_INJECTION_ID];
  if (injected) {
    infoStream << "PayloadPcduHandler::checkAdcValues: " << stage.injectionText
               << " failure injection. Transitioning back to off" << std::endl;
    relayEvent(stage.injectionEvent, 0, 0);
    failStage();
    injected = false;
    return false;
  }
  for (uint8_t i = 0; i < stage.numChecks; i++) {
    if (!withinLimits(stage.checks[i], values)) {
      failStage();
      return false;
    }
  }
  return true;
}

bool PayloadPcduHandler::withinLimits(const LimitCheck& check,
                                      const std::array<float, NUM_CHANNELS>& values) {
  const float value = values[check.value];
  float upper = 0;
  float lower = 0;
  if (!readBound(check.upperId, upper) ||
      (check.lowerId != NO_BOUND && !readBound(check.lowerId, lower))) {
    return true;
  }
  const bool above = value > upper;
  if (!above && (check.lowerId == NO_BOUND || value >= lower)) {
    return true;
  }
  if (check.value == I_DRO) {
    warningStream << "Detected out of bounds current for DRO: " << value
                  << ", Raw: " << rawCounts[I_DRO] << std::endl;
  } else if (check.value == I_HPA) {
    warningStream << "PayloadPcduHandler::checkCurrent: I HPA exceeded limit: Measured " << value
                  << " mA" << std::endl;
  }
  relayEvent(check.event, above ? 1 : 0, std::bit_cast<uint32_t>(value));
  return false;
}

bool PayloadPcduHandler::readBound(uint8_t id, float& bound) {
  // A file with a bad bound is read at every reading: its line once, then a count.
  auto print = [id](uint32_t more) {
    warningStream << "PayloadPcduHandler::checkAdcValues: " << keyOf(id)
                  << " holds no number, check skipped";
    warningStream << RepeatedLine::countSuffix(more) << std::endl;
  };
  if (params.getValue(keyOf(id), &bound) == RESULT_OK) {
    unreadableBound[id].settle(print);
    return true;
  }
  unreadableBound[id].occurred(print);
  return false;
}

void PayloadPcduHandler::failStage() {
  checksDone = false;
  transitionBackToOff(true, true);
}

ReturnCode PayloadPcduHandler::fetchParameter(uint8_t domainId, uint8_t uniqueId,
                                              ParameterWrapper* parameterWrapper,
                                              const ParameterWrapper* newValues,
                                              uint16_t startAtIndex) {
  if (parameterWrapper == nullptr) {
    return RESULT_FAILED;
  }
  if (keyOf(uniqueId) != nullptr) {
    return loadFileParameter(uniqueId, parameterWrapper, newValues, startAtIndex);
  }
  if (uniqueId >= FIRST_INJECTION_ID && uniqueId < FIRST_INJECTION_ID + NUM_INJECTIONS) {
    return armInjection(uniqueId, parameterWrapper, newValues, startAtIndex);
  }
  return DeviceHandlerBase::fetchParameter(domainId, uniqueId, parameterWrapper, newValues,
                                           startAtIndex);
}

namespace {

// Common checks of a load of this handler's parameters; a dump carries no data.
ReturnCode checkSingleLoad(const ParameterWrapper* newValues, uint16_t startAtIndex) {
  if (newValues == nullptr || !newValues->hasData()) {
    return ParameterWrapper::PARAMETER_DATA_MISSING;
  }
  if (newValues->getRows() == 0 || newValues->getColumns() == 0) {
    return ParameterWrapper::PARAMETER_NO_ELEMENTS;
  }
  // The target is one value: anything more would be refused only after the change.
  if (newValues->getRows() != 1 || newValues->getColumns() != 1 || startAtIndex != 0) {
    return ParameterWrapper::PARAMETER_DOES_NOT_FIT;
  }
  return RESULT_OK;
}

}  // namespace

ReturnCode PayloadPcduHandler::loadFileParameter(uint8_t id, ParameterWrapper* out,
                                                 const ParameterWrapper* newValues,
                                                 uint16_t startAtIndex) {
  if (newValues == nullptr || !newValues->hasData()) {
    return ParameterWrapper::PARAMETER_DATA_MISSING;
  }
  if (newValues->getType() != Type::DOUBLE) {
    return ParameterWrapper::PARAMETER_TYPE_DIFFERS;
  }
  ReturnCode result = checkSingleLoad(newValues, startAtIndex);
  if (result != RESULT_OK) {
    return result;
  }
  double value = 0.0;
  result = newValues->readFirst(&value);
  if (result != RESULT_OK) {
    return result;
  }
  // A bound of NaN or infinity would switch off every check (and be written as null).
  if (!inRange(id, value)) {
    return PARAMETER_VALUE_OUT_OF_RANGE;
  }
  result = params.insertValue(keyOf(id), value);
  if (result != RESULT_OK) {
    return result;
  }
  exposedValue = value;
  out->set(exposedValue);
  // Before the file is bound the value lives in memory only.
  if (params.getFilePath().empty()) {
    return RESULT_OK;
  }
  return params.writeJsonFile();
}

ReturnCode PayloadPcduHandler::armInjection(uint8_t uniqueId, ParameterWrapper* out,
                                            const ParameterWrapper* newValues,
                                            uint16_t startAtIndex) {
  ReturnCode result = checkSingleLoad(newValues, startAtIndex);
  if (result != RESULT_OK) {
    return result;
  }
  switch (newValues->getType()) {
    case Type::UINT8_T:
      out->set(injectionEcho.u8);
      break;
    case Type::INT8_T:
      out->set(injectionEcho.i8);
      break;
    case Type::UINT16_T:
      out->set(injectionEcho.u16);
      break;
    case Type::INT16_T:
      out->set(injectionEcho.i16);
      break;
    case Type::UINT32_T:
      out->set(injectionEcho.u32);
      break;
    case Type::INT32_T:
      out->set(injectionEcho.i32);
      break;
    case Type::FLOAT:
      out->set(injectionEcho.f32);
      break;
    case Type::DOUBLE:
      out->set(injectionEcho.f64);
      break;
    default:
      return ParameterWrapper::PARAMETER_TYPE_UNKNOWN;
  }
  // Whatever the value, the load arms the stage's failure.
  injections[uniqueId - FIRST_INJECTION_ID] = true;
  return RESULT_OK;
}
