/*
 * Gathers what is fixed about the wheel's protocol and how its data are stored, so that commands,
 * replies and datasets agree. A command id is also the first byte of its frame and of the reply,
 * and three of the ids name the dataset that their reply fills. The sizes describe frames with
 * their CRC, without flags or escapes. The dataset classes bind each value to a pool id, and the
 * handler creates the pool entries behind these ids.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/core/events/Event.h"
#include "framework/core/returnvalues/ReturnCode.h"
#include "framework/datapool/LocalPoolVariable.h"
#include "framework/datapool/StaticLocalDataSet.h"
#include "framework/fdir/devicehandlers/DeviceHandlerIF.h"

// The reaction wheel: its commands, reply lengths, pool ids, datasets, events and codes, and the
// frame helpers that the handler, its transfer function, its tests and its model share.
namespace RwDefinitions {

static constexpr uint8_t INTERFACE_ID = ifid::RW_HANDLER;
// Handler.
static constexpr ReturnCode INVALID_SPEED = makeReturnCode(INTERFACE_ID, 0xA0);
static constexpr ReturnCode INVALID_RAMP_TIME = makeReturnCode(INTERFACE_ID, 0xA1);
// Returned if the set speed data are missing or are not exactly SET_SPEED_DATA_LENGTH bytes long.
static constexpr ReturnCode SET_SPEED_INVALID_LENGTH = makeReturnCode(INTERFACE_ID, 0xA2);
// The wheel answered, but the second byte of its reply is 0.
static constexpr ReturnCode COMMAND_EXECUTION_FAILED = makeReturnCode(INTERFACE_ID, 0xA3);
static constexpr ReturnCode REPLY_CRC_ERROR = makeReturnCode(INTERFACE_ID, 0xA4);
// Frame transfer.
static constexpr ReturnCode FRAME_WRITE_FAILED = makeReturnCode(INTERFACE_ID, 0xB0);
static constexpr ReturnCode FRAME_READ_FAILED = makeReturnCode(INTERFACE_ID, 0xB1);
static constexpr ReturnCode INVALID_SUBSTITUTE = makeReturnCode(INTERFACE_ID, 0xB3);
static constexpr ReturnCode EMPTY_FRAME_TIMEOUT = makeReturnCode(INTERFACE_ID, 0xB5);
static constexpr ReturnCode START_MARKER_MISSING = makeReturnCode(INTERFACE_ID, 0xB6);

static constexpr uint8_t EVENT_SUBSYSTEM_ID = 118;
// Relayed when a status reply carries state 0.
static constexpr Event ERROR_STATE = event::makeEvent(EVENT_SUBSYSTEM_ID, 1, SEVERITY_HIGH);
// Relayed with the reset status as first parameter when that status is not 0.
static constexpr Event RESET_OCCURED = event::makeEvent(EVENT_SUBSYSTEM_ID, 2, SEVERITY_LOW);

// The ids must fit one byte, because the handler casts them to uint8_t for the frame. They are not
// contiguous: 7 is not used.
static constexpr DeviceCommandId RW_COMMAND_1 = 1;
static constexpr DeviceCommandId GET_LAST_RESET_STATUS = 2;
static constexpr DeviceCommandId CLEAR_LAST_RESET_STATUS = 3;
static constexpr DeviceCommandId GET_RW_STATUS = 4;
static constexpr DeviceCommandId RW_COMMAND_5 = 5;
static constexpr DeviceCommandId SET_SPEED = 6;
static constexpr DeviceCommandId GET_TEMPERATURE = 8;
static constexpr DeviceCommandId GET_TELEMETRY = 9;

// Each reply size counts the id, one result byte, the data and two CRC bytes. A reset status reply
// has one data byte: 1 + 1 + 1 + 2 = 5.
static constexpr size_t SIZE_GET_RESET_STATUS = 5;
static constexpr size_t SIZE_CLEAR_RESET_STATUS = 4;
// Ten data bytes: two speeds of four bytes each, then state and clcMode with one byte each.
static constexpr size_t SIZE_GET_RW_STATUS = 14;
static constexpr size_t SIZE_SET_SPEED_REPLY = 4;
static constexpr size_t SIZE_GET_TEMPERATURE_REPLY = 8;
// 87 data bytes: 23 for the first eight values and 64 for sixteen counters of four bytes. Together
// with the id, the result byte and the CRC that makes 91.
static constexpr size_t SIZE_GET_TELEMETRY_REPLY = 91;
// The reply length of a reply id; 0 for an id the wheel does not answer with.
size_t replyLength(uint8_t replyId);

// The id and two CRC bytes.
static constexpr size_t SIMPLE_COMMAND_LENGTH = 3;
// The id, four bytes of speed, two of ramp time and two of CRC.
static constexpr size_t SET_SPEED_COMMAND_LENGTH = 9;
// Length of the data handed to the handler with a set speed command: speed and ramp time, without
// id or CRC.
static constexpr size_t SET_SPEED_DATA_LENGTH = 6;
static constexpr size_t MAX_COMMAND_LENGTH = SET_SPEED_COMMAND_LENGTH;
// Twice the longest reply: 2 * 91 = 182.
static constexpr uint32_t MAX_REPLY_SIZE = 182;

// Limits for the magnitude of the speed, both inclusive; speedValid() accepts 0 in addition.
static constexpr int32_t MIN_SPEED = 1000;
static constexpr int32_t MAX_SPEED = 65000;
// Both limits are inclusive.
static constexpr uint16_t MIN_RAMP_TIME = 10;
static constexpr uint16_t MAX_RAMP_TIME = 10000;
bool speedValid(int32_t speed);
bool rampTimeValid(uint16_t rampTime);

// Frame bytes on the wire.
static constexpr uint8_t FRAME_FLAG = 0x7E;
// Within a frame, escaping follows the HDLC manner: 0x7E is sent as 0x7D 0x5E, and 0x7D as 0x7D
// 0x5D.
static constexpr uint8_t FRAME_ESCAPE = 0x7D;
static constexpr uint8_t ESCAPED_FLAG = 0x5E;
static constexpr uint8_t ESCAPED_ESCAPE = 0x5D;

// The CRC-16 (start 0xFFFF) of the first `length` bytes, written low byte first behind them.
// False when the buffer has no room for it.
bool appendCrc(uint8_t* frame, size_t length, size_t capacity);
// Whether the last two of `length` bytes (low byte first) are the CRC of the bytes before them.
bool crcMatches(const uint8_t* frame, size_t length);

// The three datasets share the pool of one handler, so an id must not occur twice. Values that
// come in both the status and the telemetry reply therefore have two ids, such as CURR_SPEED and
// TM_RW_CURR_SPEED. A new id also needs an entry in the handler's initializeLocalPoolEntries(), in
// the list of its type.
enum PoolIds : LocalPoolId {
  TEMPERATURE_C = 0,
  CURR_SPEED = 1,
  REFERENCE_SPEED = 2,
  STATE = 3,
  CLC_MODE = 4,
  LAST_RESET_STATUS = 5,
  CURRRENT_RESET_STATUS = 6,
  TM_LAST_RESET_STATUS = 7,
  TM_MCU_TEMPERATURE = 8,
  PRESSURE_SENSOR_TEMPERATURE = 9,
  PRESSURE = 10,
  TM_RW_STATE = 11,
  TM_CLC_MODE = 12,
  TM_RW_CURR_SPEED = 13,
  TM_RW_REF_SPEED = 14,
  INVALID_CRC_PACKETS = 15,
  INVALID_LEN_PACKETS = 16,
  INVALID_CMD_PACKETS = 17,
  EXECUTED_REPLIES = 18,
  COMMAND_REPLIES = 19,
  UART_BYTES_WRITTEN = 20,
  UART_BYTES_READ = 21,
  UART_PARITY_ERRORS = 22,
  UART_NOISE_ERRORS = 23,
  UART_FRAME_ERRORS = 24,
  UART_REG_OVERRUN_ERRORS = 25,
  UART_TOTAL_ERRORS = 26,
  SPI_BYTES_WRITTEN = 28,
  SPI_BYTES_READ = 29,
  SPI_REG_OVERRUN_ERRORS = 30,
  SPI_TOTAL_ERRORS = 31,
};

// Each set takes its id from the command whose reply fills it.
static constexpr uint32_t LAST_RESET_ID = GET_LAST_RESET_STATUS;
static constexpr uint32_t STATUS_SET_ID = GET_RW_STATUS;
static constexpr uint32_t TM_SET_ID = GET_TELEMETRY;

// Filled by two replies: the temperature comes from GET_TEMPERATURE, the other four values from
// GET_RW_STATUS. The template argument is the number of variables and has to grow with them.
class StatusSet : public StaticLocalDataSet<5> {
 public:
  explicit StatusSet(HasLocalDataPoolIF* owner) : StaticLocalDataSet(owner, STATUS_SET_ID) {}
  explicit StatusSet(ObjectId owner) : StaticLocalDataSet(Sid(owner, STATUS_SET_ID)) {}

  // The base class is constructed before the members, so getSetSid() can already be used in their
  // initialisers.
  LocalPoolVariable<int32_t> temperatureCelcius{getSetSid().objectId, TEMPERATURE_C, this};
  LocalPoolVariable<int32_t> currSpeed{getSetSid().objectId, CURR_SPEED, this};
  LocalPoolVariable<int32_t> referenceSpeed{getSetSid().objectId, REFERENCE_SPEED, this};
  LocalPoolVariable<uint8_t> state{getSetSid().objectId, STATE, this};
  LocalPoolVariable<uint8_t> clcMode{getSetSid().objectId, CLC_MODE, this};
};

// The first value keeps the last status that was not 0, even after the wheel's own status is
// cleared; the second follows each reply.
class LastResetSatus : public StaticLocalDataSet<2> {
 public:
  explicit LastResetSatus(HasLocalDataPoolIF* owner) : StaticLocalDataSet(owner, LAST_RESET_ID) {}
  explicit LastResetSatus(ObjectId owner) : StaticLocalDataSet(Sid(owner, LAST_RESET_ID)) {}

  LocalPoolVariable<uint8_t> lastNonClearedResetStatus{getSetSid().objectId, LAST_RESET_STATUS,
                                                       this};
  LocalPoolVariable<uint8_t> currentResetStatus{getSetSid().objectId, CURRRENT_RESET_STATUS,
                                                this};
};

// The variables stand in the order in which the telemetry reply carries them. The four rw values
// for state, mode and speeds are also refreshed by each status reply that could be stored.
class TmDataset : public StaticLocalDataSet<24> {
 public:
  explicit TmDataset(HasLocalDataPoolIF* owner) : StaticLocalDataSet(owner, TM_SET_ID) {}
  explicit TmDataset(ObjectId owner) : StaticLocalDataSet(Sid(owner, TM_SET_ID)) {}

  template <typename T>
  using Var = LocalPoolVariable<T>;
  Var<uint8_t> lastResetStatus{getSetSid().objectId, TM_LAST_RESET_STATUS, this};
  Var<int32_t> mcuTemperature{getSetSid().objectId, TM_MCU_TEMPERATURE, this};
  // This value and the pressure arrive as 32-bit integers and are converted to float by the
  // handler.
  Var<float> pressureSensorTemperature{getSetSid().objectId, PRESSURE_SENSOR_TEMPERATURE, this};
  Var<float> pressure{getSetSid().objectId, PRESSURE, this};
  Var<uint8_t> rwState{getSetSid().objectId, TM_RW_STATE, this};
  Var<uint8_t> rwClcMode{getSetSid().objectId, TM_CLC_MODE, this};
  Var<int32_t> rwCurrSpeed{getSetSid().objectId, TM_RW_CURR_SPEED, this};
  Var<int32_t> rwRefSpeed{getSetSid().objectId, TM_RW_REF_SPEED, this};
  Var<uint32_t> numOfInvalidCrcPackets{getSetSid().objectId, INVALID_CRC_PACKETS, this};
  Var<uint32_t> numOfInvalidLenPackets{getSetSid().objectId, INVALID_LEN_PACKETS, this};
  Var<uint32_t> numOfInvalidCmdPackets{getSetSid().objectId, INVALID_CMD_PACKETS, this};
  Var<uint32_t> numOfCmdExecutedReplies{getSetSid().objectId, EXECUTED_REPLIES, this};
  Var<uint32_t> numOfCmdReplies{getSetSid().objectId, COMMAND_REPLIES, this};
  Var<uint32_t> uartNumOfBytesWritten{getSetSid().objectId, UART_BYTES_WRITTEN, this};
  Var<uint32_t> uartNumOfBytesRead{getSetSid().objectId, UART_BYTES_READ, this};
  Var<uint32_t> uartNumOfParityErrors{getSetSid().objectId, UART_PARITY_ERRORS, this};
  Var<uint32_t> uartNumOfNoiseErrors{getSetSid().objectId, UART_NOISE_ERRORS, this};
  Var<uint32_t> uartNumOfFrameErrors{getSetSid().objectId, UART_FRAME_ERRORS, this};
  Var<uint32_t> uartNumOfRegisterOverrunErrors{getSetSid().objectId, UART_REG_OVERRUN_ERRORS,
                                               this};
  Var<uint32_t> uartTotalNumOfErrors{getSetSid().objectId, UART_TOTAL_ERRORS, this};
  Var<uint32_t> spiNumOfBytesWritten{getSetSid().objectId, SPI_BYTES_WRITTEN, this};
  Var<uint32_t> spiNumOfBytesRead{getSetSid().objectId, SPI_BYTES_READ, this};
  Var<uint32_t> spiNumOfRegisterOverrunErrors{getSetSid().objectId, SPI_REG_OVERRUN_ERRORS,
                                              this};
  Var<uint32_t> spiTotalNumOfErrors{getSetSid().objectId, SPI_TOTAL_ERRORS, this};
};

}  // namespace RwDefinitions
