#pragma once

#include <cstdint>

#include "mission/payload/plocFrame.h"
#include "mission/payload/supvDefinitions.h"

// The supervisor's verification reports, 14 bytes: header, 4 bytes not interpreted, the status
// code (bytes 10-11, big-endian), the CRC. Read in place over the received bytes.
namespace supv {

class VerificationReport : public ploc::SpTmReader {
 public:
  VerificationReport(const uint8_t* data, size_t size) : ploc::SpTmReader(data, size) {}
  // The status field; 0 while the report's bytes are too short to hold it.
  uint16_t getStatusCode() const;
  // The packet id of the telecommand the report answers (bytes 6-7).
  uint16_t getRefApid() const;
  // RESULT_OK for the report's success APID, its failure code for the failure APID, else
  // INVALID_APID with its warning.
  virtual ReturnCode checkApid() const = 0;
};

class AcknowledgmentReport : public VerificationReport {
 public:
  using VerificationReport::VerificationReport;
  ReturnCode checkApid() const override;
  void printStatusInformation() const;
};

class ExecutionReport : public VerificationReport {
 public:
  using VerificationReport::VerificationReport;
  ReturnCode checkApid() const override;
  void printStatusInformation() const;
};

// The texts of the status codes; nullptr for a code without one.
const char* ackStatusText(uint16_t status);
const char* exeStatusText(uint16_t status);

}  // namespace supv
