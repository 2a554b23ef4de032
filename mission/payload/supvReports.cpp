/*
 * Turns the supervisor's two verification reports into return codes and readable text. checkApid
 * maps the packet's APID to success, to the report's own failure code or to INVALID_APID, while
 * the print methods read the status word from the packet and look it up in a constant table. Both
 * reports use the same field offsets and helpers and differ in their APIDs, failure code and
 * table. The status is read from the received bytes on each call, so those bytes must outlive the
 * report object.
 */
#include "mission/payload/supvReports.h"

#include <iomanip>

#include "framework/core/serviceinterface/ServiceInterface.h"

namespace supv {

namespace {

// Offsets count from the start of the packet, header included. The two status bytes at 10 and 11
// end just before the CRC, which fills bytes 12 and 13 of the 14.
constexpr size_t REF_APID_OFFSET = 6;
constexpr size_t STATUS_OFFSET = 10;

// Rows are matched by code and not by position, which lets the codes jump, as from 20 to 256.
struct StatusText {
  uint16_t code;
  const char* text;
};

constexpr StatusText ACK_TEXTS[] = {
    {0, "Ok"},         {1, "Bad param"},    {2, "Timeout"},
    {3, "RX error"},   {4, "TX error"},     {5, "Header empty"},
    {6, "Default code for NAK"},            {7, "Route packet error"},
};

// The same number means different things in the two tables: 2 is a timeout in an acknowledgement
// but a bad parameter here.
constexpr StatusText EXE_TEXTS[] = {
    {0, "Ok"},
    {1, "Init error"},
    {2, "Bad param"},
    {3, "Not initialized"},
    {4, "Bad periph ID"},
    {5, "Timeout"},
    {6, "RX error"},
    {7, "TX error"},
    {8, "Buf empty"},
    {9, "Buf full"},
    {10, "Nak, default error code"},
    {11, "Arb lost"},
    {12, "Busy"},
    {13, "Not implemented"},
    {14, "Alignment error"},
    {15, "Periph error"},
    {16, "Failed latch"},
    {17, "GPIO high"},
    {18, "GPIO low"},
    {19, "Test passed"},
    {20, "Test failed"},
    {256, "Nothing todo, not an error but a warning"},
    {257, "Power fault"},
    {258, "Invalid length"},
    {259, "Out of range, lenght check of parameter failed"},
    {260, "Out of heap memory"},
    {261, "Invalid state transition"},
    {262, "MPSoC already booting"},
    {263, "MPSoC already operational"},
    {264, "MPSoC boot failed"},
    {512, "SP not available"},
    {513, "SP data insufficient"},
    {514, "SP data insufficient"},
    {515, "MPSoC not in reset"},
    {516, "Flash init failed"},
    {517, "Flash erase failed"},
    {518, "Flash write failed"},
    {519, "Flash verify failed"},
    {520, "Can not access tm"},
    {521, "Can not access tm"},
    {768, "PG low"},
    {769, "PG 5V low"},
    {770, "PG 0V85 low"},
    {771, "PG 1V8 low"},
    {772, "PG misc low"},
    {773, "PG 3V3 low"},
    {774, "PG mb vaio low"},
    {775, "PG mb mpsocio low"},
};

// The search returns the first match, so a second row with the same code would never be reached.
// The text is a string literal and stays valid after the call.
template <size_t N>
const char* find(const StatusText (&table)[N], uint16_t code) {
  for (const StatusText& row : table) {
    if (row.code == code) return row.text;
  }
  return nullptr;
}

// The length is tested before a byte is touched: offset 10 needs at least 12 bytes. Bytes 0x01
// 0x02 give 258. A short packet gives 0, which is also a real status, so the length has to be
// checked before the value is relied on.
uint16_t be16At(const ploc::SpTmReader& reader, size_t offset) {
  if (reader.isNull() || reader.getBufferSize() < offset + 2) return 0;
  const uint8_t* raw = reader.getRawPacket();
  return static_cast<uint16_t>((raw[offset] << 8) | raw[offset + 1]);
}

// A failure APID still marks a proper report, so it gives its code without a warning.
ReturnCode checkApidOf(const char* who, uint16_t apid, uint16_t success, uint16_t failure,
                       ReturnCode failureCode) {
  if (apid == success) return RESULT_OK;
  if (apid == failure) return failureCode;
  warningStream << who << "::checkApid: Invalid apid: 0x" << std::hex << apid << std::dec
                << std::endl;
  return INVALID_APID;
}

}  // namespace


uint16_t VerificationReport::getStatusCode() const { return be16At(*this, STATUS_OFFSET); }

uint16_t VerificationReport::getRefApid() const { return be16At(*this, REF_APID_OFFSET); }

const char* ackStatusText(uint16_t status) { return find(ACK_TEXTS, status); }

const char* exeStatusText(uint16_t status) { return find(EXE_TEXTS, status); }

ReturnCode AcknowledgmentReport::checkApid() const {
  return checkApidOf("AcknowledgmentReport", getApid(), APID_ACK_SUCCESS, APID_ACK_FAILURE,
                     RECEIVED_ACK_FAILURE);
}

ReturnCode ExecutionReport::checkApid() const {
  return checkApidOf("ExecutionReport", getApid(), APID_EXE_SUCCESS, APID_EXE_FAILURE,
                     RECEIVED_EXE_FAILURE);
}

void AcknowledgmentReport::printStatusInformation() const {
  const uint16_t status = getStatusCode();
  if (const char* text = ackStatusText(status)) {
    warningStream << "Supervisor acknowledgment report status: " << text << std::endl;
    return;
  }
  warningStream << "AcknowledgmentReport::printStatusInformation: Invalid status code: 0x"
                << std::hex << status << std::dec << std::endl;
}

void ExecutionReport::printStatusInformation() const {
  const uint16_t status = getStatusCode();
  if (const char* text = exeStatusText(status)) {
    warningStream << "Supervisor execution failure report status: " << text << std::endl;
    return;
  }
  // Base and fill character persist in a stream, so both are put back for later output. Status 22,
  // which has no text, prints as 0x0016.
  warningStream << "ExecutionReport::printStatusInformation: Invalid status code: 0x"
                << std::setfill('0') << std::setw(4) << std::hex << status << std::dec
                << std::setfill(' ') << std::endl;
}

}  // namespace supv
