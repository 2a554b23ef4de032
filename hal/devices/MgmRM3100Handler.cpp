/*
 * Takes the chip through start-up as a loop: doStartUp picks the state,
 * buildTransitionDeviceCommand turns it into a command, and the reply's interpreter sets
 * commandExecuted, which lets the next doStartUp move on. Commands from all three builders pass
 * through buildSimple into one shared buffer. Replies are labelled by scanForReply, which must run
 * before the interpreters because they take the reply's length from replySize. cmmValue, tmrcValue
 * and cycleCounts hold what was last asked for, and the read-backs are compared with them.
 */
#include "hal/devices/MgmRM3100Handler.h"

#include "hal/devices/sensorConversions.h"

using namespace RM3100;

MgmRM3100Handler::MgmRM3100Handler(ObjectId objectId, ObjectId comInterfaceId, CookieIF* cookie,
                                   uint32_t transitionTimeMs)
    : DeviceHandlerBase(objectId, comInterfaceId, cookie, nullptr, 20),
      transitionTimeMs(transitionTimeMs) {}

void MgmRM3100Handler::setUpCommandAndReplyMaps() {
  LocalPoolDataSetBase* const datasets[] = {&dataset};
  registerCommandTable(COMMAND_TABLE, datasets);
}

ReturnCode MgmRM3100Handler::initializeLocalPoolEntries(LocalDataPool& localDataPoolMap,
                                                        LocalDataPoolManager& manager) {
  localDataPoolMap.emplace(FIELD_STRENGTHS, &fieldEntry);
  return manager.subscribePeriodic(dataset.getSetSid(), false, 10.0f, false);
}

// Drops the start-up progress at a mode change, so the next start-up configures the chip from the
// beginning.
void MgmRM3100Handler::onModeChanged() { startUpState = STATE_NONE; }

void MgmRM3100Handler::advanceWhenExecuted(uint32_t next) {
  if (commandExecuted) {
    commandExecuted = false;
    startUpState = next;
  }
}

// Writing CMM waits for its acknowledgement too, so that a CMM read-back that sent the start-up
// back writes CMM again.
void MgmRM3100Handler::doStartUp() {
  switch (startUpState) {
    case STATE_NONE:
      // A flag left over from earlier would move the CMM write state on before its own
      // acknowledgement arrived.
      commandExecuted = false;
      startUpState = STATE_CONFIGURE_CMM;
      break;
    case STATE_CONFIGURE_CMM:
      advanceWhenExecuted(STATE_READ_CMM);
      break;
    case STATE_READ_CMM:
      advanceWhenExecuted(STATE_CONFIGURE_TMRC);
      break;
    case STATE_CONFIGURE_TMRC:
      advanceWhenExecuted(STATE_READ_TMRC);
      break;
    case STATE_READ_TMRC:
      advanceWhenExecuted(STATE_NORMAL);
      // The call above may have left the state unchanged, so the switch to on is asked for only in
      // the pass that follows a matching TMRC read-back.
      if (startUpState == STATE_NORMAL) {
        applyMode(TRANSITION_TO_ON);
      }
      break;
    default:
      break;
  }
}

void MgmRM3100Handler::doShutDownStep() { applyMode(MODE_SWITCHING_OFF); }

ReturnCode MgmRM3100Handler::buildNormalDeviceCommand(DeviceCommandId* id) {
  *id = READ_FIELD;
  return buildSimple(READ_FIELD);
}

// The state is only read here. Until doStartUp moves it on or a failed read-back sets it back, a
// further call builds the same command again.
ReturnCode MgmRM3100Handler::buildTransitionDeviceCommand(DeviceCommandId* id) {
  switch (startUpState) {
    case STATE_CONFIGURE_CMM:
      *id = WRITE_CMM;
      break;
    case STATE_READ_CMM:
      *id = READ_CMM;
      break;
    case STATE_CONFIGURE_TMRC:
      // Every start-up sets the default data rate.
      tmrcValue = DEFAULT_TMRC;
      *id = WRITE_TMRC;
      break;
    case STATE_READ_TMRC:
      *id = READ_TMRC;
      break;
    default:
      // STATE_NONE has not begun and STATE_NORMAL is finished, so neither has anything to send.
      return NO_COMMAND_TO_SEND;
  }
  return buildSimple(*id);
}

ReturnCode MgmRM3100Handler::buildCommandFromCommand(DeviceCommandId deviceCommand,
                                                     const uint8_t* commandData,
                                                     size_t commandDataLen) {
  switch (deviceCommand) {
    case READ_FIELD:
    case WRITE_CMM:
    case READ_CMM:
    case READ_TMRC:
    case READ_CYCLE_COUNT:
      return buildSimple(deviceCommand);
    case WRITE_TMRC:
      if (commandData == nullptr || commandDataLen != 1) {
        return INVALID_COMMAND_PARAMETER;
      }
      // Stored before sending because buildSimple takes the byte from here; later TMRC read-backs
      // are compared with it too.
      tmrcValue = commandData[0];
      return buildSimple(WRITE_TMRC);
    case WRITE_CYCLE_COUNT:
      return buildCycleCountCommand(commandData, commandDataLen);
    default:
      return COMMAND_NOT_HANDLED;
  }
}

ReturnCode MgmRM3100Handler::buildCycleCountCommand(const uint8_t* commandData,
                                                    size_t commandDataLen) {
  if (commandData == nullptr || (commandDataLen != 2 && commandDataLen != 6)) {
    return INVALID_COMMAND_PARAMETER;
  }
  // The length picks the form: two bytes give one count for all axes, six give one for each. The
  // bytes 0x00 0xC8 thus become 200, 200, 200.
  CycleCountCommand parameters(commandDataLen == 2);
  if (parameters.deserialize(&commandData, &commandDataLen, ByteOrder::BIG) != RESULT_OK) {
    return INVALID_COMMAND_PARAMETER;
  }
  CycleCounts requested = parameters.counts();
  // All three counts are checked before any is stored, so a refused command leaves cycleCounts,
  // and with it the read-back comparison, unchanged. 450 passes, 451 is refused.
  for (uint16_t count : requested) {
    if (count > MAX_CYCLE_COUNT) {
      return INVALID_COMMAND_PARAMETER;
    }
  }
  cycleCounts = requested;
  return buildSimple(WRITE_CYCLE_COUNT);
}

// Points the base class at the command buffer and hands the build result through. The packet is
// not a copy: it changes with the next build, and after a failed build it still shows the previous
// command, so the result decides whether it counts.
ReturnCode MgmRM3100Handler::useCommand(ReturnCode built) {
  rawPacket = command.data();
  rawPacketLen = command.size();
  return built;
}

ReturnCode MgmRM3100Handler::buildSimple(DeviceCommandId id) {
  switch (id) {
    case READ_FIELD:
      // The length includes the address byte: one byte 0xA4 (0x80 | 0x24), then nine for three
      // 24-bit axes.
      return useCommand(command.read(READ_FLAG | MEASUREMENT_REG_START, READ_FIELD_LEN));
    case WRITE_CMM: {
      const uint8_t value[] = {cmmValue};
      return useCommand(command.write(CMM_REGISTER, value));
    }
    case READ_CMM:
      return useCommand(command.read(READ_FLAG | CMM_REGISTER, REGISTER_LEN));
    case WRITE_TMRC: {
      const uint8_t value[] = {tmrcValue};
      return useCommand(command.write(TMRC_REGISTER, value));
    }
    case READ_TMRC:
      return useCommand(command.read(READ_FLAG | TMRC_REGISTER, REGISTER_LEN));
    case WRITE_CYCLE_COUNT:
      // Most significant byte first, as the chip keeps and returns them.
      return useCommand(command.writeBig16(CYCLE_COUNT_START_REGISTER, cycleCounts));
    // The callers pass on only ids they have matched themselves, so what is left here is
    // READ_CYCLE_COUNT. A new command needs its own case, or it would be sent as this read.
    default:
      return useCommand(command.read(READ_FLAG | CYCLE_COUNT_START_REGISTER, CYCLE_COUNT_LEN));
  }
}

// Every transfer answers the command that was sent, byte for byte.
ReturnCode MgmRM3100Handler::scanForReply(const uint8_t* start, size_t remainingSize,
                                          DeviceCommandId* foundId, size_t* foundLen) {
  (void)start;
  *foundId = getPendingCommandId();
  *foundLen = remainingSize;
  // Kept because interpretDeviceReply gets only a pointer, and the parsers need the length to stay
  // within the reply.
  replySize = remainingSize;
  return RESULT_OK;
}

ReturnCode MgmRM3100Handler::interpretDeviceReply(DeviceCommandId id, const uint8_t* packet) {
  switch (id) {
    case READ_FIELD:
      return interpretField(packet);
    case READ_CMM:
      return interpretCmm(packet);
    case READ_TMRC:
      return interpretTmrc(packet);
    case READ_CYCLE_COUNT:
      return interpretCycleCounts(packet);
    case WRITE_CMM:
    case WRITE_TMRC:
    case WRITE_CYCLE_COUNT:
      // A write's reply brings no register value to check, so it only marks progress; the read
      // state that follows does the verifying.
      if (mode == MODE_STARTING_UP) {
        commandExecuted = true;
      }
      return RESULT_OK;
    default:
      return DEVICE_REPLY_ID_UNKNOWN;
  }
}

// Compared in every mode; only a start-up goes back to writing CMM.
ReturnCode MgmRM3100Handler::interpretCmm(const uint8_t* packet) {
  uint8_t value = 0;
  bool parsed = parseRegister(packet, replySize, value);
  // With the ignored bit masked out, a read-back of 0x77 still matches 0x75. cmmValue itself must
  // keep that bit clear, or no reply could match.
  if (!parsed || (value & ~CMM_IGNORED_BITS) != cmmValue) {
    if (mode == MODE_STARTING_UP) {
      startUpState = STATE_CONFIGURE_CMM;
    }
    return DEVICE_REPLY_MISMATCH;
  }
  if (mode == MODE_STARTING_UP) {
    commandExecuted = true;
  }
  return RESULT_OK;
}

ReturnCode MgmRM3100Handler::interpretTmrc(const uint8_t* packet) {
  uint8_t value = 0;
  if (!parseRegister(packet, replySize, value) || value != tmrcValue) {
    // In a start-up this makes the next command a write of the data rate, so the value is set
    // again before it is read again.
    startUpState = STATE_CONFIGURE_TMRC;
    return DEVICE_REPLY_MISMATCH;
  }
  commandExecuted = true;
  // The start-up's own read stays silent; a read in another mode is reported by event.
  if (mode != MODE_STARTING_UP) {
    raiseEvent(RM3100_TMRC_READ, tmrcValue, 0);
  }
  return RESULT_OK;
}

ReturnCode MgmRM3100Handler::interpretCycleCounts(const uint8_t* packet) {
  CycleCounts readBack{};
  // The comparison is with the counts last requested, or the defaults if none were.
  if (!parseCycleCounts(packet, replySize, readBack) || readBack != cycleCounts) {
    return DEVICE_REPLY_MISMATCH;
  }
  if (mode != MODE_STARTING_UP) {
    // The unsigned factor keeps the packing in 32 bits without sign trouble: 200 and 200 give
    // 13107400, which is 0x00C800C8.
    raiseEvent(RM3100_CYCLE_COUNT_READ, readBack[0] * 65536u + readBack[1], readBack[2]);
  }
  return RESULT_OK;
}

ReturnCode MgmRM3100Handler::interpretField(const uint8_t* packet) {
  std::array<int32_t, 3> counts{};
  if (!parseField(packet, replySize, counts)) {
    return DEVICE_REPLY_INVALID;
  }
  // A silent chip would read as a field of -1 counts on each axis (all ones), one stuck low as
  // exactly zero on all three: no measurement, so the set goes invalid.
  if (sensors::readsAsDeadChip(packet + 1, READ_FIELD_LEN - 1)) {
    invalidateDataset(dataset);
    return DEVICE_REPLY_INVALID;
  }
  updateDataset(dataset, [&] {
    for (size_t axis = 0; axis < 3; axis++) {
      // 7600 counts come out as about 100 uT.
      dataset.fieldStrengths[axis] = static_cast<float>(counts[axis]) * scaleFactor;
    }
  });
  return RESULT_OK;
}

// One limit, given at construction, serves every pair of modes.
uint32_t MgmRM3100Handler::getTransitionTimeoutMs(Mode modeFrom, Mode modeTo) {
  (void)modeFrom;
  (void)modeTo;
  return transitionTimeMs;
}
