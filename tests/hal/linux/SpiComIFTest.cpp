/*
 * Runs the SPI communication interface against simulated GPIO chips and a simulated SPI bus, so
 * that locking, chip select, bus settings and replies can be checked without hardware. The fixture
 * installs both simulations and wires four register chips to the bus. A test then registers a
 * cookie, sends through it and fetches the reply, and compares the bus's transfer record, the GPIO
 * change record and the captured log with what it expects. The two records cover the whole bus and
 * chip, so tests clear them after setup steps whose traces would spoil a count.
 */
#include "hal/linux/spi/SpiComIF.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "hal/linux/DeviceFileSeam.h"
#include "hal/linux/gpio/GpiodSeam.h"
#include "hal/linux/gpio/LinuxLibgpioIF.h"
#include "platform/SimulatedBuses.h"
#include "platform/SimulatedGpio.h"
#include "sim/framework/RegisterDevices.h"
#include "tests/hal/linux/HostRunRoot.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"

namespace {

using platform::SimulatedBuses;
using platform::SimulatedGpioChips;

// The index of a device also gives its SPI mode, so four devices cover modes 0 to 3.
constexpr size_t DEVICES = 4;
// Reply buffer length given to the cookies. The size test sends exactly 32 bytes, then 33.
constexpr uint32_t MAX_SIZE = 32;

// Four register chips on one simulated bus, each selected by its own line of gpiochip0.
class SpiComIFTest : public ::testing::Test {
 protected:
  // The length of the reply the interface hands out now.
  size_t replyLength(SpiCookie& cookie) {
    uint8_t* reply = nullptr;
    // Preset to a value no reply here can have: a call that left the size untouched would return
    // 99 and not pass for an empty reply.
    size_t size = 99;
    // Reading also uses up the reply: a second call without a new transfer gives length 0.
    EXPECT_EQ(spi.readReceivedMessage(&cookie, &reply, &size), RESULT_OK);
    return size;
  }
  void SetUp() override {
    // The fixture's members are built before SetUp runs, so both interfaces already exist here.
    // The seams must be in place before anything is registered, because registration reaches the
    // GPIO lines and the bus file.
    gpioseam::setSeam(&SimulatedGpioChips::seam());
    devicefile::setSeam(&SimulatedBuses::seam());
    ASSERT_TRUE(SimulatedGpioChips::instance().addChip("gpiochip0", "cs", 8));
    bus = SimulatedBuses::instance().addSpiBus("/dev/spi-main");
    ASSERT_NE(bus, nullptr);
    auto* cookie = new GpioCookie();
    for (size_t i = 0; i < DEVICES; i++) {
      // Id 10 + i drives line i, which starts high. A chip answers while its line is low, so no
      // chip is selected at the start.
      ASSERT_EQ(cookie->addGpio(csId(i), new GpiodRegularByChip("gpiochip0", i, "cs",
                                                                gpio::Direction::OUT,
                                                                gpio::Levels::HIGH)),
                RESULT_OK);
      chips.push_back(std::make_unique<sim::SpiRegisterDevice>(64));
      for (uint8_t reg = 0; reg < 64; reg++) {
        // Each chip gets its own range of values: chip 1 holds 64 to 127, chip 3 holds 192 to 255,
        // which still fits a byte. A reply from the wrong chip or register therefore shows in the
        // value.
        chips[i]->registers().set(reg, static_cast<uint8_t>(i * 64 + reg));
      }
      // The name ends in the chip's digit, which the concurrency test reads back from the transfer
      // record.
      chips[i]->attachTo(*bus, "chip" + std::to_string(i), platform::lineLow("gpiochip0", i));
    }
    // The fixture takes ownership before the raw pointer is handed on, so the cookie lives on
    // after SetUp returns.
    gpioCookie.reset(cookie);
    ASSERT_EQ(gpioIF.addGpios(cookie), RESULT_OK);
  }
  void TearDown() override {
    // The seams are set through free functions and would outlast the fixture, so they are taken
    // out again for whatever runs next in the process.
    devicefile::setSeam(nullptr);
    gpioseam::setSeam(nullptr);
  }

  static GpioId csId(size_t device) { return static_cast<GpioId>(10 + device); }
  // Device i: mode i, speed (i + 1) MHz.
  std::unique_ptr<SpiCookie> makeCookie(size_t device) {
    // The device index is the cookie's address as well, so two cookies made for the same device
    // collide at registration.
    return std::make_unique<SpiCookie>(device, csId(device), MAX_SIZE,
                                       static_cast<uint8_t>(device % 4),
                                       static_cast<uint32_t>((device + 1) * 1000000));
  }
  // Reads `count` registers from `first` on through one full-duplex transfer.
  ReturnCode readRegisters(SpiCookie& cookie, uint8_t first, size_t count,
                           std::vector<uint8_t>& values) {
    // One command byte, then a zero byte for each register, because in full duplex a reply byte
    // only arrives while a byte is sent.
    std::vector<uint8_t> command(count + 1, 0);
    // Register 4 gives 0xC4. `first` has to stay below 64, or it would run into the two upper
    // bits.
    command[0] = static_cast<uint8_t>(0x80 | 0x40 | first);
    ReturnCode result = spi.sendMessage(&cookie, command.data(), command.size());
    // On failure `values` keeps what the caller had in it.
    if (result != RESULT_OK) return result;
    uint8_t* reply = nullptr;
    size_t size = 0;
    result = spi.readReceivedMessage(&cookie, &reply, &size);
    // The byte received during the command byte carries no register value and is skipped. For
    // count = 2 the reply has 3 bytes and 2 are kept.
    values.assign(reply + 1, reply + size);
    return result;
  }

  HostRunRoot root;
  // Not owned: the bus belongs to the simulation, the fixture only keeps the pointer it got from
  // there.
  platform::SimulatedSpiBus* bus = nullptr;
  std::vector<std::unique_ptr<sim::SpiRegisterDevice>> chips;
  // Declared before `spi`, which is given its address. Members are destroyed in reverse order, so
  // the SPI interface goes first.
  LinuxLibgpioIF gpioIF{0x49010005};
  std::unique_ptr<GpioCookie> gpioCookie;
  SpiComIF spi{0x49020004, "/dev/spi-main", &gpioIF};
};

}  // namespace

// Four threads send 100 messages each through one interface. Wrong reply bytes, settings of
// another device, overlapping transfers or crossed chip selects would each show that the bus lock
// does not cover the whole exchange.
TEST_F(SpiComIFTest, ConcurrentTransfersNeverInterleaveAndKeepTheirOwnSettings) {
  std::vector<std::unique_ptr<SpiCookie>> cookies;
  for (size_t i = 0; i < DEVICES; i++) {
    cookies.push_back(makeCookie(i));
    // Wait long enough for the others' transfers under sanitizers.
    cookies.back()->setMutexParams(LockWaitMode::WAIT_TIMEOUT, 2000);
    ASSERT_EQ(spi.initializeInterface(cookies.back().get()), RESULT_OK);
  }
  // Setup and registration may have moved lines. Only the changes made by the transfers are to be
  // counted.
  SimulatedGpioChips::instance().clearChanges();
  constexpr int ROUNDS = 100;
  // The threads only count failures here; the main thread checks the sum once, after the join.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (size_t i = 0; i < DEVICES; i++) {
    // `i` is captured by value because the loop goes on changing it while the thread runs. The
    // rest is shared by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      for (int round = 0; round < ROUNDS; round++) {
        std::vector<uint8_t> values;
        // Starts at 0 to 31, so eight registers end at 38 at most and stay within the chip's 64.
        uint8_t first = static_cast<uint8_t>(round % 32);
        if (readRegisters(*cookies[i], first, 8, values) != RESULT_OK) failures++;
        for (size_t k = 0; k < values.size(); k++) {
          // Device 2, first = 5, k = 3 expects 2 * 64 + 5 + 3 = 136. After a failed read `values`
          // is empty, so that round counts as one failure.
          if (values[k] != static_cast<uint8_t>(i * 64 + first + k)) failures++;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);

  auto transfers = bus->transfers();
  ASSERT_EQ(transfers.size(), DEVICES * ROUNDS);
  for (const auto& transfer : transfers) {
    // Guards the index in the next line: in "chip2" the character at position 4 is '2', which
    // gives device 2.
    ASSERT_EQ(transfer.device.size(), 5u) << "selected: '" << transfer.device << "'";
    size_t device = static_cast<size_t>(transfer.device[4] - '0');
    EXPECT_FALSE(transfer.overlapped);
    // The record holds the settings in force during the transfer. Had another thread set its own
    // mode or speed between this device's settings and its transfer, they would not match the
    // selected chip.
    EXPECT_EQ(transfer.settings.mode, device % 4);
    EXPECT_EQ(transfer.settings.speedHz, (device + 1) * 1000000);
  }
  // Chip selects: every low is followed by the same line going high before any other moves.
  auto changes = SimulatedGpioChips::instance().changes();
  // One low and one high for each of the 400 transfers, 800 in all. The even count also keeps k +
  // 1 in range below.
  ASSERT_EQ(changes.size(), 2 * DEVICES * ROUNDS);
  for (size_t k = 0; k < changes.size(); k += 2) {
    EXPECT_EQ(changes[k].level, 0);
    EXPECT_EQ(changes[k + 1].level, 1);
    EXPECT_EQ(changes[k].offset, changes[k + 1].offset);
  }
}

// Without chip select the bus lock is still taken: mode and speed belong to the whole bus.
TEST_F(SpiComIFTest, DeviceWithoutChipSelectWaitsForTheBusLock) {
  SpiCookie cookie(7, gpio::NO_GPIO, MAX_SIZE, 3, 500000);
  // The holder lets go only after the send has returned, so these 10 ms always run out, however
  // slow the machine is.
  cookie.setMutexParams(LockWaitMode::WAIT_TIMEOUT, 10);
  ASSERT_EQ(spi.initializeInterface(&cookie), RESULT_OK);
  // `held` tells the main thread that the lock is really taken before it sends; `release` tells
  // the holder that the send is over.
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  std::thread holder([&] {
    spi.getMutex()->lock(LockWaitMode::WAIT_FOREVER, 0);
    held = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    spi.getMutex()->unlock();
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  uint8_t bytes[2] = {0x01, 0x02};
  testsupport::CaptureStdout capture;
  ReturnCode result = spi.sendMessage(&cookie, bytes, sizeof(bytes));
  // Has to come before the join: the holder loops until it sees this flag, and join would wait for
  // it without end.
  release = true;
  holder.join();
  capture.stop();
  EXPECT_EQ(result, MutexIF::MUTEX_TIMEOUT);
  auto lines = testsupport::logMessagesWithLevel(capture.text());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "ERROR: SpiComIF::sendMessage: Failed to lock mutex with code 0x390a");
  // The timeout came before anything reached the bus.
  EXPECT_TRUE(bus->transfers().empty());
  // With the lock free it goes through, with its own settings and no line moved.
  SimulatedGpioChips::instance().clearChanges();
  EXPECT_EQ(spi.sendMessage(&cookie, bytes, sizeof(bytes)), RESULT_OK);
  ASSERT_EQ(bus->transfers().size(), 1u);
  EXPECT_EQ(bus->transfers()[0].settings.mode, 3);
  EXPECT_TRUE(SimulatedGpioChips::instance().changes().empty());
}

// With the manual flag set, the caller takes the lock and drives the line around as many exchanges
// as it likes. The interface must then do neither, which the empty change record shows.
TEST_F(SpiComIFTest, ManualLockLeavesLockAndChipSelectToTheCaller) {
  auto cookie = makeCookie(1);
  ASSERT_EQ(spi.initializeInterface(cookie.get()), RESULT_OK);
  cookie->setManualChipSelectLock(true);
  ASSERT_EQ(spi.getMutex()->lock(LockWaitMode::WAIT_FOREVER, 0), RESULT_OK);
  ASSERT_EQ(gpioIF.pullLow(csId(1)), RESULT_OK);
  // Forgets the caller's own pull to low, so anything recorded from here on came from the
  // interface.
  SimulatedGpioChips::instance().clearChanges();
  std::vector<uint8_t> values;
  EXPECT_EQ(readRegisters(*cookie, 4, 2, values), RESULT_OK);
  // Chip 1 holds 64 + register, so registers 4 and 5 read 68 and 69.
  EXPECT_EQ(values, (std::vector<uint8_t>{68, 69}));
  EXPECT_EQ(readRegisters(*cookie, 6, 1, values), RESULT_OK);
  EXPECT_TRUE(SimulatedGpioChips::instance().changes().empty());
  // The line goes high before the lock is given back. In the other order another device could
  // start its transfer while this chip is still selected.
  EXPECT_EQ(gpioIF.pullHigh(csId(1)), RESULT_OK);
  EXPECT_EQ(spi.getMutex()->unlock(), RESULT_OK);
}

TEST_F(SpiComIFTest, SizesDuplicatesAndForeignCookies) {
  auto cookie = makeCookie(0);
  uint8_t* reply = nullptr;
  size_t size = 99;
  // Nothing is registered under this address yet, so there is no buffer to hand out.
  EXPECT_EQ(spi.readReceivedMessage(cookie.get(), &reply, &size), RESULT_FAILED);
  ASSERT_EQ(spi.initializeInterface(cookie.get()), RESULT_OK);
  // Right after registration: the zeroed buffer, nothing received.
  ASSERT_EQ(spi.readReceivedMessage(cookie.get(), &reply, &size), RESULT_OK);
  EXPECT_EQ(size, 0u);
  // Looks at the whole buffer although the reported size is 0: the memory behind the pointer is
  // cleared at registration.
  EXPECT_EQ(std::count(reply, reply + MAX_SIZE, 0), static_cast<long>(MAX_SIZE));
  // Kept to show later that the refused second registration did not replace the buffer.
  uint8_t* firstBuffer = reply;

  // One byte longer than the buffer, so the same data serves the largest accepted send and the
  // first refused one.
  std::vector<uint8_t> bytes(MAX_SIZE + 1, 0x80);
  EXPECT_EQ(spi.sendMessage(cookie.get(), bytes.data(), MAX_SIZE), RESULT_OK);
  ASSERT_EQ(spi.readReceivedMessage(cookie.get(), &reply, &size), RESULT_OK);
  EXPECT_EQ(size, MAX_SIZE);
  // The previous read took the reply, so this one finds none and the same bytes are not handed out
  // twice.
  ASSERT_EQ(spi.readReceivedMessage(cookie.get(), &reply, &size), RESULT_OK);
  EXPECT_EQ(size, 0u);
  // Drops the accepted 32-byte transfer, so the check for an empty record below covers the refused
  // sends alone.
  bus->clearTransfers();
  {
    testsupport::CaptureStdout capture;
    EXPECT_EQ(spi.sendMessage(cookie.get(), bytes.data(), MAX_SIZE + 1),
              DeviceCommunicationIF::COM_IF_TOO_MUCH_DATA);
    // A send callback calls the transfer itself: the reply would overrun the buffer.
    EXPECT_EQ(spi.performRegularTransfer(cookie.get(), bytes.data(), MAX_SIZE + 1),
              DeviceCommunicationIF::COM_IF_TOO_MUCH_DATA);
    capture.stop();
    const std::string tooMuch =
        "WARNING: SpiComIF::sendMessage: Too much data sent, send length 33larger than maximum "
        "buffer length 32";
    // Both refused calls print the same line, so it is expected twice.
    EXPECT_EQ(testsupport::logMessagesWithLevel(capture.text()),
              (std::vector<std::string>{tooMuch, tooMuch}));
  }
  EXPECT_TRUE(bus->transfers().empty());

  // A second device under the same address is refused; the first keeps its buffer.
  auto twin = makeCookie(0);
  EXPECT_EQ(spi.initializeInterface(twin.get()), RESULT_FAILED);
  uint8_t* buffer = nullptr;
  ASSERT_EQ(spi.getReadBuffer(0, &buffer), RESULT_OK);
  EXPECT_EQ(buffer, firstBuffer);
  // No cookie was registered under address 5.
  EXPECT_EQ(spi.getReadBuffer(5, &buffer), RESULT_FAILED);

  // A cookie of another class. The interface has to notice the type before it uses any SPI field.
  GpioCookie foreign;
  EXPECT_EQ(spi.initializeInterface(nullptr), DeviceCommunicationIF::COM_IF_INVALID_COOKIE);
  EXPECT_EQ(spi.initializeInterface(&foreign), DeviceCommunicationIF::COM_IF_INVALID_COOKIE);
  EXPECT_EQ(spi.sendMessage(&foreign, bytes.data(), 1),
            DeviceCommunicationIF::COM_IF_INVALID_COOKIE);
  EXPECT_EQ(spi.requestReceiveMessage(&foreign, 1), DeviceCommunicationIF::COM_IF_INVALID_COOKIE);
  // Reading reports a plain failure for a foreign cookie, unlike the calls above with their own
  // code for it.
  EXPECT_EQ(spi.readReceivedMessage(&foreign, &reply, &size), RESULT_FAILED);
  EXPECT_EQ(spi.getSendSuccess(cookie.get()), RESULT_OK);
  // In full duplex the reply already came with the send, so callers such as readRegisters need no
  // request. The call is still accepted.
  EXPECT_EQ(spi.requestReceiveMessage(cookie.get(), 5), RESULT_OK);
}

TEST_F(SpiComIFTest, FailedTransferReleasesChipSelectAndLock) {
  auto cookie = makeCookie(2);
  ASSERT_EQ(spi.initializeInterface(cookie.get()), RESULT_OK);
  // From here on the bus refuses transfers, so the send fails after it has taken the lock and
  // pulled the line low.
  bus->failTransfers(true);
  uint8_t bytes[3] = {0xC0, 0, 0};
  testsupport::CaptureStdout capture;
  EXPECT_EQ(spi.sendMessage(cookie.get(), bytes, sizeof(bytes)),
            SpiComIF::SPI_FULL_DUPLEX_TRANSFER_FAILED);
  capture.stop();
  auto lines = testsupport::logMessagesWithLevel(capture.text());
  // The two lines of interest are taken from the end, which allows for other output before them.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "WARNING: SpiComIF::sendMessage: ioctl error.");
  EXPECT_EQ(lines.back(), "WARNING: handleIoctlError: Error code 5, Input/output error");
  EXPECT_EQ(SimulatedGpioChips::instance().level("gpiochip0", 2), 1);
  // TRY_ONCE does not wait, so the check ends at once whether or not the lock is free.
  EXPECT_EQ(spi.getMutex()->lock(LockWaitMode::TRY_ONCE, 0), RESULT_OK);
  spi.getMutex()->unlock();
  // Nothing was received: no stale bytes are handed out as the reply.
  EXPECT_EQ(replyLength(*cookie), 0u);
}

// The same for a transfer that never got the bus.
TEST_F(SpiComIFTest, TransferWithoutTheBusLockHandsOutNoReply) {
  auto cookie = makeCookie(2);
  // Makes the second send give up at once instead of waiting for a lock that this thread holds
  // until after the join.
  cookie->setMutexParams(LockWaitMode::TRY_ONCE, 0);
  ASSERT_EQ(spi.initializeInterface(cookie.get()), RESULT_OK);
  uint8_t bytes[3] = {0xC0, 0, 0};
  // Leaves an unread 3-byte reply behind. The failed send below has to discard it, or it would
  // pass for the answer to the second command.
  ASSERT_EQ(spi.sendMessage(cookie.get(), bytes, sizeof(bytes)), RESULT_OK);
  ASSERT_EQ(spi.getMutex()->lock(LockWaitMode::TRY_ONCE, 0), RESULT_OK);
  std::thread other(
      [&] { EXPECT_NE(spi.sendMessage(cookie.get(), bytes, sizeof(bytes)), RESULT_OK); });
  // Joined before the unlock; otherwise the other send could still get the lock and succeed.
  other.join();
  spi.getMutex()->unlock();
  EXPECT_EQ(replyLength(*cookie), 0u);
}

TEST_F(SpiComIFTest, FailingChipSelectAbortsBeforeTheTransfer) {
  auto cookie = makeCookie(3);
  ASSERT_EQ(spi.initializeInterface(cookie.get()), RESULT_OK);
  // Set after registration, which drives the line to its idle level and would meet the fault
  // itself.
  SimulatedGpioChips::instance().failWrites("gpiochip0", 3, true);
  uint8_t bytes[2] = {0xC0, 0};
  testsupport::CaptureStdout capture;
  // The GPIO interface's own code comes through to the sender, not one of the SPI codes.
  EXPECT_EQ(spi.sendMessage(cookie.get(), bytes, sizeof(bytes)),
            LinuxLibgpioIF::DRIVE_GPIO_FAILURE);
  capture.stop();
  EXPECT_TRUE(bus->transfers().empty());
  // The early abort must also give the bus lock back, or the other devices on the bus would be
  // blocked.
  EXPECT_EQ(spi.getMutex()->lock(LockWaitMode::TRY_ONCE, 0), RESULT_OK);
  spi.getMutex()->unlock();
}

TEST_F(SpiComIFTest, MissingDeviceFile) {
  SpiComIF missing(0x49020005, "/dev/spi-none", &gpioIF);
  auto cookie = makeCookie(0);
  testsupport::CaptureStdout capture;
  // Registration reports a plain failure, while the send below tries to open the file again and
  // has its own code for it. Each attempt logs one line.
  EXPECT_EQ(missing.initializeInterface(cookie.get()), RESULT_FAILED);
  uint8_t bytes[2] = {0xC0, 0};
  EXPECT_EQ(missing.sendMessage(cookie.get(), bytes, sizeof(bytes)),
            SpiComIF::SPI_OPENING_FILE_FAILED);
  capture.stop();
  std::vector<std::string> expected{
      "WARNING: SpiComIF::initializeInterface: Opening device failed with error code 2: No such "
      "file or directory",
      "WARNING: SpiComIF::sendMessage: Opening device failed with error code 2: No such file or "
      "directory"};
  EXPECT_EQ(testsupport::logMessagesWithLevel(capture.text()), expected);
}

// The bus file is opened at registration and kept. A device that goes away under it (ENODEV)
// is reopened with one line and the exchange goes through; removing the file afterwards changes
// nothing, the kept descriptor still reaches the bus.
TEST_F(SpiComIFTest, KeptDescriptorIsReopenedWhenTheDeviceWentAwayAndOutlivesTheFile) {
  auto cookie = makeCookie(1);
  ASSERT_EQ(spi.initializeInterface(cookie.get()), RESULT_OK);
  std::vector<uint8_t> values;
  // The descriptor opened at registration is now stale, which the interface first notices in the
  // next transfer.
  ASSERT_TRUE(SimulatedBuses::instance().unplug("/dev/spi-main"));
  testsupport::CaptureStdout capture;
  ASSERT_EQ(readRegisters(*cookie, 4, 2, values), RESULT_OK);
  capture.stop();
  EXPECT_EQ(testsupport::logMessagesWithLevel(capture.text()),
            (std::vector<std::string>{
                "WARNING: SpiComIF: Device file /dev/spi-main went away (19), reopened"}));
  EXPECT_EQ(values, (std::vector<uint8_t>{64 + 4, 64 + 5}));
  // Only the exchange after the reopening is on record; the attempt on the stale descriptor is
  // not.
  EXPECT_EQ(bus->transfers().size(), 1u);

  // Removes the name only. An open descriptor stays usable after unlink, whereas opening the path
  // again would now fail.
  ASSERT_EQ(unlink(root.path("/dev/spi-main").c_str()), 0);
  testsupport::CaptureStdout quiet;
  ASSERT_EQ(readRegisters(*cookie, 9, 1, values), RESULT_OK);
  quiet.stop();
  EXPECT_TRUE(testsupport::logMessagesWithLevel(quiet.text()).empty()) << quiet.text();
  EXPECT_EQ(values, (std::vector<uint8_t>{64 + 9}));
}

namespace {

// What the callback was called with. The test passes its address as the callback argument, so it
// must outlive the sends through that cookie.
struct CallbackLog {
  SpiComIF* comIf = nullptr;
  SpiCookie* cookie = nullptr;
  std::vector<uint8_t> bytes;
};

// Two transfers under one lock, as a device that needs a pause between command and reply.
ReturnCode twoStepCallback(SpiComIF* comIf, SpiCookie* cookie, const uint8_t* data, size_t len,
                           void* args) {
  auto* log = static_cast<CallbackLog*>(args);
  log->comIf = comIf;
  log->cookie = cookie;
  log->bytes.assign(data, data + len);
  MutexIF* busLock = comIf->getMutex();
  busLock->lock(LockWaitMode::WAIT_TIMEOUT, 20);
  // Without this each performRegularTransfer would take the lock and pulse the line by itself, and
  // the chip would see two separate selections.
  cookie->setManualChipSelectLock(true);
  comIf->getGpioInterface()->pullLow(cookie->getChipSelectPin());
  ReturnCode result = comIf->performRegularTransfer(cookie, data, 1);
  // Sends the command again in full, and its reply replaces that of the first transfer. It is
  // skipped if the first one failed.
  if (result == RESULT_OK) result = comIf->performRegularTransfer(cookie, data, len);
  // Reached on success and on failure alike, since a failed transfer does not return early. Line,
  // flag and lock are put back in the reverse order of taking them.
  comIf->getGpioInterface()->pullHigh(cookie->getChipSelectPin());
  cookie->setManualChipSelectLock(false);
  busLock->unlock();
  return result;
}

}  // namespace

TEST_F(SpiComIFTest, CallbackCookiesDoTheirOwnExchange) {
  CallbackLog log;
  SpiCookie cookie(1, csId(1), MAX_SIZE, 0, 1000000, twoStepCallback, &log);
  EXPECT_EQ(cookie.getComIfMode(), spi::SpiComIfMode::CALLBACK);
  ASSERT_EQ(spi.initializeInterface(&cookie), RESULT_OK);
  SimulatedGpioChips::instance().clearChanges();
  // Command byte 0xC8 for register 8. Chip 1 holds 64 + 8 = 72 there, which is expected in
  // reply[1].
  uint8_t command[4] = {0xC0 | 8, 0, 0, 0};
  EXPECT_EQ(spi.sendMessage(&cookie, command, sizeof(command)), RESULT_OK);
  EXPECT_EQ(log.comIf, &spi);
  EXPECT_EQ(log.cookie, &cookie);
  EXPECT_EQ(log.bytes, std::vector<uint8_t>(command, command + 4));
  // One chip-select pulse around both transfers.
  EXPECT_EQ(SimulatedGpioChips::instance().changes().size(), 2u);
  EXPECT_EQ(bus->transfers().size(), 2u);
  uint8_t* reply = nullptr;
  size_t size = 0;
  ASSERT_EQ(spi.readReceivedMessage(&cookie, &reply, &size), RESULT_OK);
  // Four bytes, the length of the second transfer and not of the first with its single byte.
  ASSERT_EQ(size, 4u);
  EXPECT_EQ(reply[1], 64 + 8);

  SpiCookie empty(2, csId(2), MAX_SIZE, 0, 1000000);
  // Callback mode without a callback: the send reports success and puts nothing on the bus.
  empty.setCallbackMode(nullptr, nullptr);
  ASSERT_EQ(spi.initializeInterface(&empty), RESULT_OK);
  bus->clearTransfers();
  EXPECT_EQ(spi.sendMessage(&empty, command, sizeof(command)), RESULT_OK);
  EXPECT_TRUE(bus->transfers().empty());
}

TEST_F(SpiComIFTest, HalfDuplexWritesThenReads) {
  auto cookie = makeCookie(0);
  // In this mode a send only writes, and requestReceiveMessage runs a transaction of its own to
  // read. That makes two transfers below where full duplex needs one.
  cookie->setFullOrHalfDuplex(false);
  ASSERT_EQ(spi.initializeInterface(cookie.get()), RESULT_OK);
  // Write register 5, then read it back through a second transaction.
  uint8_t write[2] = {0x05, 0xAB};
  EXPECT_EQ(spi.sendMessage(cookie.get(), write, sizeof(write)), RESULT_OK);
  EXPECT_EQ(chips[0]->registers().read(5), 0xAB);
  EXPECT_EQ(spi.requestReceiveMessage(cookie.get(), 2), RESULT_OK);
  EXPECT_EQ(bus->transfers().size(), 2u);
  EXPECT_EQ(SimulatedGpioChips::instance().level("gpiochip0", 0), 1);
}

TEST_F(SpiComIFTest, ExtraParametersAreWrittenAtRegistration) {
  auto cookie = makeCookie(0);
  // Filled in before registration, because that is when they are written to the bus. No message is
  // sent in this test.
  cookie->extraParameters().lsbFirst = true;
  cookie->extraParameters().bitsPerWord = 16;
  cookie->extraParameters().csHigh = true;
  ASSERT_EQ(spi.initializeInterface(cookie.get()), RESULT_OK);
  platform::SpiBusSettings settings = bus->settings();
  EXPECT_TRUE(settings.lsbFirst);
  EXPECT_EQ(settings.bitsPerWord, 16);
  // Masked, since the mode word holds other bits besides this one.
  EXPECT_EQ(settings.mode32 & SPI_CS_HIGH, static_cast<uint32_t>(SPI_CS_HIGH));
  // Chip select went to its idle level at registration.
  EXPECT_EQ(SimulatedGpioChips::instance().level("gpiochip0", 0), 1);
}

TEST_F(SpiComIFTest, FaultsOfTheDeviceReachTheHandler) {
  auto cookie = makeCookie(1);
  ASSERT_EQ(spi.initializeInterface(cookie.get()), RESULT_OK);
  std::vector<uint8_t> values;
  chips[1]->setFault(sim::Fault::SILENT);
  // A silent chip does not fail the transfer: the interface reports success and the bytes read
  // 0xFF. Telling that from real data is left to the caller.
  ASSERT_EQ(readRegisters(*cookie, 0, 2, values), RESULT_OK);
  EXPECT_EQ(values, (std::vector<uint8_t>{0xFF, 0xFF}));
  chips[1]->setFault(sim::Fault::CORRUPT);
  uint8_t command[2] = {0xC0, 0};
  ASSERT_EQ(spi.sendMessage(cookie.get(), command, 2), RESULT_OK);
  uint8_t* reply = nullptr;
  size_t size = 0;
  ASSERT_EQ(spi.readReceivedMessage(cookie.get(), &reply, &size), RESULT_OK);
  EXPECT_EQ(reply[0], 0xFF);  // the inverted first byte
}
