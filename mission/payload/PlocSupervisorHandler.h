#pragma once

#include <array>
#include <string>
#include <cstdint>

#include "framework/core/ipc/MessageQueueIF.h"
#include "framework/core/timemanager/UptimeCountdown.h"
#include "framework/fdir/devicehandlers/DeviceHandlerBase.h"
#include "framework/tmtc/packets/ccsds/SpacePacketCreator.h"
#include "hal/linux/gpio/Gpio.h"
#include "hal/linux/uart/UartComIF.h"
#include "mission/payload/PlocSupvHelper.h"
#include "mission/payload/plocFrame.h"
#include "mission/payload/supvDatasets.h"
#include "mission/payload/supvDefinitions.h"

class SdCardManager;

// The device handler of the payload computer's supervisor on its serial line. Every
// telecommand is commanded (nothing is sent by itself); each is answered by an acknowledgement,
// for the report commands by their report, and last by an execution report, whose reply id
// ends the command towards its commander. Long jobs run on the helper task, during which the
// handler keeps off the line.
class PlocSupervisorHandler : public DeviceHandlerBase {
 public:
  static constexpr uint32_t COMMAND_QUEUE_DEPTH = 20;
  static constexpr uint32_t EVENT_QUEUE_DEPTH = 100;
  static constexpr uint32_t TRANSITION_TIMEOUT_MS = 7000;
  static constexpr uint32_t BOOT_WAIT_MS = 2000;
  static constexpr uint32_t EXECUTION_DEFAULT_MS = 5000;
  static constexpr uint32_t ACKNOWLEDGE_MS = 70000;
  static constexpr uint32_t FACTORY_RESET_EXECUTION_MS = 70000;
  static constexpr uint32_t MRAM_EXECUTION_MS = 60000;
  static constexpr uint8_t NO_SWITCH = 0xFF;
  static constexpr size_t MAX_UPDATE_DATA = 150;
  static constexpr size_t MAX_FILENAME = 150;
  static constexpr size_t MAX_EVENT_BUFFER_PATH = 100;

  // How a telecommand's payload comes from the action data.
  enum class Build : uint8_t {
    EMPTY,      // no payload; the creator's sequence count stays
    COPY,       // the parameter bytes unchanged
    FIXED,      // the row's fixed bytes
    LATCHUP,    // the parameter bytes, the first a latchup id of at most 6
    WATCHDOG,   // one byte, 1 or 2
    ADDRESSES,  // start and end address, uint32 each, sent as their low 24 bits
    REVERSED,   // the parameter bytes in reverse order
    PREFIXED,   // the row's fixed bytes, then the parameter bytes
    TIME,       // the current time
  };
  struct TcRow {
    DeviceCommandId id;
    uint16_t apid;
    Build build;
    uint8_t parameters;  // bytes taken from the action data
    uint8_t fixedLen = 0;
    std::array<uint8_t, 2> fixed{};
  };
  static const TcRow* findTc(DeviceCommandId id);

  PlocSupervisorHandler(ObjectId objectId, ObjectId uartComIFid, CookieIF* comCookie,
                        Gpio uartIsolatorSwitch, uint8_t powerSwitch,
                        PlocSupvHelper* supvHelper);
  ~PlocSupervisorHandler() override;

  ReturnCode initialize() override;
  ReturnCode executeActionCommand(ActionId actionId, QueueId commandedBy, const uint8_t* data,
                                  size_t size) override;

  // The folder of the dump files below the active card's mount prefix.
  static constexpr const char* SUPERVISOR_FOLDER = "ploc/supervisor";
  // Data bytes in one MRAM packet.
  static constexpr uint32_t MRAM_PACKET_DATA = 1016;

  uint8_t getStartUpStep() const { return startupState; }
  // The dump file of the last command 30, as this profile opens it; empty before one.
  const std::string& getMramDumpFile() const { return activeMramFile; }
  DeviceCommandId getNextReplyId() const { return nextReplyId; }
  bool helperBusy() const { return plocSupvHelperExecuting; }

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
  ReturnCode listPowerSwitches(const uint8_t** switches, uint8_t* numberOfSwitches) override;
  void performOperationHook() override;
  void offModeHook() override;
  ReturnCode enableReplyInReplyMap(CommandLink command, uint8_t expectedReplies = 1,
                                   bool useAlternativeId = false,
                                   DeviceCommandId alternativeReplyId = 0) override;
  ReturnCode beforeReplyRequest() override;

 private:
  enum StartupStep : uint8_t { WAIT_BOOT = 0, BOOTING = 1, SET_TIME = 2, WAIT_TIME = 3, ON = 4 };

  std::array<uint8_t, ploc::MAX_PACKET_SIZE> commandBuffer{};
  SpacePacketCreator creator;
  DeviceCommandId nextReplyId = supv::NO_REPLY;
  uint8_t startupState = WAIT_BOOT;
  bool plocSupvHelperExecuting = false;
  Gpio uartIsolatorSwitch;
  uint8_t powerSwitch;
  UartComIF* uartComIf = nullptr;
  SdCardManager* sdcMan = nullptr;
  PlocSupvHelper* supvHelper;
  MessageQueueIF* eventQueue = nullptr;
  UptimeCountdown executionReportTimeout{EXECUTION_DEFAULT_MS};
  UptimeCountdown acknowledgementReportTimeout{ACKNOWLEDGE_MS};
  UptimeCountdown bootTimeout{BOOT_WAIT_MS, true};
  UptimeCountdown mramDumpTimeout{MRAM_EXECUTION_MS, true};

  supv::PoolEntries poolEntries;
  supv::HkSet hkset{this};
  supv::BootStatusReport bootStatusReport{this};
  supv::LatchupStatusReport latchupStatusReport{this};
  supv::LoggingReport loggingReport{this};
  supv::AdcReport adcReport{this};

  // MRAM packet assembly across reads of the line.
  std::array<uint8_t, ploc::MAX_PACKET_SIZE> spacePacketBuffer{};
  uint16_t bufferTop = 0;
  bool packetInBuffer = false;
  uint32_t expectedMramDumpPackets = 0;
  uint32_t receivedMramDumpPackets = 0;
  // The dump file, published (renamed from its temporary) when a dump command completes.
  std::string activeMramFile;
  // The temporary holds the running command's data.
  bool mramStaged = false;

  ReturnCode eventSubscription();
  // Helper jobs from action data.
  ReturnCode startUpdate(const uint8_t* data, size_t size);
  ReturnCode startEventBufferRequest(const uint8_t* data, size_t size);
  ReturnCode startMemoryCheck(const uint8_t* data, size_t size);
  // The zero-terminated file name and the memory id and start address behind it.
  ReturnCode extractBaseParams(const uint8_t*& data, size_t& size, std::string& file,
                               uint8_t& memId, uint32_t& startAddress);
  void handleEvent(EventMessage& message);
  ReturnCode buildPacket(const TcRow& row, const uint8_t* data, size_t size);
  ReturnCode writePayload(const TcRow& row, const uint8_t* data, size_t size, uint8_t* payload,
                          size_t& payloadLen);
  ReturnCode writeTime(uint8_t* payload, size_t& payloadLen);
  // The report that belongs to a command (0 for none) and the replies it expects.
  static DeviceCommandId reportOf(DeviceCommandId command);
  ReturnCode handleAckReport(const uint8_t* data);
  ReturnCode handleExecutionReport(const uint8_t* data);
  void reportReadGpio(const uint8_t* statusBytes);
  void sendFailureReport(DeviceCommandId replyId, ReturnCode status);
  void disableAllReplies();

  // Reports and MRAM dumps.
  ReturnCode handleReport(DeviceCommandId id, const uint8_t* data);
  ReturnCode storeReport(DeviceCommandId id, const uint8_t* data);
  ReturnCode parseMramPackets(const uint8_t* packet, size_t remainingSize,
                              DeviceCommandId* foundId, size_t* foundLen);
  ReturnCode handleMramDumpPacket(DeviceCommandId id);
  ReturnCode handleMramDumpFile(DeviceCommandId id);
  ReturnCode createMramDumpFile();
  ReturnCode stageMramDumpFile();
  ReturnCode appendToMramDumpFile(const uint8_t* data, size_t size);
  ReturnCode publishMramDumpFile();
  void increaseExpectedMramReplies(DeviceCommandId id);
  // A dump that cannot go on: its commander is told with the dump's id, the replies stop.
  void endMramDump(DeviceCommandId id, ReturnCode code);
};
