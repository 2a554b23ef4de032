/*
 * Drives the star tracker over its serial line: it builds request frames, matches replies to
 * commands, fills the datasets and steps the device through start-up, firmware boot and the return
 * to the bootloader. Two small state machines, startupState and internalState, are advanced from
 * three sides: the mode steps, buildTransitionDeviceCommand, which sends what a state asks for,
 * and the reply handlers. Requests are packed into commandBuffer and framed by datalink, which
 * also holds the decoded reply between scanForReply and interpretDeviceReply. While
 * strHelperExecuting is set, the helper owns the same line and the handler neither sends nor asks
 * for replies.
 */
#include "mission/startracker/StarTrackerHandler.h"

#include <sys/stat.h>

#include <array>
#include <vector>

#include "framework/core/events/EventManagerIF.h"
#include "framework/core/ipc/EventMessage.h"
#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/serialize/SerialCodec.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "mission/obc/GroundPath.h"
#include "mission/startracker/ArcsecJsonParamBase.h"

using namespace startracker;

namespace {

constexpr uint8_t KIND_SET_PARAMETER = 128;
constexpr uint8_t KIND_GET_PARAMETER = 129;
constexpr uint8_t KIND_TELEMETRY = 130;
constexpr uint8_t KIND_ACTION = 131;
constexpr uint8_t KIND_TELEMETRY_2 = 132;
constexpr uint8_t PROGRAM_BOOTLOADER = 1;
constexpr uint8_t PROGRAM_FIRMWARE = 2;
constexpr uint32_t EVENT_QUEUE_DEPTH = 100;
constexpr EventId HELPER_EVENTS_FROM = 12500;
constexpr EventId HELPER_EVENTS_TO = 12508;
constexpr ObjectId STR_HELPER_ID = 0x44330002;

// The thirteen uploads after a firmware boot: the command, and the parameter id of its reply.
struct Upload {
  DeviceCommandId command;
  uint8_t parameterId;
};
// The order is the order of sending. buildTransitionDeviceCommand sends the entry at uploadIndex,
// and handleSetParamReply moves on only when the reply carries that entry's parameterId: index 0
// sends SET_LOG_LEVEL and waits for id 3.
constexpr Upload UPLOADS[] = {
    {cmd::SET_LOG_LEVEL, 3},   {cmd::SET_LIMITS, 5},      {cmd::SET_TRACKING, 14},
    {cmd::SET_MOUNTING, 6},    {cmd::SET_IMAGE_PROCESSOR, 10}, {cmd::SET_CAMERA, 9},
    {cmd::SET_CENTROIDING, 11}, {cmd::SET_LISA, 12},      {cmd::SET_MATCHING, 13},
    {cmd::SET_VALIDATION, 15}, {cmd::SET_ALGO, 16},       {cmd::SET_LOG_SUBSCRIPTION, 19},
    {cmd::SET_DEBUG_CAMERA, 20}};

// A reply's header: kind, id, and the status where the kind has one.
size_t headerOf(uint8_t kind) { return kind == KIND_GET_PARAMETER ? 2 : 3; }

// Builds the set-parameter content of one table's set into the buffer.
template <const arcsecjson::ParamSet& SET>
ReturnCode createParameters(const std::string& path, std::span<uint8_t> buffer, size_t& size) {
  ArcsecJsonParamSet<SET> parameters;
  size = parameters.getCommandSize();
  return parameters.create(path, buffer);
}

// Ties a table to the instance of createParameters made for it, so that a set known only at run
// time can reach code chosen by a template argument.
struct ParameterBuilder {
  const arcsecjson::ParamSet* set;
  ReturnCode (*create)(const std::string&, std::span<uint8_t>, size_t&);
};
constexpr ParameterBuilder PARAMETER_BUILDERS[] = {
    {&arcsecjson::LOG_LEVEL, createParameters<arcsecjson::LOG_LEVEL>},
    {&arcsecjson::LIMITS, createParameters<arcsecjson::LIMITS>},
    {&arcsecjson::MOUNTING, createParameters<arcsecjson::MOUNTING>},
    {&arcsecjson::CAMERA, createParameters<arcsecjson::CAMERA>},
    {&arcsecjson::IMAGE_PROCESSOR, createParameters<arcsecjson::IMAGE_PROCESSOR>},
    {&arcsecjson::CENTROIDING, createParameters<arcsecjson::CENTROIDING>},
    {&arcsecjson::LISA, createParameters<arcsecjson::LISA>},
    {&arcsecjson::MATCHING, createParameters<arcsecjson::MATCHING>},
    {&arcsecjson::TRACKING, createParameters<arcsecjson::TRACKING>},
    {&arcsecjson::VALIDATION, createParameters<arcsecjson::VALIDATION>},
    {&arcsecjson::ALGO, createParameters<arcsecjson::ALGO>},
    {&arcsecjson::SUBSCRIPTION, createParameters<arcsecjson::SUBSCRIPTION>},
    {&arcsecjson::LOG_SUBSCRIPTION, createParameters<arcsecjson::LOG_SUBSCRIPTION>},
    {&arcsecjson::DEBUG_CAMERA, createParameters<arcsecjson::DEBUG_CAMERA>},
};

std::string textOf(const uint8_t* data, size_t size) {
  return data == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace

// A missing cookie or helper is only logged here, since a constructor returns no code; initialize
// answers OBJECT_MISSING for a missing helper. The event queue made here belongs to the handler
// and is given back in the destructor.
StarTrackerHandler::StarTrackerHandler(ObjectId objectId, ObjectId comIF, CookieIF* comCookie,
                                       StrHelper* strHelper, uint8_t powerSwitch)
    : DeviceHandlerBase(objectId, comIF, comCookie),
      datalink(),
      sets(this),
      strHelper(strHelper),
      powerSwitch(powerSwitch) {
  if (comCookie == nullptr) {
    errorStream << "StarTrackerHandler: Invalid com cookie" << std::endl;
  }
  if (strHelper == nullptr) {
    errorStream << "StarTrackerHandler: Invalid str image loader" << std::endl;
  }
  eventQueue =
      QueueFactory::singleton()->newMessageQueue(EVENT_QUEUE_DEPTH, EventMessage::EVENT_MESSAGE_SIZE);
  bootCountdown.restart();
}

StarTrackerHandler::~StarTrackerHandler() {
  if (eventQueue != nullptr) QueueFactory::singleton()->destroyMessageQueue(eventQueue);
}

ReturnCode StarTrackerHandler::initialize() {
  ReturnCode result = DeviceHandlerBase::initialize();
  if (result != RESULT_OK) return result;
  auto* manager = ObjectManager::singleton()->findObjectAs<EventManagerIF>(objects::EVENT_MANAGER);
  if (manager == nullptr || eventQueue == nullptr) {
    errorStream << "StarTrackerHandler::initialize: Invalid event manager" << std::endl;
    return ObjectManagerIF::OBJECT_MISSING;
  }
  result = manager->addListener(eventQueue->getQueueId());
  if (result != RESULT_OK) return result;
  result = manager->listenToRange(eventQueue->getQueueId(), HELPER_EVENTS_FROM, HELPER_EVENTS_TO);
  if (result != RESULT_OK) {
    warningStream << "StarTrackerHandler::initialize: Failed to subscribe to events from  str "
                     "helper"
                  << std::endl;
    return ObjectManagerIF::OBJECT_MISSING;
  }
  // Handler and helper share one interface and one cookie, that is one serial line. This is why
  // strHelperExecuting has to keep the two apart.
  if (strHelper == nullptr || strHelper->setComIF(communicationInterface) != RESULT_OK) {
    return ObjectManagerIF::OBJECT_MISSING;
  }
  strHelper->setComCookie(comCookie);
  return RESULT_OK;
}

// ---- Maps and pool ---------------------------------------------------------------------------

void StarTrackerHandler::setUpCommandAndReplyMaps() {
  std::vector<CommandReplyRow> rows;
  std::vector<LocalPoolDataSetBase*> datasets;
  for (const CommandRow& row : COMMANDS) {
    // Handled at once and the transfer jobs: not in the command map.
    if (row.build == AT_ONCE || row.id == cmd::FLASH_READ || row.id == cmd::FIRMWARE_UPDATE) {
      continue;
    }
    // Dataset numbers in the rows count from 1, with 0 for none. The size is taken after
    // push_back, so the first row with a dataset gets 1 and refers to datasets[0].
    uint8_t dataset = 0;
    if (row.dataset != 0) {
      datasets.push_back(sets.bySetId(row.dataset));
      dataset = static_cast<uint8_t>(datasets.size());
    }
    rows.push_back({row.id, row.reply ? row.id : NO_COMMAND_ID, REPLY_DELAY_CYCLES, REPLY_LENGTH,
                    false, dataset});
  }
  registerCommandTable(rows, datasets);
}

ReturnCode StarTrackerHandler::initializeLocalPoolEntries(LocalDataPool& localDataPoolMap,
                                                          LocalDataPoolManager&) {
  return poolEntries.addTo(localDataPoolMap);
}

size_t StarTrackerHandler::getNextReplyLength(DeviceCommandId) { return MAX_REPLY_READ; }

uint32_t StarTrackerHandler::getTransitionTimeoutMs(Mode, Mode) { return TRANSITION_TIMEOUT_MS; }

ReturnCode StarTrackerHandler::listPowerSwitches(const uint8_t** switches,
                                                 uint8_t* numberOfSwitches) {
  if (powerSwitch == NO_SWITCH) return NO_POWER_SWITCH;
  *switches = &powerSwitch;
  *numberOfSwitches = 1;
  return RESULT_OK;
}

// ---- Modes -----------------------------------------------------------------------------------

ReturnCode StarTrackerHandler::checkModeCombination(Mode newMode, Submode newSubmode) {
  // The helper owns the line: only MODE_OFF, which stops its job.
  if (strHelperExecuting && newMode != MODE_OFF) return HELPER_BUSY;
  if (newMode == MODE_ON && mode == MODE_NORMAL) return MODE_TRANSITION_REFUSED;
  if (newMode > MODE_RAW) return MODE_INVALID;
  if (newMode == MODE_ON) {
    // In MODE_ON the submode names the running program, so one of the two is required. The other
    // modes take submode 0 only.
    return newSubmode == SUBMODE_BOOTLOADER || newSubmode == SUBMODE_FIRMWARE ? RESULT_OK
                                                                             : SUBMODE_INVALID;
  }
  return newSubmode == 0 ? RESULT_OK : SUBMODE_INVALID;
}

// Meant to be called repeatedly while the device starts. IDLE asks for a program check,
// buildTransitionDeviceCommand sends the version request, and checkProgram answers with DONE for
// the bootloader or with BOOT_BOOTLOADER, which leads to a reboot and another check. In the states
// between, this method just waits.
void StarTrackerHandler::doStartUp() {
  switch (startupState) {
    case StartupState::IDLE:
      startupState = StartupState::CHECK_PROGRAM;
      break;
    case StartupState::DONE:
      submode = SUBMODE_BOOTLOADER;
      startupState = StartupState::IDLE;
      applyMode(TRANSITION_TO_ON);
      break;
    default:
      break;
  }
}

void StarTrackerHandler::doShutDownStep() {
  if (strHelper != nullptr) strHelper->stopProcess();
  applyMode(MODE_SWITCHING_OFF);
}

void StarTrackerHandler::offModeHook() {
  internalState = InternalState::IDLE;
  startupState = StartupState::IDLE;
}

// A transition the base ended by its time-out leaves no sequence half-way.
void StarTrackerHandler::onModeChanged() {
  // With both bits clear the mode is a settled one. While either is set a sequence may be running,
  // and its state has to survive the change.
  if ((mode & DEVICE_TRANSITION_BIT) == 0 && (mode & POWER_TRANSITION_BIT) == 0) {
    internalState = InternalState::IDLE;
    startupState = StartupState::IDLE;
  }
}

// mode and submode hold the target here and the arguments the origin. A boot is needed only where
// the program differs; its steps then run over several calls, and applyMode is reached when they
// have finished.
void StarTrackerHandler::doTransitionStep(Mode modeFrom, Submode subModeFrom) {
  switch (mode) {
    case TRANSITION_TO_ON:
      if (submode == SUBMODE_BOOTLOADER && subModeFrom == SUBMODE_FIRMWARE) {
        stepBootloaderReboot();
      } else if (submode == SUBMODE_FIRMWARE && subModeFrom == SUBMODE_BOOTLOADER) {
        stepFirmwareBoot(MODE_ON);
      } else {
        applyMode(MODE_ON);
      }
      break;
    case TRANSITION_TO_NORMAL:
      // Normal operation needs the firmware. It is already running when coming from the firmware
      // submode or from normal itself, whose submode is 0; from the bootloader it is booted first.
      if (subModeFrom == SUBMODE_FIRMWARE || (subModeFrom == 0 && modeFrom == MODE_NORMAL)) {
        applyMode(MODE_NORMAL);
      } else if (subModeFrom == SUBMODE_BOOTLOADER) {
        stepFirmwareBoot(MODE_NORMAL);
      }
      break;
    case TRANSITION_TO_RAW:
      applyMode(MODE_RAW);
      break;
    default:
      break;
  }
}

// One call advances at most one state. The full path is IDLE, BOOT_FIRMWARE, BOOT_DELAY,
// REQ_VERSION, VERIFY_BOOT, then UPLOAD and WAIT_FOR_PARAM_REPLY once per parameter set, and DONE.
// Only the moves out of IDLE, BOOT_DELAY and the two end states happen here; the others are made
// when a command is built or a reply is read.
void StarTrackerHandler::stepFirmwareBoot(Mode targetMode) {
  bootTarget = targetMode;
  switch (internalState) {
    case InternalState::IDLE:
      internalState = InternalState::BOOT_FIRMWARE;
      break;
    case InternalState::BOOT_DELAY:
      // The countdown was started when the boot command was built. Asking for the version earlier
      // could reach a device that is still booting.
      if (bootCountdown.isExpired()) internalState = InternalState::REQ_VERSION;
      break;
    case InternalState::DONE:
      internalState = InternalState::IDLE;
      applyMode(targetMode);
      break;
    case InternalState::FAILED_FIRMWARE_BOOT:
      internalState = InternalState::IDLE;
      break;
    default:
      break;
  }
}

void StarTrackerHandler::stepBootloaderReboot() {
  switch (internalState) {
    case InternalState::IDLE:
      internalState = InternalState::BOOT_BOOTLOADER;
      break;
    case InternalState::DONE:
      internalState = InternalState::IDLE;
      applyMode(MODE_ON);
      break;
    case InternalState::FAILED_BOOTLOADER_BOOT:
      internalState = InternalState::IDLE;
      break;
    default:
      break;
  }
}

// internalState is served first, and startupState only when it asks for nothing. A state is moved
// on before its command is built, so a request goes out once per pass through the state and is not
// repeated if building it fails; VERIFY_BOOTLOADER is the exception.
ReturnCode StarTrackerHandler::buildTransitionDeviceCommand(DeviceCommandId* id) {
  if (strHelperExecuting) return NO_COMMAND_TO_SEND;
  switch (internalState) {
    case InternalState::BOOT_FIRMWARE:
      bootCountdown.restartWithTimeout(BOOT_DELAY_MS);
      internalState = InternalState::BOOT_DELAY;
      *id = cmd::BOOT;
      return buildCommandFromCommand(*id, nullptr, 0);
    case InternalState::REQ_VERSION:
      internalState = InternalState::VERIFY_BOOT;
      *id = cmd::REQ_VERSION;
      return buildCommandFromCommand(*id, nullptr, 0);
    case InternalState::UPLOAD: {
      internalState = InternalState::WAIT_FOR_PARAM_REPLY;
      *id = UPLOADS[uploadIndex].command;
      return buildCommandFromCommand(*id, reinterpret_cast<const uint8_t*>(paramJsonFile.data()),
                                     paramJsonFile.size());
    }
    case InternalState::BOOT_BOOTLOADER:
      internalState = InternalState::VERIFY_BOOTLOADER;
      *id = cmd::REBOOT;
      return buildCommandFromCommand(*id, nullptr, 0);
    // The state is kept, so the version request goes out again on each call until a version reply
    // lets checkProgram decide. A device still rebooting may miss the first ones.
    case InternalState::VERIFY_BOOTLOADER:
      *id = cmd::REQ_VERSION;
      return buildCommandFromCommand(*id, nullptr, 0);
    default:
      break;
  }
  switch (startupState) {
    case StartupState::CHECK_PROGRAM:
      startupState = StartupState::WAIT_FOR_PROGRAM;
      *id = cmd::REQ_VERSION;
      return buildCommandFromCommand(*id, nullptr, 0);
    case StartupState::BOOT_BOOTLOADER:
      // The reboot leads back to the check, so DONE is reached only after the bootloader has
      // reported itself.
      startupState = StartupState::CHECK_PROGRAM;
      *id = cmd::REBOOT;
      return buildCommandFromCommand(*id, nullptr, 0);
    default:
      return NO_COMMAND_TO_SEND;
  }
}

ReturnCode StarTrackerHandler::buildNormalDeviceCommand(DeviceCommandId* id) {
  if (strHelperExecuting) return NO_COMMAND_TO_SEND;
  if (normalStep == 0) {
    normalStep = 1;
    *id = cmd::REQ_TEMPERATURE;
  } else if (normalStep == 1) {
    normalStep = 0;
    *id = cmd::REQ_SOLUTION;
  } else {
    debugStream << "StarTrackerHandler::buildNormalDeviceCommand: Invalid normal step"
                << std::endl;
    return NO_COMMAND_TO_SEND;
  }
  return buildCommandFromCommand(*id, nullptr, 0);
}

ReturnCode StarTrackerHandler::beforeReplyRequest() {
  return strHelperExecuting ? NO_COMMAND_TO_SEND : RESULT_OK;
}

// ---- Building commands -----------------------------------------------------------------------

ReturnCode StarTrackerHandler::encodeContent(uint32_t length) {
  // The packed content is the first length bytes of commandBuffer. rawPacket points into the send
  // buffer of datalink and no copy is made, so it holds this request only until the next
  // encodeFrame.
  datalink.encodeFrame(commandBuffer, length);
  rawPacket = datalink.getEncodedFrame();
  rawPacketLen = datalink.getEncodedLength();
  return RESULT_OK;
}

ReturnCode StarTrackerHandler::buildCommandFromCommand(DeviceCommandId deviceCommand,
                                                       const uint8_t* commandData,
                                                       size_t commandDataLen) {
  const CommandRow* row = commandRow(deviceCommand);
  if (row == nullptr) return COMMAND_NOT_HANDLED;
  uint32_t length = 0;
  // The row's build kind picks the way: a plain packer needs no data, a SPECIAL request carries
  // one argument, and PARAMETER and CHECKSUM take their content from the command data. Helper jobs
  // and the commands handled at once have no frame here and end in the default.
  switch (row->build) {
    case PACKER:
      row->pack(commandBuffer, &length);
      return encodeContent(length);
    case SPECIAL:
      if (deviceCommand == cmd::PING) {
        arcsec::packPingRequest(PING_ID, commandBuffer, &length);
      } else if (deviceCommand == cmd::BOOT) {
        arcsec::packBootRequest(PROGRAM_BOOTLOADER, commandBuffer, &length);
      } else {
        // Nothing to take the byte from: nothing is sent.
        if (commandData == nullptr || commandDataLen == 0) return INVALID_COMMAND_PARAMETER;
        arcsec::packAction15Request(commandData[0], commandBuffer, &length);
      }
      return encodeContent(length);
    case PARAMETER:
      return buildParamSetCommand(*row, commandData, commandDataLen);
    case CHECKSUM:
      return prepareChecksumCommand(commandData, commandDataLen);
    default:
      return COMMAND_NOT_HANDLED;
  }
}

ReturnCode StarTrackerHandler::buildParamSetCommand(const CommandRow& row, const uint8_t* data,
                                                    size_t size) {
  if (size > MAX_PATH_SIZE) return PATH_TOO_LONG;
  const std::string path = textOf(data, size);
  for (const ParameterBuilder& builder : PARAMETER_BUILDERS) {
    // Compared by address: the row and the builder have to refer to the same table object, not to
    // equal contents.
    if (builder.set != row.parameters) continue;
    size_t contentSize = 0;
    ReturnCode result = builder.create(path, std::span<uint8_t>(commandBuffer), contentSize);
    if (result != RESULT_OK) return result;
    return encodeContent(static_cast<uint32_t>(contentSize));
  }
  return COMMAND_NOT_HANDLED;
}

ReturnCode StarTrackerHandler::prepareChecksumCommand(const uint8_t* data, size_t size) {
  // Nine bytes are one for the region and four each for address and length, big-endian. 01 00 00
  // 10 00 00 00 02 00 means region 1, address 4096, length 512. A longer command is refused too.
  if (data == nullptr || size != 9) {
    warningStream << "StarTrackerHandler::prepareChecksumCommand: Invalid length" << std::endl;
    return INVALID_LENGTH;
  }
  ChecksumRequest request{data[0], SerialCodec::fromBytes<uint32_t>(data + 1, ByteOrder::BIG),
                          SerialCodec::fromBytes<uint32_t>(data + 5, ByteOrder::BIG)};
  uint32_t length = 0;
  arcsec::packChecksumRequest(request.region, request.address, request.length, commandBuffer,
                              &length);
  // Kept so that handleChecksumReply can compare the reply with what was asked; a refused command
  // leaves the former request in place.
  checksumCommand = request;
  return encodeContent(length);
}

// ---- Action commands -------------------------------------------------------------------------

ReturnCode StarTrackerHandler::checkGate(const CommandRow& row) {
  // Mode and submode both have to fit. A row gated to the firmware is therefore refused in
  // MODE_NORMAL, although the firmware runs there.
  if (row.gate == FIRMWARE && !(mode == MODE_ON && submode == SUBMODE_FIRMWARE)) {
    return FIRMWARE_REQUIRED;
  }
  if (row.gate == BOOTLOADER && !(mode == MODE_ON && submode == SUBMODE_BOOTLOADER)) {
    return BOOTLOADER_REQUIRED;
  }
  return RESULT_OK;
}

ReturnCode StarTrackerHandler::executeActionCommand(ActionId actionId, QueueId commandedBy,
                                                    const uint8_t* data, size_t size) {
  // These four work while a helper job runs, above all the stop, and so come before the busy test.
  // They skip the mode and gate checks as well.
  switch (actionId) {
    case cmd::STOP_HELPER:
      if (strHelper != nullptr) strHelper->stopProcess();
      return EXECUTION_COMPLETE;
    case cmd::SET_JSON_FILE:
      return setJsonFile(data, size);
    case cmd::DISABLE_TIMESTAMPING:
      if (strHelper != nullptr) strHelper->disableTimestamping();
      return EXECUTION_COMPLETE;
    case cmd::ENABLE_TIMESTAMPING:
      if (strHelper != nullptr) strHelper->enableTimestamping();
      return EXECUTION_COMPLETE;
    default:
      break;
  }
  if (strHelperExecuting) return HELPER_BUSY;
  const CommandRow* row = commandRow(actionId);
  // Helper jobs do not pass through the base's executeActionCommand below, so their mode is
  // checked here.
  if (row != nullptr && row->build == HELPER) {
    ReturnCode allowed = checkCommandAllowedInMode(actionId);
    if (allowed != RESULT_OK) return allowed;
  }
  if (row != nullptr) {
    ReturnCode gate = checkGate(*row);
    if (gate != RESULT_OK) return gate;
  }
  if (row != nullptr && row->build == HELPER) return startHelperJob(actionId, data, size);
  if (actionId == cmd::SET_DOWNLOAD_FILENAME || actionId == cmd::SET_FLASH_READ_FILENAME) {
    return setFileName(actionId, data, size);
  }
  return DeviceHandlerBase::executeActionCommand(actionId, commandedBy, data, size);
}

ReturnCode StarTrackerHandler::setJsonFile(const uint8_t* data, size_t size) {
  if (size > MAX_PATH_SIZE) return PATH_TOO_LONG;
  const std::string path = textOf(data, size);
  FilesystemHelper::GroundPath checked;
  ReturnCode result = FilesystemHelper::checkGroundPath(
      path, FilesystemHelper::PathRoots{true, false}, FilesystemHelper::PathUse::READ,
      "StarTrackerHandler::setJsonFile", checked);
  if (result != RESULT_OK) return result;
  struct stat info {};
  // A path with nothing at it is accepted, so the file may be put there later; it is opened only
  // when a parameter command is built. Something there that is not a regular file is refused.
  if (checked.exists(&info) && !S_ISREG(info.st_mode)) {
    return FilesystemHelper::refusePath("StarTrackerHandler::setJsonFile", path, "not a file");
  }
  paramJsonFile = path;
  return EXECUTION_COMPLETE;
}

ReturnCode StarTrackerHandler::executeFlashReadCommand(const uint8_t* data, size_t size) {
  // Region in byte 0, length in bytes 1 to 4, big-endian, then the path. Sizes up to 6 are
  // refused, so the path has at least two characters, and size - 5 cannot wrap below zero in the
  // next test.
  if (data == nullptr || size <= 6) {
    warningStream << "StarTrackerHandler::executeFlashReadCommand: Command too short" << std::endl;
    return COMMAND_TOO_SHORT;
  }
  if (size - 5 > MAX_PATH_SIZE) {
    warningStream << "StarTrackerHandler::executeFlashReadCommand: Received command with invalid"
                  << " path and filename" << std::endl;
    return PATH_TOO_LONG;
  }
  const uint8_t region = data[0];
  const auto length = SerialCodec::fromBytes<uint32_t>(data + 1, ByteOrder::BIG);
  return strHelper->startFlashRead(textOf(data + 5, size - 5), region, length);
}

ReturnCode StarTrackerHandler::startHelperJob(ActionId id, const uint8_t* data, size_t size) {
  if (strHelper == nullptr) return ObjectManagerIF::OBJECT_MISSING;
  ReturnCode result = RESULT_FAILED;
  switch (id) {
    case cmd::FLASH_READ:
      result = executeFlashReadCommand(data, size);
      break;
    case cmd::DOWNLOAD_IMAGE:
      result = size > MAX_PATH_SIZE ? PATH_TOO_LONG
                                    : strHelper->startImageDownload(textOf(data, size));
      break;
    case cmd::UPLOAD_IMAGE:
      result = size > MAX_FILE_PATH ? PATH_TOO_LONG
                                    : strHelper->startImageUpload(textOf(data, size));
      break;
    case cmd::FIRMWARE_UPDATE:
      result = size > MAX_FILE_PATH ? PATH_TOO_LONG
                                    : strHelper->startFirmwareUpdate(textOf(data, size));
      break;
    default:
      break;
  }
  // A job that did not start must not set the flag, since handleEvent might then never get the
  // event that clears it.
  if (result != RESULT_OK) return result;
  // From here the helper owns the line until its end event.
  strHelperExecuting = true;
  return EXECUTION_COMPLETE;
}

ReturnCode StarTrackerHandler::setFileName(ActionId id, const uint8_t* data, size_t size) {
  if (size > MAX_FILENAME_SIZE) return FILENAME_TOO_LONG;
  const std::string name = textOf(data, size);
  // The name must stay a single path element: no slash, not empty and neither of the two directory
  // names.
  bool plain = !name.empty() && name != "." && name != "..";
  for (char c : name) {
    // char may be signed, and a UTF-8 byte such as 0xC3 would then be negative and fall under the
    // test for control characters. As unsigned it is 195 and passes.
    auto u = static_cast<unsigned char>(c);
    plain = plain && c != '/' && u >= 0x20 && u != 0x7F;
  }
  if (!plain) {
    return FilesystemHelper::refusePath("StarTrackerHandler::setFileName", name,
                                        "not a plain file name");
  }
  if (id == cmd::SET_DOWNLOAD_FILENAME) {
    strHelper->setDownloadImageName(name);
  } else {
    strHelper->setFlashReadFilename(name);
  }
  return EXECUTION_COMPLETE;
}

void StarTrackerHandler::performOperationHook() { handleEvent(); }

void StarTrackerHandler::handleEvent() {
  if (eventQueue == nullptr) return;
  EventMessage message;
  while (eventQueue->receiveMessage(&message) == RESULT_OK) {
    if (message.readKind() != EVENT_KIND_REPORT) continue;
    if (message.readReporter() == STR_HELPER_ID) {
      // Has to come before the flag is cleared, since it depends on it. A frame half received
      // before the job would otherwise be joined to bytes that arrive after it.
      if (strHelperExecuting) datalink.resetDecoder();
      strHelperExecuting = false;
    } else {
      debugStream << "StarTrackerHandler::handleEvent: Did not subscribe to this event"
                  << std::endl;
    }
  }
}

// ---- Replies ---------------------------------------------------------------------------------

ReturnCode StarTrackerHandler::scanForReply(const uint8_t* start, size_t remainingSize,
                                            DeviceCommandId* foundId, size_t* foundLen) {
  // Decodes at most one frame and names the command it answers. foundLen is set on every path to
  // the bytes used: of 20 bytes with a frame ending at the 12th, bytesLeft is 8 and foundLen 12,
  // and the other 8 are left for another call.
  size_t bytesLeft = 0;
  ReturnCode result = datalink.decodeFrame(start, remainingSize, &bytesLeft);
  const size_t consumed = remainingSize - bytesLeft;
  if (result == ArcsecDatalinkLayer::FRAME_INCOMPLETE) {
    // The partial frame stays in the frame layer for the next read.
    *foundLen = consumed;
    return DROP_REMAINING_DATA;
  }
  *foundLen = consumed;
  if (result != RESULT_OK) return result;
  const uint8_t kind = datalink.getReplyType();
  const uint32_t length = datalink.getDecodedLength();
  // In too short a frame, id or status would be read from an earlier reply, as decodedFrame is
  // reused. From here on the handlers can count on the header, which is 3 bytes except for
  // KIND_GET_PARAMETER with 2.
  if (length < 2 || length < headerOf(kind)) return REPLY_LENGTH_MISMATCH;
  const uint8_t idByte = datalink.getReply()[0];
  bool known = false;
  switch (kind) {
    case KIND_SET_PARAMETER:
      known = findReplyId(SET_PARAMETER_REPLIES, idByte, *foundId);
      if (!known) {
        debugStream << "StarTrackerHandler::scanForParameterReply: Unknown parameter reply id"
                    << std::endl;
      }
      break;
    case KIND_GET_PARAMETER:
      known = findReplyId(GET_PARAMETER_REPLIES, idByte, *foundId);
      if (!known) {
        warningStream << "tarTrackerHandler::scanForGetParameterReply: UnkNown ID" << std::endl;
      }
      break;
    case KIND_TELEMETRY:
    case KIND_TELEMETRY_2:
      known = findReplyId(TELEMETRY_REPLIES, idByte, *foundId);
      if (!known) {
        debugStream << "StarTrackerHandler::scanForTmReply: Reply contains invalid reply id: "
                    << static_cast<unsigned>(idByte) << std::endl;
      }
      break;
    case KIND_ACTION:
      known = findReplyId(ACTION_REPLIES, idByte, *foundId);
      if (!known) {
        warningStream << "StarTrackerHandler::scanForActionReply: Unknown parameter reply id"
                      << std::endl;
      }
      break;
    default:
      debugStream << "StarTrackerHandler::scanForReply: Reply has invalid type id" << std::endl;
      break;
  }
  return known ? RESULT_OK : RESULT_FAILED;
}

// The packet argument is unused: the content is the one scanForReply left in datalink, so this has
// to run before another frame is decoded. Replies with a rule of their own come first, then
// parameter acknowledgements, and the rest is filled into the dataset of the command's row by its
// layout.
ReturnCode StarTrackerHandler::interpretDeviceReply(DeviceCommandId id, const uint8_t*) {
  switch (id) {
    case cmd::PING:
      return handlePingReply();
    case cmd::BOOT:
    case cmd::ONE_BYTE_ACTION:
      return RESULT_OK;
    case cmd::CHECKSUM:
      return handleChecksumReply();
    default:
      break;
  }
  const CommandRow* row = commandRow(id);
  if (row != nullptr && row->build == PARAMETER) return handleSetParamReply();
  const SetLayout* layout = row != nullptr && row->dataset != 0 ? Datasets::layoutOf(row->dataset)
                                                           : nullptr;
  if (layout == nullptr) {
    debugStream << "StarTrackerHandler::interpretDeviceReply: Unknown device reply id:" << id
                << std::endl;
    return DEVICE_REPLY_ID_UNKNOWN;
  }
  LocalPoolDataSetBase& set = *sets.bySetId(row->dataset);
  if (layout->kind == ReplyKind::PARAMETER) {
    fillFromReply(set, *layout, decoded(), datalink.getDecodedLength());
    return RESULT_OK;
  }
  ReturnCode result = handleTm(set, *layout);
  if (result == RESULT_OK && id == cmd::REQ_VERSION) checkProgram();
  return result;
}

ReturnCode StarTrackerHandler::handleTm(LocalPoolDataSetBase& set, const SetLayout& layout) {
  const uint8_t status = datalink.getStatusField();
  if (status != 0) {
    warningStream << "StarTrackerHandler::handleTm: Reply error: " << static_cast<unsigned>(status)
                  << std::endl;
    return TM_REPLY_ERROR;
  }
  return fillFromReply(set, layout, decoded(), datalink.getDecodedLength());
}

ReturnCode StarTrackerHandler::handlePingReply() {
  const uint32_t length = datalink.getDecodedLength();
  // Seven bytes are the header of 3 and the echoed id of 4. The length is tested before the id is
  // read, so that old bytes in the buffer cannot pass for an echo.
  if (datalink.getStatusField() != 0 || length < 7 ||
      SerialCodec::fromBytes<uint32_t>(decoded() + 3, ByteOrder::LITTLE) != PING_ID) {
    warningStream << "StarTrackerHandler::handlePingReply: Ping failed" << std::endl;
    return PING_FAILED;
  }
  return RESULT_OK;
}

ReturnCode StarTrackerHandler::handleSetParamReply() {
  const uint8_t status = datalink.getStatusField();
  const uint8_t parameterId = datalink.getReply()[0];
  if (status != 0) {
    warningStream << "StarTrackerHandler::handleSetParamReply: Failed to execute parameter set "
                     " command with parameter ID"
                  << static_cast<unsigned>(parameterId) << std::endl;
    // Gives up the running sequence; while the transition still lasts, stepFirmwareBoot begins
    // again with the boot.
    internalState = InternalState::IDLE;
    return SET_PARAM_FAILED;
  }
  // In IDLE the reply belongs to a single command from outside the boot sequence, and the upload
  // index must not move.
  if (internalState == InternalState::IDLE) return RESULT_OK;
  // The bound is tested first because uploadIndex may equal the table size after the last upload.
  // With 13 entries, the reply to index 12 makes it 13 and the state DONE. A reply with another id
  // changes nothing, so the sequence goes on waiting.
  if (uploadIndex < std::size(UPLOADS) && UPLOADS[uploadIndex].parameterId == parameterId) {
    uploadIndex++;
    internalState =
        uploadIndex == std::size(UPLOADS) ? InternalState::DONE : InternalState::UPLOAD;
  } else {
    debugStream << "StarTrackerHandler::handleStartup: Received parameter reply with unexpected"
                << " parameter ID" << std::endl;
  }
  return RESULT_OK;
}

ReturnCode StarTrackerHandler::handleChecksumReply() {
  const uint8_t status = datalink.getStatusField();
  if (status != 0) {
    warningStream << "StarTrackerHandler::handleActionReply: Failed to execute action "
                  << "command with action ID " << static_cast<unsigned>(datalink.getReply()[0])
                  << " and status " << static_cast<unsigned>(status) << std::endl;
    return ACTION_FAILED;
  }
  ChecksumReply reply;
  // Skips the 3 header bytes. scanForReply has made sure that an action reply has at least these,
  // so the subtraction cannot wrap.
  ReturnCode result =
      decodeChecksumReply(decoded() + 3, datalink.getDecodedLength() - 3, reply);
  if (result != RESULT_OK) return result;
  // Region, address and length must all match the last request, so a checksum of another range is
  // never stored under it.
  if (reply.region != checksumCommand.region) {
    warningStream << "StarTrackerHandler::handleChecksumReply: Region mismatch" << std::endl;
    return REGION_MISMATCH;
  }
  if (reply.address != checksumCommand.address) {
    warningStream << "StarTrackerHandler::handleChecksumReply: Address mismatch" << std::endl;
    return ADDRESS_MISMATCH;
  }
  if (reply.length != checksumCommand.length) {
    warningStream << "StarTrackerHandler::handleChecksumReply: Length mismatch" << std::endl;
    return REPLY_LENGTH_MISMATCH;
  }
  return fillDataset(sets.checksum, [&] {
    sets.checksum.value<uint32_t>(0) = reply.checksum;
    handleDeviceTM(&sets.checksum, cmd::CHECKSUM);
  });
}

// Runs after each version reply that was filled in and moves whichever state machine waits for
// one. With neither waiting, as for a version asked for by command, it changes no state.
void StarTrackerHandler::checkProgram() {
  const uint8_t program = sets.version.value<uint8_t>(VERSION_PROGRAM);
  if (program != PROGRAM_BOOTLOADER && program != PROGRAM_FIRMWARE) {
    warningStream << "StarTrackerHandler::checkProgram: Version set has invalid program ID"
                  << std::endl;
    return;
  }
  if (startupState == StartupState::WAIT_FOR_PROGRAM) {
    // Start-up ends in the bootloader, so a running firmware is rebooted first.
    startupState =
        program == PROGRAM_BOOTLOADER ? StartupState::DONE : StartupState::BOOT_BOOTLOADER;
  }
  if (internalState == InternalState::VERIFY_BOOT) {
    if (program == PROGRAM_FIRMWARE) {
      uploadIndex = 0;
      internalState = InternalState::UPLOAD;
    } else {
      warningStream << "StarTrackerHandler::checkProgram: Failed to boot firmware" << std::endl;
      relayEvent(BOOTING_FIRMWARE_FAILED);
      internalState = InternalState::FAILED_FIRMWARE_BOOT;
    }
  } else if (internalState == InternalState::VERIFY_BOOTLOADER) {
    if (program == PROGRAM_BOOTLOADER) {
      internalState = InternalState::DONE;
    } else {
      relayEvent(BOOTING_BOOTLOADER_FAILED);
      internalState = InternalState::FAILED_BOOTLOADER_BOOT;
    }
  }
}
