/*
 * Runs a sun sensor's converter through a small state machine. Start-up goes from IDLE to
 * SETUP_PENDING and waits for the setup's reply; normal mode then alternates between requesting a
 * conversion and fetching its results. Each command is built in one shared buffer, and the block
 * received is matched to the pending command, measured and decoded into the dataset. A successful
 * external temperature read diverts normal mode to external channel reads.
 */
#include "mission/acs/SusHandler.h"

#include <algorithm>

#include "framework/core/serialize/ByteReader.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "hal/devices/max1227.h"

using namespace SUS;

namespace {
// Bits 0-11 of a 16-bit result word: the count; the top nibble is not part of it.
constexpr uint16_t COUNT_MASK = 0x0FFF;
// Where reply 5 carries the temperature: the last two of its 25 bytes.
constexpr size_t EXTERNAL_TEMPERATURE_OFFSET = EXTERNAL_TEMPERATURE_LEN - 2;
}  // namespace

SusHandler::SusHandler(ObjectId objectId, uint8_t index, ObjectId comIF, CookieIF* comCookie)
    : DeviceHandlerBase(objectId, comIF, comCookie, nullptr, 20), index(index) {}

void SusHandler::setUpCommandAndReplyMaps() {
  // The command table numbers datasets from 1, so its 1 means this single entry and 0 means none.
  LocalPoolDataSetBase* const datasets[] = {&dataset};
  registerCommandTable(COMMAND_TABLE, datasets);
}

ReturnCode SusHandler::initializeLocalPoolEntries(LocalDataPool& localDataPoolMap,
                                                  LocalDataPoolManager& manager) {
  // The map receives the addresses of members, so the handler must outlive its use of them.
  localDataPoolMap.emplace(TEMPERATURE_C, &temperatureEntry);
  localDataPoolMap.emplace(CHANNEL_VEC, &channelEntries);
  return manager.subscribePeriodic(dataset.getSetSid(), false, DIAGNOSTIC_INTERVAL_S, true);
}

// Needs at least two calls. The first clears any old acknowledgement and lets the setup be sent; a
// later one, once interpretDeviceReply has set setupDone, enters the on mode. Calls in between
// change nothing.
void SusHandler::doStartUp() {
  if (internalState == IDLE) {
    setupDone = false;
    internalState = SETUP_PENDING;
    return;
  }
  if (internalState == SETUP_PENDING && setupDone) {
    applyMode(TRANSITION_TO_ON);
    setupDone = false;
    // Makes the first normal command a conversion, so that a fetch has results to read.
    internalState = CONVERT_NEXT;
  }
}

void SusHandler::doShutDownStep() {
  applyMode(MODE_SWITCHING_OFF);
  // Without this reset the next doStartUp would match neither of its branches and no setup would
  // be sent.
  internalState = IDLE;
}

// Once acknowledged, the setup is not sent again in the start-up's second slot of the period.
ReturnCode SusHandler::buildTransitionDeviceCommand(DeviceCommandId* id) {
  if (internalState != SETUP_PENDING || setupDone) {
    return NO_COMMAND_TO_SEND;
  }
  *id = SUS_SETUP;
  return buildCommandFromCommand(SUS_SETUP, nullptr, 0);
}

ReturnCode SusHandler::buildNormalDeviceCommand(DeviceCommandId* id) {
  // The state advances when a command is built, not when its reply arrives, so a lost reply does
  // not stop the alternation. EXTERNAL_CHANNELS does not advance: it repeats until shutdown.
  switch (internalState) {
    case EXTERNAL_CHANNELS:
      *id = SUS_EXTERNAL_CHANNELS;
      break;
    case CONVERT_NEXT:
      *id = SUS_CONVERT_ALL;
      internalState = FETCH_NEXT;
      break;
    case FETCH_NEXT:
      *id = SUS_FETCH_RESULTS;
      internalState = CONVERT_NEXT;
      break;
    default:
      return NO_COMMAND_TO_SEND;
  }
  return buildCommandFromCommand(*id, nullptr, 0);
}

// The action data of every command is ignored: none takes any.
ReturnCode SusHandler::buildCommandFromCommand(DeviceCommandId deviceCommand,
                                               const uint8_t* commandData, size_t commandDataLen) {
  (void)commandData;
  (void)commandDataLen;
  size_t length = 0;
  switch (deviceCommand) {
    case SUS_SETUP:
      commandBuffer[length++] = SETUP_BYTE;
      break;
    case SUS_CONVERT_ALL:
      // Emptying the FIFO first keeps results nobody fetched from being read as those of the new
      // conversion.
      commandBuffer[length++] = RESET_FIFO_BYTE;
      commandBuffer[length++] = CONVERT_ALL_BYTE;
      break;
    case SUS_FETCH_RESULTS:
      // The bus moves a byte in for each byte out, so 14 zeros clock in the 14 result bytes.
      // Filling also removes what an earlier command left in the shared buffer.
      std::fill(commandBuffer, commandBuffer + FETCH_RESULTS_LEN, 0x00);
      length = FETCH_RESULTS_LEN;
      break;
    case SUS_EXTERNAL_CHANNELS:
      adcBuildExternalConversionList(commandBuffer, LAST_CHANNEL, length);
      break;
    case SUS_EXTERNAL_TEMPERATURE:
      adcBuildExternalTemperatureRead(commandBuffer, length);
      break;
    default:
      return COMMAND_NOT_HANDLED;
  }
  // Points into the member buffer, so the packet holds only until the next command is built.
  rawPacket = commandBuffer;
  rawPacketLen = length;
  return RESULT_OK;
}

// The whole block is the reply to the command pending.
ReturnCode SusHandler::scanForReply(const uint8_t* start, size_t remainingSize,
                                    DeviceCommandId* foundId, size_t* foundLen) {
  (void)start;
  *foundId = getPendingCommandId();
  *foundLen = remainingSize;
  // Kept because interpretDeviceReply receives no length, and the decoders need one to stop at the
  // block's end.
  replyLength = remainingSize;
  return RESULT_OK;
}

ReturnCode SusHandler::interpretDeviceReply(DeviceCommandId id, const uint8_t* packet) {
  switch (id) {
    case SUS_SETUP:
      // The setup can also be commanded outside start-up; its reply is then accepted without
      // counting as a start-up acknowledgement.
      if (mode == MODE_STARTING_UP) {
        setupDone = true;
      }
      return RESULT_OK;
    case SUS_CONVERT_ALL:
      return RESULT_OK;
    case SUS_FETCH_RESULTS:
      return interpretResults(packet);
    case SUS_EXTERNAL_CHANNELS:
      return interpretExternalChannels(packet);
    case SUS_EXTERNAL_TEMPERATURE:
      return interpretExternalTemperature(packet);
    default:
      debugStream << "SusHandler::interpretDeviceReply: Unknown reply id" << std::endl;
      return UNKNOWN_REPLY_ID;
  }
}

// Reads everything into locals and checks the reader once at the end, so a block that is too short
// leaves the dataset unchanged. Words come high byte first: 0x01 0x2C reads as 300.
ReturnCode SusHandler::interpretResults(const uint8_t* packet) {
  ByteReader reader(packet, replyLength);
  uint16_t temperature = 0;
  uint16_t channels[CHANNELS] = {};
  reader.readBig(temperature);
  for (uint16_t& channel : channels) reader.readBig(channel);
  if (reader.status() != RESULT_OK) {
    return REPLY_LENGTH_MISMATCH;
  }
  return updateDataset(dataset, [&] {
    // The mask drops the top nibble before the conversion: 0x1190 becomes 0x190, a count of 400.
    dataset.temperatureCelcius.value = adcRawToTemperature(temperature & COUNT_MASK);
    std::copy(std::begin(channels), std::end(channels), dataset.channels.value);
  });
}

// Byte 0 comes while the first conversion byte goes out: it holds no result.
ReturnCode SusHandler::interpretExternalChannels(const uint8_t* packet) {
  ByteReader reader(packet, replyLength);
  uint16_t channels[CHANNELS] = {};
  // One skipped byte and six 2-byte words make up the 13 bytes of this reply.
  reader.skip(1);
  for (uint16_t& channel : channels) reader.readBig(channel);
  if (reader.status() != RESULT_OK) {
    return REPLY_LENGTH_MISMATCH;
  }
  return fillDataset(dataset, [&] {
    std::copy(std::begin(channels), std::end(channels), dataset.channels.value);
    // Marks the channels alone as valid, since this block carries no temperature.
    dataset.channels.setDataValid(true);
  });
}

ReturnCode SusHandler::interpretExternalTemperature(const uint8_t* packet) {
  ByteReader reader(packet, replyLength);
  uint16_t temperature = 0;
  // Skips 23 bytes, so the word is read from bytes 23 and 24.
  reader.skip(EXTERNAL_TEMPERATURE_OFFSET);
  reader.readBig(temperature);
  if (reader.status() != RESULT_OK) {
    return REPLY_LENGTH_MISMATCH;
  }
  ReturnCode result = fillDataset(dataset, [&] {
    dataset.temperatureCelcius.value = adcRawToTemperature(temperature & COUNT_MASK);
    dataset.temperatureCelcius.setDataValid(true);
  });
  if (result == RESULT_OK) {
    // Reached only when the dataset was filled. From then on normal mode sends external channel
    // reads in place of the conversion and fetch pair.
    internalState = EXTERNAL_CHANNELS;
  }
  return result;
}

uint32_t SusHandler::getTransitionTimeoutMs(Mode modeFrom, Mode modeTo) {
  (void)modeFrom;
  (void)modeTo;
  // The same 3 s limit holds for every transition, whatever the two modes are.
  return TRANSITION_TIMEOUT_MS;
}
