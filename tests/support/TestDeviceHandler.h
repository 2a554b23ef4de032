#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "framework/datapool/LocalPoolVariable.h"
#include "framework/datapool/PoolEntry.h"
#include "framework/datapool/StaticLocalDataSet.h"
#include "framework/fdir/devicehandlers/DeviceHandlerBase.h"

// A device handler for tests of the base, and the pattern a real handler follows: one
// constexpr table of commands and replies, a frame format of its own, a dataset filled from
// one reply. Its device speaks frames of SYNC, reply id, payload length, payload.
namespace testdevice {

constexpr uint8_t SYNC = 0xA5;
// No reply.
constexpr DeviceCommandId CMD_NO_REPLY = 0x01;
// Reply of the same id with one big-endian 32-bit value, decoded into the dataset.
constexpr DeviceCommandId CMD_READ = 0x02;
// Answered under another id.
constexpr DeviceCommandId CMD_ALT = 0x03;
constexpr DeviceCommandId REPLY_ALT = 0x13;
// Starts a stream: the device answers with REPLY_PERIODIC again and again.
constexpr DeviceCommandId CMD_STREAM = 0x04;
constexpr DeviceCommandId REPLY_PERIODIC = 0x20;
// A command whose reply may take long.
constexpr DeviceCommandId CMD_SLOW = 0x05;
constexpr uint16_t SLOW_DELAY_CYCLES = 50;
// Its reply is time-controlled: awaited for TIMED_REPLY_MS, whatever the cycles.
constexpr DeviceCommandId CMD_TIMED = 0x06;
constexpr uint32_t TIMED_REPLY_MS = 500;
// Decoded at once by the scanner, without a reply entry.
constexpr DeviceCommandId REPLY_UNMAPPED = 0x7F;
// Tells the scanner to drop the rest of the block.
constexpr DeviceCommandId REPLY_DROP_REST = 0x7E;
// Found by the scanner without naming its length (a scanner's fault the base must survive).
constexpr DeviceCommandId REPLY_LENGTH_UNSET = 0x7D;

constexpr uint16_t REPLY_DELAY_CYCLES = 2;
constexpr uint16_t PERIODIC_DELAY_CYCLES = 3;
constexpr LocalPoolId VALUE_POOL_ID = 0;

std::vector<uint8_t> frame(DeviceCommandId id, std::vector<uint8_t> payload = {});
std::vector<uint8_t> valueFrame(uint32_t value);

class ValueSet : public StaticLocalDataSet<1> {
 public:
  explicit ValueSet(HasLocalDataPoolIF* owner) : StaticLocalDataSet(owner, CMD_READ) {}
  explicit ValueSet(ObjectId owner) : StaticLocalDataSet(Sid(owner, CMD_READ)) {}
  LocalPoolVariable<uint32_t> value{getSetSid().objectId, VALUE_POOL_ID, this};
};

// What the tests make the handler do; set before its task runs, or between synchronous cycles.
struct Script {
  ReturnCode normalBuild = DeviceHandlerIF::NO_COMMAND_TO_SEND;
  DeviceCommandId normalId = CMD_READ;
  ReturnCode transitionBuild = DeviceHandlerIF::NO_COMMAND_TO_SEND;
  DeviceCommandId transitionId = CMD_NO_REPLY;
  ReturnCode interpretResult = RESULT_OK;
  bool scannerSkipsForever = false;
  bool scannerErrorWithoutAdvance = false;
  bool scannerLengthBeyondData = false;
  // Periods of doStartUp and doShutDownStep before they finish; -1: never.
  int startUpPeriods = 0;
  int shutDownPeriods = 0;
  // Device transitions stay until this many periods passed; -1: never; 0: the default step.
  int transitionPeriods = 0;
  uint32_t transitionTimeoutMs = 1000;
  std::vector<uint8_t> switches;
};

class TestDeviceHandler : public DeviceHandlerBase {
 public:
  TestDeviceHandler(ObjectId objectId, ObjectId comInterface, CookieIF* cookie);

  Script script;
  ValueSet dataset{this};
  uint32_t startUpCalls = 0;
  uint32_t shutDownCalls = 0;
  uint32_t unmappedReplies = 0;
  uint32_t periodicReplies = 0;
  // Every mode the handler entered, transitional ones included.
  std::vector<Mode> modeHistory;

  // A missed value reply leaves the value invalid.
  void handleMissedReply(DeviceCommandId id) override;
  ReturnCode enablePeriodic(bool enable) { return setPeriodicReplyEnabled(enable, REPLY_PERIODIC); }
  ReturnCode enablePeriodicReplyOf(DeviceCommandId id) { return setPeriodicReplyEnabled(true, id); }
  bool isExecuting(DeviceCommandId id) const;
  // True when no command executes and no non-periodic reply is awaited.
  bool isQuiet() const;
  Mode currentMode() const { return mode; }
  void forceMode(Mode newMode) { applyMode(newMode, 0); }
  uint32_t missedRepliesToIgnore() const { return ignoreMissedRepliesCount; }
  uint32_t wiretapMode() const { return wiretappingMode; }
  QueueId wiretapReceiver() const { return requestedRawTraffic; }
  using DeviceHandlerBase::fdirInstance;
  using DeviceHandlerBase::CommandReplyRow;
  using DeviceHandlerBase::registerCommandTable;
  using DeviceHandlerBase::handleDeviceTM;
  using DeviceHandlerBase::sendRawData;
  using DeviceHandlerBase::setReplyAwaited;
  using DeviceHandlerBase::setReplyDelayCyclesLeft;
  using DeviceHandlerBase::unlinkReply;
  using DeviceHandlerBase::expectedRepliesWalked;
  ReplyMapEntry& replyEntry(DeviceCommandId id) { return deviceReplyMap.at(id); }

  static constexpr CommandReplyRow COMMAND_TABLE[] = {
      {CMD_NO_REPLY, NO_COMMAND_ID, 0, 0, false, 0},
      {CMD_READ, CMD_READ, REPLY_DELAY_CYCLES, 7, false, 1},
      {CMD_ALT, REPLY_ALT, REPLY_DELAY_CYCLES, 3, false, 0},
      {CMD_STREAM, REPLY_PERIODIC, PERIODIC_DELAY_CYCLES, 3, true, 0},
      {CMD_SLOW, CMD_SLOW, SLOW_DELAY_CYCLES, 3, false, 0},
      // The delay cycles are not used: the first countdown given with the table decides.
      {CMD_TIMED, CMD_TIMED, 1, 3, false, 0, 1},
  };
  // The countdown of CMD_TIMED's reply.
  UptimeCountdown timedReply{TIMED_REPLY_MS};

 protected:
  void onModeChanged() override;
  void doStartUp() override;
  void doShutDownStep() override;
  void doTransitionStep(Mode modeFrom, Submode submodeFrom) override;
  ReturnCode buildNormalDeviceCommand(DeviceCommandId* id) override;
  ReturnCode buildTransitionDeviceCommand(DeviceCommandId* id) override;
  ReturnCode buildCommandFromCommand(DeviceCommandId deviceCommand, const uint8_t* commandData,
                                     size_t commandDataLen) override;
  ReturnCode scanForReply(const uint8_t* start, size_t remainingSize, DeviceCommandId* foundId,
                          size_t* foundLen) override;
  ReturnCode interpretDeviceReply(DeviceCommandId id, const uint8_t* packet) override;
  void setUpCommandAndReplyMaps() override;
  uint32_t getTransitionTimeoutMs(Mode modeFrom, Mode modeTo) override;
  ReturnCode listPowerSwitches(const uint8_t** switches, uint8_t* numberOfSwitches) override;
  ReturnCode initializeLocalPoolEntries(LocalDataPool& localDataPoolMap,
                                        LocalDataPoolManager& poolManager) override;

 private:
  std::array<uint8_t, 16> commandBuffer{};
  PoolEntry<uint32_t> valueEntry{{0}};
  int stepsInMode = 0;
  Mode stepMode = MODE_OFF;
  ReturnCode buildSimpleCommand(DeviceCommandId id, const uint8_t* data = nullptr, size_t size = 0);
  bool finishAfter(int periods);
};

}  // namespace testdevice
