/*
 * Runs the UART communication interface against pseudo-terminals, with the test playing the device
 * at the far end. A cookie names the line, its settings and the reply buffer size; registration
 * opens and configures the line, a request reads into the buffer, and a separate read call hands
 * the reply out once. Bytes cross the pseudo-terminal with some delay, so tests repeat their
 * requests until a deadline. Log lines are captured and compared as text, which ties the tests to
 * the exact wording.
 */
#include "hal/linux/uart/UartComIF.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "sim/framework/PtyDevice.h"
#include "tests/hal/linux/ForeignCookie.h"
#include "tests/hal/linux/HostRunRoot.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const LINE = "/dev/ul-test";

class UartComIFTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory has to exist under the test's root before the pseudo-terminal can be given a
    // name in it.
    root.dir.makeDir("dev");
    ASSERT_TRUE(device.open(LINE));
  }

  // The line settings as the flight side's descriptor sees them.
  termios settingsOf(const std::string& file) {
    // Terminal settings belong to the line and not to one descriptor, so a second descriptor shows
    // what the interface has set. O_NOCTTY keeps the line from becoming the process's controlling
    // terminal.
    int fd = open(root.path(file).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios options{};
    EXPECT_EQ(tcgetattr(fd, &options), 0);
    close(fd);
    return options;
  }

  // Requests until `count` bytes arrived or the deadline; what was read.
  std::vector<uint8_t> readUntil(UartCookie& cookie, size_t request, size_t count) {
    std::vector<uint8_t> got;
    // A lost byte ends in a failed comparison after five seconds instead of a hang. The result may
    // then be shorter than `count`, and it may be longer if the last reply brought more.
    auto end = Clock::now() + std::chrono::seconds(5);
    while (got.size() < count && Clock::now() < end) {
      if (uart.requestReceiveMessage(&cookie, request) == RESULT_OK) {
        uint8_t* reply = nullptr;
        size_t size = 0;
        uart.readReceivedMessage(&cookie, &reply, &size);
        // Copied at once, since the next request may write to the same buffer.
        got.insert(got.end(), reply, reply + size);
        // An accepted request can still bring nothing; the short pause leaves the sender time to
        // run.
        if (size == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return got;
  }

  // Destroyed in reverse order: first the interface, then the device end, and last the root in
  // which the line has its name.
  HostRunRoot root;
  sim::PtyDevice device;
  UartComIF uart{0x49030003};
};

}  // namespace

TEST_F(UartComIFTest, EveryBaudRateAndParityIsSetOnTheLine) {
  // Indexed by the numeric value of UartBaudRate, so the order must follow that enum: entry 12 is
  // B9600. A new rate needs its entry here and a higher loop limit.
  constexpr speed_t EXPECTED[] = {
      B50,      B75,      B110,     B134,     B150,     B200,     B300,     B600,
      B1200,    B1800,    B2400,    B4800,    B9600,    B19200,   B38400,   B57600,
      B115200,  B230400,  B460800,  B500000,  B576000,  B921600,  B1000000, B1152000,
      B1500000, B2000000, B2500000, B3000000, B3500000, B4000000};
  // Each rate gets a line of its own, as one interface refuses a second registration of the same
  // file. Lines and cookies stay alive until the test ends.
  std::vector<std::unique_ptr<sim::PtyDevice>> lines;
  std::vector<std::unique_ptr<UartCookie>> cookies;
  for (uint32_t index = 0; index < 30; index++) {
    SCOPED_TRACE(index);
    std::string file = "/dev/ul-rate" + std::to_string(index);
    lines.push_back(std::make_unique<sim::PtyDevice>());
    ASSERT_TRUE(lines.back()->open(file));
    cookies.push_back(std::make_unique<UartCookie>(0x44000001, file,
                                                   static_cast<UartBaudRate>(index), 64));
    UartCookie& cookie = *cookies.back();
    // Walk through the parities and stop bits on the way.
    if (index % 3 == 1) cookie.setParityEven();
    // The remainders mix the settings: index 5 has odd parity (5 % 3 = 2), two stop bits (5 % 2 =
    // 1) and the second word size, CS6 (5 % 4 = 1). The pattern repeats after 12 rates.
    if (index % 3 == 2) cookie.setParityOdd();
    if (index % 2 == 1) cookie.setTwoStopBits();
    cookie.setBitsPerWord(static_cast<UartBitsPerWord>(index % 4));
    ASSERT_EQ(uart.initializeInterface(&cookie), RESULT_OK);
    termios options = settingsOf(file);
    EXPECT_EQ(cfgetospeed(&options), EXPECTED[index]);
    // Input and output speed are separate fields in termios, and both have to follow the cookie.
    EXPECT_EQ(cfgetispeed(&options), EXPECTED[index]);
    EXPECT_EQ((options.c_cflag & CSTOPB) != 0, index % 2 == 1);
    // A pseudo-terminal always keeps 8 data bits without parity: those settings are read
    // from what the interface hands to tcsetattr, built over settings with every bit set.
    termios built{};
    // Starting with every bit set shows that the function also clears what a cookie does not ask
    // for. From zeroed flags a forgotten clear would go unnoticed.
    built.c_cflag = ~tcflag_t{0};
    UartComIF::configureOptions(built, cookie);
    EXPECT_EQ((built.c_cflag & PARENB) != 0, index % 3 != 0);
    // Without parity the odd bit means nothing and is left as it was.
    if (index % 3 != 0) {
      EXPECT_EQ((built.c_cflag & PARODD) != 0, index % 3 == 2);
    }
    EXPECT_EQ((built.c_cflag & CSTOPB) != 0, index % 2 == 1);
    constexpr tcflag_t SIZES[] = {CS5, CS6, CS7, CS8};
    // The size is a field of several bits and not a flag, so the old value must be cleared before
    // the new one is set. Here it starts as CS8, with all its bits on.
    EXPECT_EQ(built.c_cflag & CSIZE, SIZES[index % 4]);
    EXPECT_EQ(cfgetospeed(&built), EXPECTED[index]);
    // Raw mode: no line editing, no echo, and no control characters turned into signals.
    EXPECT_EQ(options.c_lflag & (ICANON | ECHO | ECHOE | ECHONL | ISIG), 0u);
    // No software flow control, no carriage return or newline translation and no stripping of the
    // eighth bit, any of which would alter or swallow binary data.
    EXPECT_EQ(options.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
    EXPECT_EQ(options.c_oflag & (OPOST | ONLCR), 0u);
    EXPECT_EQ(options.c_cflag & CRTSCTS, 0u);
    EXPECT_NE(options.c_cflag & CREAD, 0u);
    // With VMIN and VTIME both 0 a read returns at once with whatever is there, even nothing.
    // Hence the short and empty reads that later tests deal with.
    EXPECT_EQ(options.c_cc[VMIN], 0);
    EXPECT_EQ(options.c_cc[VTIME], 0);
  }
}

TEST_F(UartComIFTest, UnsupportedBaudRateKeepsTheSpeed) {
  UartCookie first(1, LINE, UartBaudRate::RATE_9600, 16);
  ASSERT_EQ(uart.initializeInterface(&first), RESULT_OK);
  // A second interface object, because the first already has this file registered and would refuse
  // it.
  UartComIF other(0x49030004);
  // 30 is one past the last rate in the table above. Registration still succeeds, only the speed
  // stays as it was.
  UartCookie second(1, LINE, static_cast<UartBaudRate>(30), 16);
  testsupport::CaptureStdout capture;
  ASSERT_EQ(other.initializeInterface(&second), RESULT_OK);
  // Same device file a second time on one interface.
  EXPECT_EQ(uart.initializeInterface(&second), RESULT_FAILED);
  capture.stop();
  std::vector<std::string> expected{
      "WARNING: UartComIF::configureBaudrate: Baudrate not supported",
      "WARNING: UartComIF::initializeInterface: UART device /dev/ul-test already in use"};
  EXPECT_EQ(testsupport::logMessagesWithLevel(capture.text()), expected);
  // cfgetospeed needs an address. Bound to a const reference, the returned temporary can have its
  // address taken and lives until the end of the statement.
  EXPECT_EQ(cfgetospeed(&(const termios&)settingsOf(LINE)), B9600);
}

TEST_F(UartComIFTest, FixedSizeRepliesAndShortReads) {
  UartCookie cookie(1, LINE, UartBaudRate::RATE_115200, 8);
  // The reply size is fixed unless the cookie says otherwise, so a request that finds fewer bytes
  // than asked for fails.
  ASSERT_EQ(uart.initializeInterface(&cookie), RESULT_OK);
  testsupport::CaptureStdout capture;
  // Nothing arrived yet.
  EXPECT_EQ(uart.requestReceiveMessage(&cookie, 4), RESULT_FAILED);
  // One byte more than the buffer is refused without reading.
  EXPECT_EQ(uart.requestReceiveMessage(&cookie, 9), UartComIF::UART_READ_OVERFLOW);
  capture.stop();
  std::vector<std::string> expected{
      "WARNING: UartComIF::requestReceiveMessage: Only read 0 of 4 bytes",
      "WARNING: UartComIF::requestReceiveMessage: Next read would cause overflow!"};
  EXPECT_EQ(testsupport::logMessagesWithLevel(capture.text()), expected);

  ASSERT_TRUE(device.send(std::string("ABCDEFGH")));
  std::vector<uint8_t> got = readUntil(cookie, 8, 8);
  EXPECT_EQ(std::string(got.begin(), got.end()), "ABCDEFGH");
  uint8_t* reply = nullptr;
  size_t size = 5;
  // readUntil has already fetched the eight bytes, so no reply is left. The preset 5 shows that
  // the call really writes the size.
  ASSERT_EQ(uart.readReceivedMessage(&cookie, &reply, &size), RESULT_OK);
  EXPECT_EQ(size, 0u);

  // Without the fixed size, a short or empty read is a normal reply.
  UartComIF variable(0x49030005);
  UartCookie loose(1, LINE, UartBaudRate::RATE_115200, 8);
  // The one setting that differs from the cookie above: a request that finds nothing now succeeds
  // with length 0.
  loose.setNoFixedSizeReply();
  ASSERT_EQ(variable.initializeInterface(&loose), RESULT_OK);
  EXPECT_EQ(variable.requestReceiveMessage(&loose, 8), RESULT_OK);
  ASSERT_TRUE(device.send(std::string("xyz")));
  auto end = Clock::now() + std::chrono::seconds(5);
  size = 0;
  while (size == 0 && Clock::now() < end) {
    // Checked in every round, because an empty read must count as success too. Only the size tells
    // whether "xyz" has come.
    ASSERT_EQ(variable.requestReceiveMessage(&loose, 8), RESULT_OK);
    variable.readReceivedMessage(&loose, &reply, &size);
  }
  EXPECT_EQ(std::string(reply, reply + size), "xyz");
}

// A fixed-size reply that arrives in two pieces is completed by the next request, in order.
TEST_F(UartComIFTest, SplitFixedSizeReplyIsKeptAndCompleted) {
  UartCookie cookie(1, LINE, UartBaudRate::RATE_115200, 8);
  ASSERT_EQ(uart.initializeInterface(&cookie), RESULT_OK);
  // Requests until one does not come back empty-handed: the count of what was read so far.
  auto requestUntilSomething = [&](size_t request) {
    auto end = Clock::now() + std::chrono::seconds(5);
    ReturnCode result = RESULT_FAILED;
    std::vector<std::string> lines;
    while (Clock::now() < end) {
      // Made anew for each request, so `lines` holds only what the latest one printed.
      testsupport::CaptureStdout capture;
      result = uart.requestReceiveMessage(&cookie, request);
      capture.stop();
      lines = testsupport::logMessagesWithLevel(capture.text());
      // A silent line prints its first "Only read 0" only, then counts.
      bool nothing = lines.empty() || lines[0].find("Only read 0 ") != std::string::npos;
      // Ends on a full reply or on the first request that reports some bytes. Requests that found
      // nothing are repeated until the deadline.
      if (result == RESULT_OK || !nothing) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::make_pair(result, lines);
  };
  ASSERT_TRUE(device.send(std::string("ABC")));
  auto first = requestUntilSomething(8);
  EXPECT_EQ(first.first, RESULT_FAILED);
  ASSERT_FALSE(first.second.empty());
  EXPECT_EQ(first.second[0], "WARNING: UartComIF::requestReceiveMessage: Only read 3 of 8 bytes");
  uint8_t* reply = nullptr;
  size_t size = 9;
  ASSERT_EQ(uart.readReceivedMessage(&cookie, &reply, &size), RESULT_OK);
  // The three bytes stay inside the interface: until the reply is complete the caller gets length
  // 0, not a fragment.
  EXPECT_EQ(size, 0u);

  ASSERT_TRUE(device.send(std::string("DEFGH")));
  auto end = Clock::now() + std::chrono::seconds(5);
  ReturnCode result = RESULT_FAILED;
  while (result != RESULT_OK && Clock::now() < end) {
    // Requests made before the rest arrives may print warnings, which are not checked here.
    testsupport::CaptureStdout quiet;
    result = uart.requestReceiveMessage(&cookie, 8);
  }
  ASSERT_EQ(result, RESULT_OK);
  ASSERT_EQ(uart.readReceivedMessage(&cookie, &reply, &size), RESULT_OK);
  // The 3 kept bytes and the 5 new ones make up the requested 8, in the order they were sent.
  EXPECT_EQ(std::string(reply, reply + size), "ABCDEFGH");

  // Kept bytes cannot start a reply of another length: dropped, with a line.
  ASSERT_TRUE(device.send(std::string("xy")));
  // Two of four bytes: the request fails and the two are kept, as with "ABC" above.
  first = requestUntilSomething(4);
  EXPECT_EQ(first.first, RESULT_FAILED);
  testsupport::CaptureStdout capture;
  // Asks for 6 while the kept bytes belong to a reply of 4. Joining them would mix two replies, so
  // they are dropped first, and that warning is the first line printed.
  uart.requestReceiveMessage(&cookie, 6);
  capture.stop();
  auto lines = testsupport::logMessagesWithLevel(capture.text());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0],
            "WARNING: UartComIF::requestReceiveMessage: Dropped 2 bytes of an incomplete reply of 4 "
            "bytes");
}

TEST_F(UartComIFTest, SendReachesTheDeviceAndItsAnswerComesBack) {
  UartCookie cookie(1, LINE, UartBaudRate::RATE_115200, 16);
  cookie.setNoFixedSizeReply();
  ASSERT_EQ(uart.initializeInterface(&cookie), RESULT_OK);
  device.start([](const uint8_t* data, size_t length) {
    std::vector<uint8_t> answer(data, data + length);
    // Makes the answer differ from the command, so an echo of the sent bytes could not pass for
    // it.
    for (auto& byte : answer) byte = static_cast<uint8_t>(byte + 1);
    return answer;
  });
  // 0x0A is a newline, which a terminal with output processing would expand to two bytes. Exactly
  // three must reach the device.
  uint8_t command[3] = {0x10, 0x20, 0x0A};
  ASSERT_EQ(uart.sendMessage(&cookie, command, sizeof(command)), RESULT_OK);
  // The bytes reach the device end with a delay; comparing without this wait could see only part
  // of them.
  ASSERT_TRUE(device.waitForReceived(3, 5000));
  EXPECT_EQ(device.received(), std::vector<uint8_t>(command, command + 3));
  std::vector<uint8_t> got = readUntil(cookie, 16, 3);
  EXPECT_EQ(got, (std::vector<uint8_t>{0x11, 0x21, 0x0B}));
  // Length 0 is accepted before anything else is looked at.
  EXPECT_EQ(uart.sendMessage(nullptr, nullptr, 0), RESULT_OK);
}

TEST_F(UartComIFTest, CanonicalModeReadsWholeLines) {
  UartCookie cookie(1, LINE, UartBaudRate::RATE_9600, 32, UartMode::CANONICAL);
  ASSERT_EQ(uart.initializeInterface(&cookie), RESULT_OK);
  // No line yet.
  EXPECT_EQ(uart.requestReceiveMessage(&cookie, 0), RESULT_OK);
  ASSERT_TRUE(device.send(std::string("first line\nsecond\n")));
  // A count of 1 makes the helper stop at the first reply that is not empty. In canonical mode a
  // read returns at most one line, so the second line stays queued for the next call.
  std::vector<uint8_t> got = readUntil(cookie, 0, 1);
  EXPECT_EQ(std::string(got.begin(), got.end()), "first line\n");
  got = readUntil(cookie, 0, 1);
  EXPECT_EQ(std::string(got.begin(), got.end()), "second\n");

  // Two cycles into a buffer that the first line already fills: the next cycle overflows.
  UartComIF small(0x49030006);
  sim::PtyDevice other;
  ASSERT_TRUE(other.open("/dev/ul-small"));
  // "12345" and its newline are exactly 6 bytes, so after the first cycle the buffer has no room
  // left.
  UartCookie tight(1, "/dev/ul-small", UartBaudRate::RATE_9600, 6, UartMode::CANONICAL);
  tight.setReadCycles(2);
  ASSERT_EQ(small.initializeInterface(&tight), RESULT_OK);
  ASSERT_TRUE(other.send(std::string("12345\nabc\n")));
  auto end = Clock::now() + std::chrono::seconds(5);
  ReturnCode result = RESULT_OK;
  testsupport::CaptureStdout capture;
  // A request before the line has arrived succeeds with nothing read, so it is repeated until the
  // overflow shows or the deadline passes.
  do {
    result = small.requestReceiveMessage(&tight, 0);
  } while (result == RESULT_OK && Clock::now() < end);
  capture.stop();
  EXPECT_EQ(result, UartComIF::UART_READ_OVERFLOW);
  uint8_t* reply = nullptr;
  size_t size = 0;
  // The overflow does not discard what was read before it: the first line can still be fetched.
  ASSERT_EQ(small.readReceivedMessage(&tight, &reply, &size), RESULT_OK);
  EXPECT_EQ(std::string(reply, reply + size), "12345\n");
}

// A flood far larger than the reply buffer arrives whole and in order, one buffer at a time.
TEST_F(UartComIFTest, FloodLargerThanTheBufferArrivesInOrder) {
  UartCookie cookie(1, LINE, UartBaudRate::RATE_115200, 64);
  cookie.setNoFixedSizeReply();
  ASSERT_EQ(uart.initializeInterface(&cookie), RESULT_OK);
  std::vector<uint8_t> flood(3000);
  // 7 is odd, so the values repeat only after 256 bytes. A lost 64-byte buffer would shift what
  // follows by 64 * 7 = 448, or 192 modulo 256, and the comparison would fail.
  for (size_t i = 0; i < flood.size(); i++) flood[i] = static_cast<uint8_t>(i * 7);
  // Sent from its own thread, since the line may not hold 3000 bytes at once and the sender could
  // block until the reader drains it.
  std::thread sender([&] { device.send(flood); });
  // At most 64 bytes come with each request, so at least 47 requests are needed.
  std::vector<uint8_t> got = readUntil(cookie, 64, flood.size());
  sender.join();
  EXPECT_EQ(got, flood);
}

TEST_F(UartComIFTest, SimulatorEndClosing) {
  UartCookie cookie(1, LINE, UartBaudRate::RATE_115200, 16);
  cookie.setNoFixedSizeReply();
  ASSERT_EQ(uart.initializeInterface(&cookie), RESULT_OK);
  // Hangs up the device end while the interface still has its own descriptor open.
  device.closeLine();
  uint8_t command[2] = {1, 2};
  testsupport::CaptureStdout capture;
  // Writes and reads fail or find nothing; neither crashes or hangs.
  ReturnCode sent = uart.sendMessage(&cookie, command, sizeof(command));
  ReturnCode read = uart.requestReceiveMessage(&cookie, 16);
  capture.stop();
  // Either result is accepted for both calls; the test depends only on their returning.
  EXPECT_TRUE(sent == RESULT_OK || sent == RESULT_FAILED);
  EXPECT_TRUE(read == RESULT_OK || read == RESULT_FAILED);
  uint8_t* reply = nullptr;
  size_t size = 9;
  ASSERT_EQ(uart.readReceivedMessage(&cookie, &reply, &size), RESULT_OK);
  // With either result no reply may be left to hand out, and the preset 9 has to be overwritten.
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(uart.flushUartRxBuffer(&cookie), RESULT_OK);
  EXPECT_EQ(uart.flushUartTxAndRxBuf(&cookie), RESULT_OK);
  // A wait on the dead line lasts its time: a helper waiting for a reply does not spin on it.
  const auto start = Clock::now();
  EXPECT_EQ(uart.waitForInput(&cookie, 200), UartComIF::NO_INPUT);
  // The 10 ms less than the 200 asked for leave room for rounding in timers and clock.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(190));
}

// A cookie of another type is still refused by every call, the line's own ones too.
TEST_F(UartComIFTest, CookieOfAnotherTypeIsRefusedByEveryCall) {
  testsupport::ForeignCookie other;
  testsupport::CaptureStdout capture;
  // The shared helper covers the calls that device interfaces have in common. The three below
  // exist only on the UART interface, so they are checked here.
  testsupport::expectForeignCookieRefused(uart);
  EXPECT_EQ(uart.flushUartRxBuffer(&other), DeviceCommunicationIF::COM_IF_INVALID_COOKIE);
  EXPECT_EQ(uart.flushUartTxAndRxBuf(&other), DeviceCommunicationIF::COM_IF_INVALID_COOKIE);
  EXPECT_EQ(uart.waitForInput(&other, 0), DeviceCommunicationIF::COM_IF_INVALID_COOKIE);
  capture.stop();
}

TEST_F(UartComIFTest, CookieAndRegistrationChecks) {
  // Never registered. The sends below have to fail in their argument checks, before the line is
  // looked up.
  UartCookie cookie(1, LINE, UartBaudRate::RATE_115200, 16);
  UartCookie missing(1, "/dev/ul-none", UartBaudRate::RATE_115200, 16);
  UartCookie unregistered(1, "/dev/ul-other", UartBaudRate::RATE_115200, 16);
  testsupport::CaptureStdout capture;
  EXPECT_EQ(uart.initializeInterface(&missing), RESULT_FAILED);
  EXPECT_EQ(uart.initializeInterface(nullptr), DeviceCommunicationIF::COM_IF_INVALID_COOKIE);
  uint8_t byte = 0;
  // Null data with a length of 1 is refused before the cookie is examined, as the second expected
  // log line shows.
  EXPECT_EQ(uart.sendMessage(&cookie, nullptr, 1), RESULT_FAILED);
  EXPECT_EQ(uart.sendMessage(nullptr, &byte, 1), DeviceCommunicationIF::COM_IF_INVALID_COOKIE);
  // The right type but no registration: a plain failure, unlike the invalid-cookie code for a null
  // pointer.
  EXPECT_EQ(uart.sendMessage(&unregistered, &byte, 1), RESULT_FAILED);
  // A request for no bytes succeeds even for an unregistered cookie; from one byte on the
  // registration counts.
  EXPECT_EQ(uart.requestReceiveMessage(&unregistered, 0), RESULT_OK);
  EXPECT_EQ(uart.requestReceiveMessage(&unregistered, 1), RESULT_FAILED);
  EXPECT_EQ(uart.flushUartRxBuffer(nullptr), DeviceCommunicationIF::COM_IF_INVALID_COOKIE);
  EXPECT_EQ(uart.flushUartTxAndRxBuf(&unregistered), RESULT_FAILED);
  capture.stop();
  std::vector<std::string> lines = testsupport::logMessagesWithLevel(capture.text());
  // Only the first three lines and the last are compared, and the size check keeps those indexes
  // valid.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "WARNING: UartComIF::configureUartPort: Failed to open uart /dev/ul-nonewith error "
            "code 2No such file or directory");
  // Follows the failed open directly, so registering a null cookie in between printed no line of
  // its own.
  EXPECT_EQ(lines[1], "WARNING: UartComIF::sendMessage: Send data is nullptr");
  EXPECT_EQ(lines[2], "WARNING: UartComIF::sendMessasge: Invalid UART Cookie!");
  // The last line comes from flushing with a null cookie. The flush of the unregistered cookie
  // after it fails without printing one.
  EXPECT_EQ(lines.back(), "WARNING: UartComIF::flushUartRxBuffer: Invalid uart cookie!");
}
