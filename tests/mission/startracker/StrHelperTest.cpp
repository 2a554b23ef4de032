/*
 * Runs the star tracker helper through whole jobs against a simulated tracker and checks the
 * events, requests and files that come out. A job is started on the test thread, carried out on
 * the fixture's runner thread, and its outcome returns as events that the test itself pumps out of
 * the event manager. Faults go into the model before the start call, so that the job meets them at
 * a known reply. The helper is given board paths, while the tests reach the same files through the
 * run root.
 */
#include "mission/startracker/StrHelper.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/serialize/SerialCodec.h"
#include "framework/fdir/events/EventManager.h"
#include "mission/obc/FilesystemHelper.h"
#include "mission/obc/GroundPath.h"
#include "mission/startup/objectIds.h"
#include "sim/startracker/StarTrackerModel.h"
#include "tests/mission/obc/ObcTestRoot.h"
#include "tests/mission/startracker/StrJsonRoot.h"
#include "tests/support/EventCapture.h"
#include "tests/support/FakeRealtimeClock.h"

namespace {

using Bytes = std::vector<uint8_t>;
using strsim::ReplyFault;
using testsupport::SeenEvent;

// The term i / 251 breaks the period of 256 that i * 13 has on its own, so swapped or repeated
// blocks are noticed. With seed 3, byte 0 is 3, byte 256 is 4 and byte 1024, the first of the
// second block, is 7.
Bytes pattern(size_t size, uint8_t seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; i++) bytes[i] = static_cast<uint8_t>(seed + i * 13 + i / 251);
  return bytes;
}

// The real helper thread on a real line: UartComIF on the pseudo-terminal with the model on its
// other side, the event manager, files on card 0 of the simulated board.
class StrHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both folders come first: the line is opened below /dev, and write() creates no folders of
    // its own.
    std::filesystem::create_directories(root.path("/dev"));
    std::filesystem::create_directories(root.path("/mnt/sd0/str"));
    // Each case builds its own EventManager, so the cached queue is forgotten before anything in
    // this case sends an event.
    EventManagerIF::resetEventQueueCache();
    ASSERT_TRUE(capture.attach(eventManager));
    model.setEraseTimeMs(20);
    // The model has to run before the UART is initialised, because it provides the other end of
    // the line that the cookie names.
    ASSERT_TRUE(model.start());
    cookie.setNoFixedSizeReply();
    ASSERT_EQ(uart.initializeInterface(&cookie), RESULT_OK);
    ASSERT_EQ(helper.initialize(), RESULT_OK);
    ASSERT_EQ(helper.setComIF(&uart), RESULT_OK);
    helper.setComCookie(&cookie);
    // performOperation stays on this thread until exitForTests is called. RUSAGE_THREAD counts
    // only the calling thread, so the CPU time has to be read here, after the helper returns and
    // before the thread ends.
    runner = std::thread([this] {
      helper.performOperation(0);
      rusage usage{};
      getrusage(RUSAGE_THREAD, &usage);
      threadCpu = std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    });
  }
  void TearDown() override {
    // The helper must leave its loop before the join can return, and the model stays up until then
    // because the thread may still be using the line.
    helper.exitForTests();
    runner.join();
    model.stop();
    capture.detach();
  }

  // Waits for the job's end event (of the four pairs) and gives every helper event on the way.
  std::vector<SeenEvent> untilEnd(uint32_t timeoutMs = 20000) {
    const Event ends[] = {StrHelper::IMAGE_UPLOAD_FAILED,      StrHelper::IMAGE_UPLOAD_SUCCESSFUL,
                          StrHelper::IMAGE_DOWNLOAD_FAILED,    StrHelper::IMAGE_DOWNLOAD_SUCCESSFUL,
                          StrHelper::FLASH_READ_FAILED,        StrHelper::FLASH_READ_SUCCESSFUL,
                          StrHelper::FIRMWARE_UPDATE_FAILED,   StrHelper::FIRMWARE_UPDATE_SUCCESSFUL};
    std::vector<SeenEvent> seen;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      eventManager.performOperation(0);
      for (const SeenEvent& e : capture.take(objects::STR_HELPER)) {
        seen.push_back(e);
        for (Event done : ends) {
          // Returning inside the batch leaves out whatever followed the end event, so the end
          // event is the last element of the result.
          if (e.event == done) return seen;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the job did not end";
    return seen;
  }
  // The stream is a temporary, so the file is flushed and closed when the statement ends, before a
  // start call can open it.
  void write(const std::string& boardPath, const Bytes& bytes) {
    std::ofstream(root.path(boardPath), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  Bytes read(const std::string& boardPath) {
    std::ifstream in(root.path(boardPath), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The requests of one action id the model saw, in order.
  std::vector<Bytes> requestsOf(uint8_t action) {
    std::vector<Bytes> out;
    for (const Bytes& r : model.requests()) {
      // A request begins with 3 and then the action id. The size check comes first, so r[1] is not
      // read from a shorter one.
      if (r.size() >= 2 && r[0] == 3 && r[1] == action) out.push_back(r);
    }
    return out;
  }
  // Takes the four bytes from at onwards, lowest first. The caller has to know that the request is
  // long enough, as no length is checked.
  static uint32_t u32(const Bytes& b, size_t at) {
    return SerialCodec::fromBytes<uint32_t>(b.data() + at, ByteOrder::LITTLE);
  }

  // Members are destroyed in reverse order. The root therefore stands first, keeping board paths
  // resolvable for all the others, and the helper stands behind the UART and cookie it holds
  // pointers to.
  StrJsonRoot root;
  EventManager eventManager{objects::EVENT_MANAGER};
  testsupport::EventCapture capture;
  strsim::StarTrackerModel model;
  UartComIF uart{objects::UART_COM_IF};
  UartCookie cookie{objects::STAR_TRACKER, "/dev/ul-str", UartBaudRate::RATE_921600, 2402,
                    UartMode::NON_CANONICAL};
  StrHelper helper{objects::STR_HELPER};
  std::thread runner;
  // Written by the runner thread without a lock, so it may be read only after that thread has been
  // joined.
  std::chrono::microseconds threadCpu{0};
};

const SeenEvent UPLOAD_OK{StrHelper::IMAGE_UPLOAD_SUCCESSFUL, 0, 0};

// An upload request holds the block number in bytes 2 to 5 and 1024 data bytes from byte 6. A file
// of 2500 bytes gives 1024, 1024 and 452 bytes, the last block filled with 572 zeros. A file of
// exactly 1024 bytes gets no extra block, and an empty file still sends one block of zeros.
TEST_F(StrHelperTest, UploadsInBlocksTheLastPaddedWithZeros) {
  struct Case {
    size_t size;
    std::vector<uint32_t> positions;
  };
  for (const Case& c : {Case{2500, {0, 1, 2}}, Case{1024, {0}}, Case{0, {0}}}) {
    SCOPED_TRACE(c.size);
    // The model keeps collecting requests, so those of the previous size are dropped before this
    // one is counted.
    model.clearRequests();
    const Bytes file = pattern(c.size, 3);
    write("/mnt/sd0/str/up.bin", file);
    ASSERT_EQ(helper.startImageUpload("/mnt/sd0/str/up.bin"), RESULT_OK);
    EXPECT_EQ(untilEnd(), (std::vector<SeenEvent>{UPLOAD_OK}));
    std::vector<Bytes> sent = requestsOf(10);
    ASSERT_EQ(sent.size(), c.positions.size());
    for (size_t i = 0; i < sent.size(); i++) {
      EXPECT_EQ(u32(sent[i], 2), c.positions[i]);
      Bytes expected(1024, 0);
      size_t from = i * 1024;
      // For the third block of 2500 bytes, from is 2048 and count is 452. The comparison keeps the
      // unsigned subtraction from wrapping once from has passed the end.
      size_t count = std::min<size_t>(1024, c.size > from ? c.size - from : 0);
      std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(from), count, expected.begin());
      EXPECT_EQ(Bytes(sent[i].begin() + 6, sent[i].end()), expected) << i;
    }
  }
}

TEST_F(StrHelperTest, DownloadsTheWholeImageIntoATimeStampedFile) {
  // Without the time stamp the file has the fixed name image.bin, which the test can then open
  // directly.
  helper.disableTimestamping();
  ASSERT_EQ(helper.startImageDownload("/mnt/sd0/str"), RESULT_OK);
  EXPECT_EQ(untilEnd(60000),
            (std::vector<SeenEvent>{{StrHelper::IMAGE_DOWNLOAD_SUCCESSFUL, 0, 0}}));
  EXPECT_EQ(read("/mnt/sd0/str/image.bin"), model.image());
  // One request for each block of 1024 bytes, so a repeated block would show as a higher count.
  EXPECT_EQ(requestsOf(9).size(), 4095u);
}

TEST_F(StrHelperTest, ADownloadIsNamedByTheClock) {
  // 2026-12-27 08:09:05 UTC.
  testsupport::FakeRealtimeClock clock(timespec{1798358945, 0});
  helper.setDownloadImageName("sky.bin");
  // The first reply stays good and the next four fail, which uses up the tries of the second
  // block. The job ends early with one block in the file, enough to check the name without
  // fetching the whole image.
  model.injectFault(ReplyFault::ERROR_STATUS, 4, 3, 1);
  ASSERT_EQ(helper.startImageDownload("/mnt/sd0/str"), RESULT_OK);
  untilEnd();
  const Bytes image = model.image();
  EXPECT_EQ(read("/mnt/sd0/str/2026-12-27--08-09-05--sky.bin"),
            Bytes(image.begin(), image.begin() + 1024));
}

TEST_F(StrHelperTest, AWrongDownloadEchoIsRetriedWithTheSamePosition) {
  helper.disableTimestamping();
  // Blocks 0-5 sound, the echo of block 6 says 7.
  model.injectFault(ReplyFault::WRONG_ECHO, 1, 0, 6);
  ASSERT_EQ(helper.startImageDownload("/mnt/sd0/str"), RESULT_OK);
  std::vector<SeenEvent> seen = untilEnd(60000);
  // The event carries the wrong position that came back, 7, and not the 6 that was asked for.
  EXPECT_EQ(seen, (std::vector<SeenEvent>{{StrHelper::POSITION_MISMATCH, 7, 0},
                                          {StrHelper::IMAGE_DOWNLOAD_SUCCESSFUL, 0, 0}}));
  std::vector<Bytes> asked = requestsOf(9);
  // The 4095 blocks of a full download plus one repeat. Requests 6 and 7 both ask for position 6,
  // and the file has to match the image with nothing doubled.
  ASSERT_EQ(asked.size(), 4096u);
  EXPECT_EQ(u32(asked[6], 2), 6u);
  EXPECT_EQ(u32(asked[7], 2), 6u);
  EXPECT_EQ(read("/mnt/sd0/str/image.bin"), model.image());
}

TEST_F(StrHelperTest, FourFailuresOfOneDownloadBlockEndTheJobKeepingTheBlocksBefore) {
  helper.disableTimestamping();
  helper.setDownloadImageName("part.bin");
  model.injectFault(ReplyFault::ERROR_STATUS, 4, 3, 6);
  ASSERT_EQ(helper.startImageDownload("/mnt/sd0/str"), RESULT_OK);
  EXPECT_EQ(untilEnd(), (std::vector<SeenEvent>{{StrHelper::IMAGE_DOWNLOAD_FAILED, 0, 0}}));
  std::vector<Bytes> asked = requestsOf(9);
  // Six good blocks and four tries of block 6 make ten requests. The file keeps 6 * 1024 = 6144
  // bytes.
  ASSERT_EQ(asked.size(), 10u);
  for (size_t i = 6; i < 10; i++) EXPECT_EQ(u32(asked[i], 2), 6u);
  const Bytes image = model.image();
  EXPECT_EQ(read("/mnt/sd0/str/part.bin"), Bytes(image.begin(), image.begin() + 6 * 1024));
}

TEST_F(StrHelperTest, AShortDownloadBlockIsNeverAppended) {
  helper.disableTimestamping();
  model.injectFault(ReplyFault::DATA_SHORT, 1, 1);
  ASSERT_EQ(helper.startImageDownload("/mnt/sd0/str"), RESULT_OK);
  // Waiting for the third request shows that the job went on after the repeat of block 0. It is
  // then stopped, since the rest of the image adds nothing here.
  ASSERT_TRUE(eventually([&] { return requestsOf(9).size() >= 3; }));
  helper.stopProcess();
  std::vector<SeenEvent> seen = untilEnd();
  // The first parameter tells a stop (1) from a job that failed by itself (0).
  EXPECT_EQ(seen.back(), (SeenEvent{StrHelper::IMAGE_DOWNLOAD_FAILED, 1, 0}));
  std::vector<Bytes> asked = requestsOf(9);
  ASSERT_GE(asked.size(), 2u);
  EXPECT_EQ(u32(asked[0], 2), 0u);
  EXPECT_EQ(u32(asked[1], 2), 0u);
  Bytes file = read("/mnt/sd0/str/image.bin");
  Bytes image = model.image();
  // The length check keeps std::equal from running past the image. Had the short block been
  // appended, everything behind it would be shifted and the prefix comparison would fail.
  ASSERT_LE(file.size(), image.size());
  EXPECT_TRUE(std::equal(file.begin(), file.end(), image.begin()));
}

TEST_F(StrHelperTest, FlashReadInBlocksWrappingIntoTheNextRegion) {
  helper.disableTimestamping();
  Bytes region2 = pattern(3000, 9);
  model.writeFlash(2, 0, region2);
  ASSERT_EQ(helper.startFlashRead("/mnt/sd0/str", 2, 3000), RESULT_OK);
  EXPECT_EQ(untilEnd(), (std::vector<SeenEvent>{{StrHelper::FLASH_READ_SUCCESSFUL, 0, 0}}));
  EXPECT_EQ(read("/mnt/sd0/str/flashread.bin"), region2);
  // A flash read request holds the region in byte 2, the address in bytes 3 to 6 and the length in
  // bytes 7 and 8. Unlike an upload block, the last read asks only for what is left: 3000 - 2048 =
  // 952.
  std::vector<Bytes> reads = requestsOf(3);
  ASSERT_EQ(reads.size(), 3u);
  const uint32_t addresses[] = {0, 1024, 2048};
  const uint16_t lengths[] = {1024, 1024, 952};
  for (size_t i = 0; i < 3; i++) {
    EXPECT_EQ(reads[i][2], 2);
    EXPECT_EQ(u32(reads[i], 3), addresses[i]);
    EXPECT_EQ(SerialCodec::fromBytes<uint16_t>(reads[i].data() + 7, ByteOrder::LITTLE), lengths[i]);
  }
  // 0x20000 + 100 bytes from region 3: the last 100 come from region 4, appended to the file.
  model.clearRequests();
  helper.setFlashReadFilename("big.bin");
  model.writeFlash(4, 0, pattern(100, 1));
  ASSERT_EQ(helper.startFlashRead("/mnt/sd0/str", 3, 0x20000 + 100), RESULT_OK);
  EXPECT_EQ(untilEnd(60000), (std::vector<SeenEvent>{{StrHelper::FLASH_READ_SUCCESSFUL, 0, 0}}));
  reads = requestsOf(3);
  // One region is 0x20000 = 131072 bytes or 128 reads; the 129th fetches the last 100 bytes and
  // starts again at address 0 of region 4.
  ASSERT_EQ(reads.size(), 129u);
  EXPECT_EQ(reads.back()[2], 4);
  EXPECT_EQ(u32(reads.back(), 3), 0u);
  Bytes big = read("/mnt/sd0/str/big.bin");
  ASSERT_EQ(big.size(), 0x20000u + 100u);
  EXPECT_EQ(Bytes(big.end() - 100, big.end()), pattern(100, 1));
}

TEST_F(StrHelperTest, FlashReadPastRegion255IsRefusedAtStart) {
  // Exactly one region still fits into region 255, the highest number a single byte can hold; one
  // byte more would need region 256. The accepted job is run to its end so that the helper is idle
  // for the second start.
  EXPECT_EQ(helper.startFlashRead("/mnt/sd0/str", 255, 0x20000), RESULT_OK);
  untilEnd();
  EXPECT_EQ(helper.startFlashRead("/mnt/sd0/str", 255, 0x20000 + 1),
            StrHelper::INVALID_READ_LENGTH);
}

TEST_F(StrHelperTest, FirmwareUnlocksAndErasesEightRegionsThenWrites) {
  const Bytes firmware = pattern(2500, 5);
  write("/mnt/sd0/str/fw.bin", firmware);
  model.setEraseTimeMs(10);
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(helper.startFirmwareUpdate("/mnt/sd0/str/fw.bin"), RESULT_OK);
  EXPECT_EQ(untilEnd(),
            (std::vector<SeenEvent>{{StrHelper::FIRMWARE_UPDATE_SUCCESSFUL, 0, 0}}));
  // Each erase reply is read no earlier than 500 ms after its request.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(8 * 500));
  std::vector<Bytes> order;
  // The first three bytes are 3, the action and the region, enough to compare the whole sequence:
  // 6 unlocks, 5 erases, 2 writes.
  for (const Bytes& r : model.requests()) order.push_back(Bytes(r.begin(), r.begin() + 3));
  std::vector<Bytes> expected;
  for (uint8_t region = 1; region <= 8; region++) {
    expected.push_back({3, 6, region});
    expected.push_back({3, 5, region});
  }
  // All eight regions are unlocked and erased before the first write, although 2500 bytes touch
  // region 1 only.
  for (int i = 0; i < 3; i++) expected.push_back({3, 2, 1});
  EXPECT_EQ(order, expected);
  for (uint8_t region = 1; region <= 8; region++) EXPECT_TRUE(model.unlocked(region));
  std::vector<Bytes> writes = requestsOf(2);
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(u32(writes[2], 3), 2048u);
  EXPECT_EQ(SerialCodec::fromBytes<uint16_t>(writes[2].data() + 7, ByteOrder::LITTLE), 452);
  EXPECT_EQ(model.readFlash(1, 0, 2500), firmware);
  // The last write carries 452 bytes and no padding, so the flash behind the firmware still reads
  // as erased.
  EXPECT_EQ(model.readFlash(1, 2500, 4), Bytes(4, 0xFF));
}

TEST_F(StrHelperTest, FirmwareOfOneRegionAndTenBytesEndsInRegionTwo) {
  const Bytes firmware = pattern(128 * 1024 + 10, 2);
  write("/mnt/sd0/str/fw.bin", firmware);
  ASSERT_EQ(helper.startFirmwareUpdate("/mnt/sd0/str/fw.bin"), RESULT_OK);
  EXPECT_EQ(untilEnd(60000),
            (std::vector<SeenEvent>{{StrHelper::FIRMWARE_UPDATE_SUCCESSFUL, 0, 0}}));
  std::vector<Bytes> writes = requestsOf(2);
  // 131082 bytes make 128 full blocks, which fill region 1, and one of 10 bytes that goes to
  // address 0 of region 2.
  ASSERT_EQ(writes.size(), 129u);
  EXPECT_EQ(writes.back()[2], 2);
  EXPECT_EQ(u32(writes.back(), 3), 0u);
  EXPECT_EQ(model.readFlash(2, 0, 10), Bytes(firmware.end() - 10, firmware.end()));
}

TEST_F(StrHelperTest, FirmwareRefusalsUnlockNothing) {
  // One byte more than seven regions: 7 * 131072 = 917504.
  write("/mnt/sd0/str/big.bin", Bytes(917505, 1));
  write("/mnt/sd0/str/empty.bin", {});
  EXPECT_EQ(helper.startFirmwareUpdate("/mnt/sd0/str/big.bin"), StrHelper::INVALID_FIRMWARE_FILE);
  EXPECT_EQ(helper.startFirmwareUpdate("/mnt/sd0/str/empty.bin"),
            StrHelper::INVALID_FIRMWARE_FILE);
  EXPECT_EQ(helper.startFirmwareUpdate("/mnt/sd0/str/none.bin"), StrHelper::FILE_NOT_FOUND);
  // The log line belongs to the two files of invalid size; a missing file has its own code and
  // does not add to the count.
  std::vector<std::string> lines = root.log();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "StrHelper::startFirmwareUpdate: Invalid file"),
            2);
  EXPECT_TRUE(model.requests().empty());
}

TEST_F(StrHelperTest, AFailedEraseEndsTheJobBeforeAnyWrite) {
  write("/mnt/sd0/str/fw.bin", pattern(100, 1));
  // Unlock of region 1 answered, its erase refused.
  model.injectFault(ReplyFault::ERROR_STATUS, 1, 7, 1);
  ASSERT_EQ(helper.startFirmwareUpdate("/mnt/sd0/str/fw.bin"), RESULT_OK);
  std::vector<SeenEvent> seen = untilEnd();
  EXPECT_EQ(seen.back(), (SeenEvent{StrHelper::FIRMWARE_UPDATE_FAILED, 0, 0}));
  // A refused erase is not tried again, unlike a download block.
  EXPECT_EQ(requestsOf(5).size(), 1u);
  EXPECT_TRUE(requestsOf(2).empty());
}

TEST_F(StrHelperTest, AWrongUnlockCodeFailsTheUpdate) {
  write("/mnt/sd0/str/fw.bin", pattern(100, 1));
  // The first reply of the job is spoilt, which is the answer to the unlock of region 1. Neither
  // its erase nor the unlock of region 2 may follow.
  model.injectFault(ReplyFault::ERROR_STATUS, 1, 3);
  ASSERT_EQ(helper.startFirmwareUpdate("/mnt/sd0/str/fw.bin"), RESULT_OK);
  std::vector<SeenEvent> seen = untilEnd();
  EXPECT_EQ(seen.back(), (SeenEvent{StrHelper::FIRMWARE_UPDATE_FAILED, 0, 0}));
  EXPECT_TRUE(requestsOf(5).empty());
  EXPECT_FALSE(model.unlocked(2));
}

TEST_F(StrHelperTest, AStopIsNeverSuccess) {
  // 200 blocks with late replies keep the job busy long enough for the stop to arrive in the
  // middle of it.
  write("/mnt/sd0/str/up.bin", pattern(200 * 1024, 1));
  model.injectFault(ReplyFault::LATE, -1, 20);
  ASSERT_EQ(helper.startImageUpload("/mnt/sd0/str/up.bin"), RESULT_OK);
  ASSERT_TRUE(eventually([&] { return requestsOf(10).size() >= 2; }));
  helper.stopProcess();
  EXPECT_EQ(untilEnd(), (std::vector<SeenEvent>{{StrHelper::IMAGE_UPLOAD_FAILED, 1, 0}}));
  EXPECT_LT(requestsOf(10).size(), 10u);
}

TEST_F(StrHelperTest, ASilentLineEndsTheExchangeAfterTwoSecondsWithoutSpinning) {
  write("/mnt/sd0/str/up.bin", pattern(10, 1));
  model.injectFault(ReplyFault::SILENT);
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(helper.startImageUpload("/mnt/sd0/str/up.bin"), RESULT_OK);
  std::vector<SeenEvent> seen = untilEnd();
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(seen, (std::vector<SeenEvent>{{StrHelper::STR_HELPER_NO_REPLY, 0, 0},
                                          {StrHelper::IMAGE_UPLOAD_FAILED, 0, 0}}));
  // The lower bound allows for timer tolerance. The upper one leaves no room for a second wait of
  // two seconds, so a silent line is not tried again.
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, std::chrono::milliseconds(3500));
  // The thread is ended here rather than in TearDown because threadCpu is set only when the helper
  // returns. A small value shows that it slept while waiting.
  helper.exitForTests();
  runner.join();
  EXPECT_LT(threadCpu, std::chrono::milliseconds(100)) << threadCpu.count() << " us";
  // TearDown joins the runner unconditionally, and joining a thread that was already joined
  // throws, so an empty one takes its place.
  runner = std::thread([] {});
}

TEST_F(StrHelperTest, AStopEndsAJobOnASilentLineAtOnce) {
  write("/mnt/sd0/str/up.bin", pattern(10, 1));
  model.injectFault(ReplyFault::SILENT);
  ASSERT_EQ(helper.startImageUpload("/mnt/sd0/str/up.bin"), RESULT_OK);
  // Once the model has handled the request, the helper has nothing left but the wait for a reply,
  // which the stop has to interrupt well before its two seconds are over.
  ASSERT_TRUE(model.waitForHandled(1, 1000));
  auto start = std::chrono::steady_clock::now();
  helper.stopProcess();
  EXPECT_EQ(untilEnd(), (std::vector<SeenEvent>{{StrHelper::IMAGE_UPLOAD_FAILED, 1, 0}}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

TEST_F(StrHelperTest, AReplyOverTwoReadsAndBytesBehindAReply) {
  write("/mnt/sd0/str/up.bin", pattern(10, 1));
  model.injectFault(ReplyFault::SPLIT, 1, 5);
  ASSERT_EQ(helper.startImageUpload("/mnt/sd0/str/up.bin"), RESULT_OK);
  EXPECT_EQ(untilEnd(), (std::vector<SeenEvent>{UPLOAD_OK}));
  // Extra bytes behind a complete reply count as a communication error and end the job, whereas a
  // reply in two pieces is put together.
  model.injectFault(ReplyFault::BYTES_BEHIND, 1);
  ASSERT_EQ(helper.startImageUpload("/mnt/sd0/str/up.bin"), RESULT_OK);
  EXPECT_EQ(untilEnd(), (std::vector<SeenEvent>{{StrHelper::STR_HELPER_COM_ERROR, 0, 0},
                                                {StrHelper::IMAGE_UPLOAD_FAILED, 0, 0}}));
}

TEST_F(StrHelperTest, HostilePathsAreRefusedByEveryStart) {
  std::filesystem::create_directories(root.path("/outside"));
  std::ofstream(root.path("/outside/x.bin")) << "x";
  std::filesystem::create_symlink(root.path("/outside/x.bin"), root.path("/mnt/sd0/link.bin"));
  std::filesystem::create_directory_symlink(root.path("/outside"), root.path("/mnt/sd0/out"));
  // Opening a FIFO for reading blocks until a writer appears, so a job that got this path could
  // hang.
  mkfifo(root.path("/mnt/sd0/fifo").c_str(), 0600);
  std::ofstream(root.path("/mnt/sd0/str/file.bin")) << "x";
  const ReturnCode refused = FilesystemHelper::PATH_NOT_ALLOWED;
  struct Case {
    const char* name;
    std::string path;
    ReturnCode file;       // upload and firmware
    ReturnCode directory;  // download and flash read
  };
  // Several rows look like paths on the card as plain text, such as the links and /mnt/sd0abc, so
  // a mere prefix comparison would let them pass. Card 1 is not mounted in this root, and that is
  // reported ahead of the missing file.
  const Case cases[] = {
      {"dotdot", "/mnt/sd0/../outside/x.bin", refused, refused},
      {"tmp", "/tmp/x.bin", refused, refused},
      {"absolute outside", "/outside/x.bin", refused, refused},
      {"relative", "mnt/sd0/str", refused, refused},
      {"symlink out", "/mnt/sd0/link.bin", refused, refused},
      {"through a folder link", "/mnt/sd0/out/x.bin", refused, refused},
      {"fifo", "/mnt/sd0/fifo", refused, refused},
      {"folder as file / file as folder", "/mnt/sd0/str", refused, RESULT_OK},
      {"a card's root", "/mnt/sd0", refused, RESULT_OK},
      {"control character", "/mnt/sd0/a\nb", refused, refused},
      {"look-alike", "/mnt/sd0abc/x.bin", refused, refused},
      {"card not mounted", "/mnt/sd1/x.bin", StrHelper::SD_NOT_MOUNTED, StrHelper::SD_NOT_MOUNTED},
      {"missing", "/mnt/sd0/none", StrHelper::FILE_NOT_FOUND, StrHelper::DIRECTORY_NOT_FOUND},
      {"a file as folder", "/mnt/sd0/str/file.bin", RESULT_OK, refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReturnCode upload = helper.startImageUpload(c.path);
    // An accepted job has to end before the next start, or the following call would meet a busy
    // helper.
    if (upload == RESULT_OK) untilEnd();
    EXPECT_EQ(upload, c.file);
    ReturnCode firmware = helper.startFirmwareUpdate(c.path);
    if (firmware == RESULT_OK) untilEnd();
    EXPECT_EQ(firmware, c.file);
    ReturnCode download = helper.startImageDownload(c.path);
    if (download == RESULT_OK) {
      // The full image is not needed to judge the path, so an accepted download is cut short.
      helper.stopProcess();
      untilEnd();
    }
    EXPECT_EQ(download, c.directory);
    ReturnCode flash = helper.startFlashRead(c.path, 1, 10);
    if (flash == RESULT_OK) untilEnd();
    // A missing flash-read folder is FILE_NOT_FOUND, as the start operations' table has it.
    EXPECT_EQ(flash, c.directory == StrHelper::DIRECTORY_NOT_FOUND ? StrHelper::FILE_NOT_FOUND
                                                                   : c.directory);
  }
  // The file outside the card still holds its one byte, so no start wrote through a link or a
  // dotted path.
  EXPECT_EQ(std::ifstream(root.path("/outside/x.bin")).get(), 'x');
}

}  // namespace
