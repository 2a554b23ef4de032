/*
 * Builds telecommand packets with ploc::buildTc and reads them back through the CRC check and
 * SpTmReader, then feeds supervisor reports made by the simulation into the handler's report
 * classes. Packet bytes are checked by hand and against the simulation's own CRC code, so an error
 * shared by the builder and its reader would still show. The report cases compare return codes and
 * also the printed lines, which they catch from standard output. The tests share nothing but the
 * build helper and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/core/serialize/SerializeIF.h"
#include "mission/payload/plocFrame.h"
#include "mission/payload/supvReports.h"
#include "sim/payload/PlocSimFrame.h"
#include "sim/payload/SupervisorModel.h"
#include "tests/support/CaptureStdout.h"

using testsupport::CaptureStdout;
using Bytes = std::vector<uint8_t>;

namespace {

// Builds one packet around a payload whose byte i is i * 7 + 1 cut to eight bits (1, 8, 15, ...),
// so a shifted or lost byte changes the content. The outcome goes out through `result`; a refused
// build returns an empty vector, so callers must check `result` before they index the packet.
Bytes build(size_t payloadLen, ReturnCode& result, uint16_t apid = 0xA3) {
  // The 0xEE filling makes any byte written by a refused build visible in the comparison below.
  std::vector<uint8_t> buffer(ploc::MAX_PACKET_SIZE, 0xEE);
  Bytes payload(payloadLen);
  for (size_t i = 0; i < payloadLen; i++) payload[i] = static_cast<uint8_t>(i * 7 + 1);
  SpacePacketCreator creator;
  creator.setApid(apid);
  creator.setSequenceCount(1);
  size_t length = 0;
  result = ploc::buildTc(creator, buffer.data(), buffer.size(), payload.data(), payload.size(),
                         length);
  if (result != RESULT_OK) {
    // Nothing of a refused packet is written.
    EXPECT_EQ(buffer, std::vector<uint8_t>(ploc::MAX_PACKET_SIZE, 0xEE));
    return {};
  }
  // The buffer has the full packet size; only the `length` bytes that buildTc reports belong to
  // the packet.
  return {buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length)};
}

}  // namespace

// Tries both ends of the payload range. Framing costs 8 bytes, so 1016 payload bytes make a packet
// of 1024 that still fits, while 1017 would need 1025 and must be refused.
TEST(PlocFrame, TelecommandsFitTheBufferOrAreRefused) {
  for (size_t payloadLen : {size_t{0}, size_t{1}, size_t{1016}}) {
    SCOPED_TRACE(payloadLen);
    // Starts as a failure, so a build that never set it could not pass as a success.
    ReturnCode result = RESULT_FAILED;
    Bytes packet = build(payloadLen, result);
    ASSERT_EQ(result, RESULT_OK);
    ASSERT_EQ(packet.size(), payloadLen + 8);
    // Type telecommand, no secondary header, the APID; data length = payload + 1.
    EXPECT_EQ(packet[0], 0x10);
    EXPECT_EQ(packet[1], 0xA3);
    EXPECT_EQ(packet[3], 0x01);
    // The field counts the bytes after the six-byte header, less one: payload plus two CRC bytes
    // minus 1. For 1016 bytes that is 1017, or 0x03F9, which also exercises the high byte.
    EXPECT_EQ((packet[4] << 8) | packet[5], static_cast<int>(payloadLen + 1));
    EXPECT_TRUE(ploc::crcValid(packet.data(), packet.size()));
    // The model's own CRC code agrees.
    EXPECT_EQ(sim::payload::plocSimCrc(packet.data(), packet.size() - 2),
              (packet[packet.size() - 2] << 8) | packet.back());
    ploc::SpTmReader reader(packet.data(), packet.size());
    EXPECT_EQ(reader.checkLength(), RESULT_OK);
    EXPECT_TRUE(reader.crcValid());
  }
  // Starts as OK here, the reverse of above, so the refusal has to come from buildTc itself.
  ReturnCode result = RESULT_OK;
  build(1017, result);
  EXPECT_EQ(result, SerializeIF::SERIALIZE_BUFFER_TOO_SHORT);
}

// With no payload the packet is six header bytes and two CRC bytes, and its length field holds 2 -
// 1 = 1.
TEST(PlocFrame, TheEmptyTelecommandIsEightBytes) {
  ReturnCode result = RESULT_FAILED;
  Bytes packet = build(0, result, 0xA1);
  ASSERT_EQ(result, RESULT_OK);
  ASSERT_EQ(packet.size(), 8u);
  EXPECT_EQ(packet[4], 0x00);
  EXPECT_EQ(packet[5], 0x01);
}

// Five payload bytes give a packet of 13 bytes, so 104 single-bit errors are tried one at a time,
// in the header and in the CRC itself as well as in the payload.
TEST(PlocFrame, AnyFlippedBitIsRejected) {
  ReturnCode result = RESULT_FAILED;
  Bytes packet = build(5, result);
  ASSERT_EQ(result, RESULT_OK);
  for (size_t bit = 0; bit < packet.size() * 8; bit++) {
    Bytes flipped = packet;
    // Bit 13, for example, is byte 1 with mask 0x20.
    flipped[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    EXPECT_FALSE(ploc::crcValid(flipped.data(), flipped.size())) << "bit " << bit;
  }
  // Shorter than its header announces: not accepted, nothing read past the bytes.
  ploc::SpTmReader shortReader(packet.data(), packet.size() - 1);
  // The header announces 13 bytes and the reader was given 12.
  EXPECT_EQ(shortReader.checkLength(), SerializeIF::SERIALIZE_STREAM_TOO_SHORT);
  EXPECT_FALSE(shortReader.crcValid());
}

// Wraps the same report in both classes, since each must accept its own two APIDs (success and
// failure) and refuse those of the other. 0x206 belongs to neither.
TEST(PlocFrame, VerificationReportsCheckTheirApid) {
  const uint8_t tc[4] = {0x10, 0xA3, 0xC0, 0x01};
  struct Case {
    uint16_t apid;
    ReturnCode ack;
    ReturnCode exe;
  };
  const Case cases[] = {
      {0x200, RESULT_OK, supv::INVALID_APID},
      {0x201, supv::RECEIVED_ACK_FAILURE, supv::INVALID_APID},
      {0x202, supv::INVALID_APID, RESULT_OK},
      {0x203, supv::INVALID_APID, supv::RECEIVED_EXE_FAILURE},
      {0x206, supv::INVALID_APID, supv::INVALID_APID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.apid);
    Bytes report = sim::payload::verificationReport(c.apid, tc, 0x0102);
    // Six header bytes, the four telecommand bytes, two status bytes and two CRC bytes.
    ASSERT_EQ(report.size(), 14u);
    supv::AcknowledgmentReport ack(report.data(), report.size());
    supv::ExecutionReport exe(report.data(), report.size());
    ASSERT_EQ(ack.checkLength(), RESULT_OK);
    EXPECT_TRUE(ack.crcValid());
    // The two status bytes differ, so swapped byte order would read 0x0201 and fail.
    EXPECT_EQ(ack.getStatusCode(), 0x0102);
    // The reference is the whole first word of the telecommand, type bits included: 0x10A3, not
    // 0xA3.
    EXPECT_EQ(ack.getRefApid(), 0x10A3);
    CaptureStdout capture;
    EXPECT_EQ(ack.checkApid(), c.ack);
    EXPECT_EQ(exe.checkApid(), c.exe);
    capture.stop();
    char hex[8];
    std::snprintf(hex, sizeof(hex), "%x", c.apid);
    // A failure report has a valid APID: 0x201 returns an error code but must not print the
    // "Invalid apid" line. That line is therefore tied to INVALID_APID and not to any code other
    // than OK.
    const bool ackInvalid = c.ack == supv::INVALID_APID;
    EXPECT_EQ(capture.text().find(std::string("AcknowledgmentReport::checkApid: Invalid apid: 0x") +
                                  hex) != std::string::npos,
              ackInvalid);
    EXPECT_EQ(capture.text().find(std::string("ExecutionReport::checkApid: Invalid apid: 0x") +
                                  hex) != std::string::npos,
              c.exe == supv::INVALID_APID);
  }
}

// Pairs status codes with their texts and includes codes without one, such as 8 for the
// acknowledgment and 776 for the execution report. The unknown codes are printed differently: the
// acknowledgment report writes bare hex (0x8), the execution report pads to four digits (21
// becomes 0x0015).
TEST(PlocFrame, StatusTextsOfBothReports) {
  const uint8_t tc[4] = {0x10, 0xA3, 0xC0, 0x01};
  struct Case {
    bool ack;
    uint16_t status;
    const char* line;
  };
  const Case cases[] = {
      {true, 0, "Supervisor acknowledgment report status: Ok"},
      {true, 5, "Supervisor acknowledgment report status: Header empty"},
      {true, 7, "Supervisor acknowledgment report status: Route packet error"},
      {true, 8, "AcknowledgmentReport::printStatusInformation: Invalid status code: 0x8"},
      {true, 0x1AB, "AcknowledgmentReport::printStatusInformation: Invalid status code: 0x1ab"},
      {false, 0, "Supervisor execution failure report status: Ok"},
      {false, 20, "Supervisor execution failure report status: Test failed"},
      {false, 259,
       "Supervisor execution failure report status: Out of range, lenght check of parameter "
       "failed"},
      {false, 514, "Supervisor execution failure report status: SP data insufficient"},
      {false, 521, "Supervisor execution failure report status: Can not access tm"},
      {false, 775, "Supervisor execution failure report status: PG mb mpsocio low"},
      {false, 21, "ExecutionReport::printStatusInformation: Invalid status code: 0x0015"},
      {false, 776, "ExecutionReport::printStatusInformation: Invalid status code: 0x0308"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Bytes report =
        sim::payload::verificationReport(c.ack ? 0x201 : 0x203, tc, c.status);
    CaptureStdout capture;
    if (c.ack) {
      supv::AcknowledgmentReport(report.data(), report.size()).printStatusInformation();
    } else {
      supv::ExecutionReport(report.data(), report.size()).printStatusInformation();
    }
    capture.stop();
    // The added newline makes the text end where expected, so "0x8" could not match a longer
    // number. What stands before it on the line is left open.
    EXPECT_NE(capture.text().find(std::string(c.line) + "\n"), std::string::npos)
        << capture.text();
  }
}
