/*
 * Calls each request packer with fixed arguments and compares the bytes and the length it reports
 * with a literal expectation. Requests without a data block are rows of one table, run by a single
 * parameterized test. The two that carry a data block have a test of their own, since their
 * content is too long for a row. The buffers are one byte larger than the largest request and
 * filled with 0xEE, so a write past the end is seen.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

#include "mission/startracker/arcsecRequests.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Packer = std::function<void(uint8_t*, uint32_t*)>;

// The name becomes part of the test's name, so it may hold only letters, digits and underscores,
// and must be unique in the table.
struct PackCase {
  const char* name;
  Packer pack;
  Bytes content;
};

std::vector<PackCase> packCases() {
  using namespace arcsec;
  // The first byte is 1 for reading a parameter set, 2 for telemetry and 3 for an action. The ids
  // of the parameter rows are those the JSON sets use behind their 0, so loglevel is 3 in both
  // directions. Packers with arguments are wrapped in lambdas that leave only buffer and length
  // open. Multi-byte arguments have differing bytes, so a wrong order cannot pass: 0x11223344 must
  // give 44 33 22 11.
  return {
      {"GetLogLevel", packGetLogLevelRequest, {1, 3}},
      {"GetLimits", packGetLimitsRequest, {1, 5}},
      {"GetMounting", packGetMountingRequest, {1, 6}},
      {"GetCamera", packGetCameraRequest, {1, 9}},
      {"GetImageProcessor", packGetImageProcessorRequest, {1, 10}},
      {"GetCentroiding", packGetCentroidingRequest, {1, 11}},
      {"GetLisa", packGetLisaRequest, {1, 12}},
      {"GetMatching", packGetMatchingRequest, {1, 13}},
      {"GetTracking", packGetTrackingRequest, {1, 14}},
      {"GetValidation", packGetValidationRequest, {1, 15}},
      {"GetAlgo", packGetAlgoRequest, {1, 16}},
      {"GetSubscription", packGetSubscriptionRequest, {1, 18}},
      {"GetLogSubscription", packGetLogSubscriptionRequest, {1, 19}},
      {"GetDebugCamera", packGetDebugCameraRequest, {1, 20}},
      {"TimeTm", packTimeTmRequest, {2, 1}},
      {"VersionTm", packVersionTmRequest, {2, 2}},
      {"InterfaceTm", packInterfaceTmRequest, {2, 3}},
      {"PowerTm", packPowerTmRequest, {2, 11}},
      {"SolutionTm", packSolutionTmRequest, {2, 24}},
      {"TemperatureTm", packTemperatureTmRequest, {2, 27}},
      {"HistogramTm", packHistogramTmRequest, {2, 28}},
      {"Ping",
       [](uint8_t* b, uint32_t* l) { packPingRequest(0x11223344, b, l); },
       {3, 0, 0x44, 0x33, 0x22, 0x11}},
      {"Boot", [](uint8_t* b, uint32_t* l) { packBootRequest(0xA5, b, l); }, {3, 1, 0xA5}},
      {"Read",
       [](uint8_t* b, uint32_t* l) { packReadRequest(0x07, 0x0A0B0C0D, 0x1234, b, l); },
       {3, 3, 0x07, 0x0D, 0x0C, 0x0B, 0x0A, 0x34, 0x12}},
      {"Checksum",
       [](uint8_t* b, uint32_t* l) { packChecksumRequest(0x02, 0x01020304, 0xA1B2C3D4, b, l); },
       {3, 4, 0x02, 0x04, 0x03, 0x02, 0x01, 0xD4, 0xC3, 0xB2, 0xA1}},
      {"Erase", [](uint8_t* b, uint32_t* l) { packEraseRequest(0x09, b, l); }, {3, 5, 0x09}},
      {"Unlock",
       [](uint8_t* b, uint32_t* l) { packUnlockRequest(0x03, 0xDEADBEEF, b, l); },
       {3, 6, 0x03, 0xEF, 0xBE, 0xAD, 0xDE}},
      {"Reboot", packRebootRequest, {3, 7}},
      {"DownloadImage",
       [](uint8_t* b, uint32_t* l) { packDownloadImageRequest(0x00010203, b, l); },
       {3, 9, 0x03, 0x02, 0x01, 0x00}},
      {"Action15", [](uint8_t* b, uint32_t* l) { packAction15Request(0x5A, b, l); }, {3, 15, 0x5A}},
  };
}

class ArcsecPack : public ::testing::TestWithParam<PackCase> {};

TEST_P(ArcsecPack, WritesKindIdAndArgumentsLittleEndian) {
  std::array<uint8_t, arcsec::MAX_REQUEST_SIZE + 1> buffer;
  buffer.fill(0xEE);
  uint32_t length = 0;
  GetParam().pack(buffer.data(), &length);
  // The length must be right before it is used as a range and an index below, hence the assertion
  // that ends the test.
  ASSERT_EQ(length, GetParam().content.size());
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + length), GetParam().content);
  EXPECT_EQ(buffer[length], 0xEE) << "a byte behind the request was written";
}

INSTANTIATE_TEST_SUITE_P(Packers, ArcsecPack, ::testing::ValuesIn(packCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The write is given a length of 16, yet the whole block of 1024 bytes follows the 9 bytes of
// kind, id, region, address and length: 1033 in all. The upload has 6 bytes in front, which makes
// 1030.
TEST(ArcsecPackData, WriteAndUploadCarryTheWholeBlockWhateverTheLength) {
  std::array<uint8_t, arcsec::DATA_BLOCK_SIZE> block;
  // The pattern repeats only after 256 bytes, so a block copied from or to a shifted position does
  // not compare equal.
  for (size_t i = 0; i < block.size(); i++) block[i] = static_cast<uint8_t>(i * 7 + 1);
  std::array<uint8_t, arcsec::MAX_REQUEST_SIZE + 1> buffer;
  buffer.fill(0xEE);
  uint32_t length = 0;
  arcsec::packWriteRequest(0x04, 0x10203040, 0x0010, block, buffer.data(), &length);
  ASSERT_EQ(length, 1033u);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 9),
            (Bytes{3, 2, 0x04, 0x40, 0x30, 0x20, 0x10, 0x10, 0x00}));
  EXPECT_EQ(Bytes(buffer.begin() + 9, buffer.begin() + 1033), Bytes(block.begin(), block.end()));
  EXPECT_EQ(buffer[1033], 0xEE);

  // Without the new filling, bytes left from the write request could hide something the upload
  // packer did not write, or wrote too far.
  buffer.fill(0xEE);
  arcsec::packUploadImageRequest(0x0A0B0C0D, block, buffer.data(), &length);
  ASSERT_EQ(length, 1030u);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 6), (Bytes{3, 10, 0x0D, 0x0C, 0x0B, 0x0A}));
  EXPECT_EQ(Bytes(buffer.begin() + 6, buffer.begin() + 1030), Bytes(block.begin(), block.end()));
  EXPECT_EQ(buffer[1030], 0xEE);
}

}  // namespace
