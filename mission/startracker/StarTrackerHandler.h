/*
 * Declares the device handler as a set of hooks that its base class calls, together with the state
 * they leave for one another between calls. Commands go out through commandBuffer and the datalink
 * member, and replies come back through the same datalink, whose decoded frame the reply handlers
 * read in place. Two state variables spread slow work over several calls: startupState for the
 * start and internalState for the program boots. The return codes, events and size limits at the
 * top belong to the handler itself.
 */
#pragma once

#include <string>

#include "framework/core/events/Event.h"
#include "framework/core/ipc/MessageQueueIF.h"
#include "framework/core/timemanager/UptimeCountdown.h"
#include "framework/fdir/devicehandlers/DeviceHandlerBase.h"
#include "mission/startracker/ArcsecDatalinkLayer.h"
#include "mission/startracker/StrHelper.h"
#include "mission/startracker/starTrackerDefinitions.h"
#include "mission/startracker/strDatasets.h"

// The star tracker's device handler: one request frame and one reply frame per polling cycle on
// "/dev/ul-str". MODE_ON has a submode for each program of the device (bootloader, firmware);
// every firmware boot uploads thirteen parameter sets from the JSON file; MODE_NORMAL polls
// temperature and solution in turn. Long transfers run in the StrHelper task over the same
// line: while one runs (the busy flag) the handler neither sends, requests nor reads, and
// refuses every command but STOP_HELPER, SET_JSON_FILE, the time-stamping switches and
// MODE_OFF; the helper's end event clears the flag.
class StarTrackerHandler : public DeviceHandlerBase {
 public:
  static constexpr uint8_t INTERFACE_ID = ifid::STR_HANDLER;
  // The second argument has to differ for each code of this interface; two equal numbers would
  // make two results compare as the same.
  static constexpr ReturnCode PING_FAILED = makeReturnCode(INTERFACE_ID, 0xA1);
  static constexpr ReturnCode SET_PARAM_FAILED = makeReturnCode(INTERFACE_ID, 0xA5);
  static constexpr ReturnCode ACTION_FAILED = makeReturnCode(INTERFACE_ID, 0xA6);
  static constexpr ReturnCode PATH_TOO_LONG = makeReturnCode(INTERFACE_ID, 0xA7);
  static constexpr ReturnCode FILENAME_TOO_LONG = makeReturnCode(INTERFACE_ID, 0xA8);
  static constexpr ReturnCode INVALID_PROGRAM_ID = makeReturnCode(INTERFACE_ID, 0xA9);
  static constexpr ReturnCode TM_REPLY_ERROR = makeReturnCode(INTERFACE_ID, 0xAA);
  static constexpr ReturnCode COMMAND_TOO_SHORT = makeReturnCode(INTERFACE_ID, 0xAB);
  static constexpr ReturnCode INVALID_LENGTH = makeReturnCode(INTERFACE_ID, 0xAC);
  static constexpr ReturnCode REGION_MISMATCH = makeReturnCode(INTERFACE_ID, 0xAD);
  static constexpr ReturnCode ADDRESS_MISMATCH = makeReturnCode(INTERFACE_ID, 0xAE);
  static constexpr ReturnCode HELPER_BUSY = makeReturnCode(INTERFACE_ID, 0xB5);
  static constexpr ReturnCode BOOTLOADER_REQUIRED = makeReturnCode(INTERFACE_ID, 0xB7);
  static constexpr ReturnCode FIRMWARE_REQUIRED = makeReturnCode(INTERFACE_ID, 0xB8);

  static constexpr uint8_t EVENT_SUBSYSTEM = 119;
  static constexpr Event BOOTING_FIRMWARE_FAILED =
      event::makeEvent(EVENT_SUBSYSTEM, 1, SEVERITY_LOW);
  static constexpr Event BOOTING_BOOTLOADER_FAILED =
      event::makeEvent(EVENT_SUBSYSTEM, 2, SEVERITY_LOW);

  // The constructor's default for a handler without a power switch, so a real switch numbered 255
  // could not be told from it.
  static constexpr uint8_t NO_SWITCH = 0xFF;
  static constexpr uint32_t PING_ID = 85;
  static constexpr uint32_t BOOT_DELAY_MS = 1000;
  static constexpr uint32_t TRANSITION_TIMEOUT_MS = 15000;
  static constexpr size_t MAX_REPLY_READ = 1200;
  static constexpr uint16_t REPLY_DELAY_CYCLES = 3;
  // Longer than one read of MAX_REPLY_READ bytes: 1200 + 1200 leaves 2 of the 2402 bytes over, so
  // a reply of this length needs a third read.
  static constexpr size_t REPLY_LENGTH = 2402;
  static constexpr size_t MAX_PATH_SIZE = 50;
  static constexpr size_t MAX_FILE_PATH = 80;
  // The folder limit of 50 and the name limit of 30 add up to the 80 of MAX_FILE_PATH, so change
  // the three together.
  static constexpr size_t MAX_FILENAME_SIZE = 30;
  static constexpr const char* DEFAULT_JSON_PATH = "/mnt/sd0/startracker/ground-config.json";

  StarTrackerHandler(ObjectId objectId, ObjectId comIF, CookieIF* comCookie, StrHelper* strHelper,
                     uint8_t powerSwitch = NO_SWITCH);
  ~StarTrackerHandler() override;

  ReturnCode initialize() override;
  ReturnCode executeActionCommand(ActionId actionId, QueueId commandedBy, const uint8_t* data,
                                  size_t size) override;

 protected:
  void doStartUp() override;
  void doShutDownStep() override;
  ReturnCode buildNormalDeviceCommand(DeviceCommandId* id) override;
  ReturnCode buildTransitionDeviceCommand(DeviceCommandId* id) override;
  ReturnCode buildCommandFromCommand(DeviceCommandId deviceCommand, const uint8_t* commandData,
                                     size_t commandDataLen) override;
  ReturnCode scanForReply(const uint8_t* start, size_t remainingSize, DeviceCommandId* foundId,
                          size_t* foundLen) override;
  ReturnCode interpretDeviceReply(DeviceCommandId id, const uint8_t* packet) override;
  void setUpCommandAndReplyMaps() override;
  size_t getNextReplyLength(DeviceCommandId deviceCommand) override;
  uint32_t getTransitionTimeoutMs(Mode modeFrom, Mode modeTo) override;
  ReturnCode initializeLocalPoolEntries(LocalDataPool& localDataPoolMap,
                                        LocalDataPoolManager& poolManager) override;
  void invalidateReplyDatasets() override {}
  ReturnCode checkModeCombination(Mode mode, Submode submode) override;
  // The list is returned through a pointer, so the switch number has to live in a member that
  // outlasts the call.
  ReturnCode listPowerSwitches(const uint8_t** switches, uint8_t* numberOfSwitches) override;
  void performOperationHook() override;
  // A start leads to the bootloader submode, not to the firmware.
  Submode getStartUpSubmode() override { return startracker::SUBMODE_BOOTLOADER; }
  void doTransitionStep(Mode modeFrom, Submode subModeFrom) override;
  void offModeHook() override;
  void onModeChanged() override;
  ReturnCode beforeReplyRequest() override;

 private:
  // Holds the steps of both program boots in one variable, so a firmware boot and a bootloader
  // boot cannot be under way at once. Each has its own failure state, which keeps apart which of
  // the two went wrong.
  enum class InternalState : uint8_t {
    IDLE,
    BOOT_FIRMWARE,
    BOOT_DELAY,
    REQ_VERSION,
    VERIFY_BOOT,
    UPLOAD,  // the upload of uploadIndex is sent next
    WAIT_FOR_PARAM_REPLY,
    DONE,
    FAILED_FIRMWARE_BOOT,
    BOOT_BOOTLOADER,
    VERIFY_BOOTLOADER,
    FAILED_BOOTLOADER_BOOT,
  };
  // Kept apart from InternalState, so the steps of a start do not disturb those of a program boot.
  enum class StartupState : uint8_t { IDLE, CHECK_PROGRAM, WAIT_FOR_PROGRAM, BOOT_BOOTLOADER, DONE };

  // Takes only a length, so the content has to be in the handler's own buffer before the call.
  ReturnCode encodeContent(uint32_t length);
  ReturnCode buildParamSetCommand(const startracker::CommandRow& row, const uint8_t* data,
                                  size_t size);
  ReturnCode prepareChecksumCommand(const uint8_t* data, size_t size);
  ReturnCode checkGate(const startracker::CommandRow& row);
  ReturnCode executeFlashReadCommand(const uint8_t* data, size_t size);
  ReturnCode startHelperJob(ActionId id, const uint8_t* data, size_t size);
  ReturnCode setFileName(ActionId id, const uint8_t* data, size_t size);
  ReturnCode setJsonFile(const uint8_t* data, size_t size);
  void stepFirmwareBoot(Mode targetMode);
  void stepBootloaderReboot();
  void handleEvent();
  ReturnCode handleTm(LocalPoolDataSetBase& set, const startracker::SetLayout& layout);
  ReturnCode handleSetParamReply();
  ReturnCode handleChecksumReply();
  ReturnCode handlePingReply();
  void checkProgram();
  // The decoded frame (kind first) and its length.
  const uint8_t* decoded() const { return datalink.getReply() - 1; }

  // There is one record, so a second checksum request overwrites the values of the first.
  struct ChecksumRequest {
    uint8_t region = 0;
    uint32_t address = 0;
    uint32_t length = 0;
  } checksumCommand;
  MessageQueueIF* eventQueue = nullptr;
  // Keeps the frame decoded last. decoded() returns a pointer into it, one byte before getReply(),
  // so use that pointer before the next frame is decoded.
  ArcsecDatalinkLayer datalink;
  startracker::Datasets sets;
  startracker::PoolEntries poolEntries;
  StrHelper* strHelper;
  uint8_t commandBuffer[arcsec::MAX_FRAME_SIZE]{};
  UptimeCountdown bootCountdown{0};
  std::string paramJsonFile = DEFAULT_JSON_PATH;
  uint32_t normalStep = 0;
  InternalState internalState = InternalState::IDLE;
  // Counts through the parameter sets of one firmware boot, so it has to start again from 0 for
  // the next boot.
  size_t uploadIndex = 0;
  Mode bootTarget = MODE_ON;
  StartupState startupState = StartupState::IDLE;
  bool strHelperExecuting = false;
  uint8_t powerSwitch;
};
