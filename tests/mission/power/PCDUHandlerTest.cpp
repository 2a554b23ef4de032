#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "framework/core/ipc/EventMessage.h"
#include "framework/core/timemanager/CcsdsTimeCodec.h"
#include "framework/fdir/action/ActionMessage.h"
#include "framework/datapool/housekeeping/HkMessage.h"
#include "mission/power/PCDUHandler.h"
#include "mission/power/PduHandler.h"
#include "mission/startup/objectIds.h"
#include "tests/mission/power/GomspaceHandlerRig.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"

using namespace gstest;
using testsupport::SeenEvent;

namespace {
// PDU2 that can look at the next command in its queue before handling it.
class PeekingPdu2 : public PDU2Handler {
 public:
  using PDU2Handler::PDU2Handler;
  // The bytes the next command's store element holds; the command goes back into the queue.
  std::vector<uint8_t> peekStoredCommand(StorageManagerIF& store) {
    CommandMessage message;
    if (commandQueue->receiveMessage(&message) != RESULT_OK) return {};
    const QueueId sender = commandQueue->getLastSender();
    std::vector<uint8_t> bytes;
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (message.getCommandId() == ActionMessage::ACTION_CMD_EXECUTE &&
        store.readData(ActionMessage::getStoreId(&message), &data, &size) == RESULT_OK) {
      bytes.assign(data, data + size);
    }
    commandQueue->sendFrom(commandQueue->getQueueId(), &message, sender);
    return bytes;
  }
};
}  // namespace

// The PCDU handler with the real PDU1 and PDU2 handlers over the CSP interface and the
// simulators. One period: the PCDU's step, then both PDUs' steps 0-4.
class PCDUHandlerTest : public GomspaceHandlerRig {
 protected:
  void SetUp() override {
    GomspaceHandlerRig::SetUp();
    fdir = std::make_unique<GomspacePowerFdir>(objects::PDU1_HANDLER);
    auto pdu1 = std::make_unique<PDU1Handler>(objects::PDU1_HANDLER, RECORDER_ID,
                                              new CspCookie(318, 3, 500), fdir.get());
    pdu1->setInitialModeNormal();
    pdu2Fdir = std::make_unique<GomspacePowerFdir>(objects::PDU2_HANDLER);
    pdu2 = std::make_unique<PeekingPdu2>(objects::PDU2_HANDLER, RECORDER_ID,
                                         new CspCookie(318, 6, 500), pdu2Fdir.get());
    pdu2->setInitialModeNormal();
    // Its id is below theirs: the object manager initialises it before the PDUs.
    pcdu = std::make_unique<PCDUHandler>(objects::PCDU_HANDLER);
    ASSERT_EQ(pcdu->initialize(), RESULT_OK);
    adopt(std::move(pdu1));
    ASSERT_EQ(pdu2->initialize(), RESULT_OK);
    pdu2->initializeInTaskContext();
    pcdu->initializeInTaskContext();
  }
  void TearDown() override {
    // Snapshots and replies of the last period wait in the queue; the next step would take them.
    pcdu->performOperation(0);
    pcdu.reset();
    pdu2.reset();
    pdu2Fdir.reset();
    GomspaceHandlerRig::TearDown();
  }
  void period(int n = 1) {
    for (int i = 0; i < n; i++) {
      pcdu->performOperation(0);
      for (uint8_t step = 0; step <= 4; step++) handler->performOperation(step);
      for (uint8_t step = 0; step <= 4; step++) pdu2->performOperation(step);
    }
  }
  std::vector<SeenEvent> pcduEvents() {
    eventManager.performOperation(0);
    std::vector<SeenEvent> seen;
    EventMessage message;
    while (eventLog->receiveMessage(&message) == RESULT_OK) {
      if (message.readReporter() == objects::PCDU_HANDLER) {
        seen.push_back({message.readEvent(), message.readParameter1(), message.readParameter2()});
      }
    }
    return seen;
  }

  // A core-set snapshot of PDU1 as its handler sends it, every output enable byte `enable`.
  void sendPdu1Snapshot(uint8_t enable) {
    // currents, voltages (9 x int16 each), then the nine output enables, boot count, mode, temp
    uint8_t bytes[CdsShortTimeCode::SIZE + 64] = {};
    std::memset(bytes + CdsShortTimeCode::SIZE + 36, enable, 9);
    sendSnapshot(Sid(objects::PDU1_HANDLER, PDU1::CORE_HK_SET_ID),
                 std::vector<uint8_t>(bytes, bytes + sizeof(bytes)));
  }

  // A snapshot of PDU2's core set, as it arrives from the pool manager.
  void sendPdu2Snapshot(const std::vector<uint8_t>& bytes) {
    sendSnapshot(Sid(objects::PDU2_HANDLER, PDU2::CORE_HK_SET_ID), bytes);
  }

  void sendSnapshot(Sid sid, const std::vector<uint8_t>& bytes) {
    StoreId id = INVALID_STORE_ID;
    ASSERT_EQ(ipcStore.storeData(&id, bytes.data(), bytes.size()), RESULT_OK);
    CommandMessage message;
    HkMessage::setUpdateSnapshot(&message, sid, id);
    ASSERT_EQ(commander->sendFrom(pcdu->getCommandQueueId(), &message, commander->getQueueId()),
              RESULT_OK);
    pcdu->performOperation(0);
    EXPECT_TRUE(ipcStoreIsEmpty());
  }

  std::unique_ptr<GomspacePowerFdir> pdu2Fdir;
  std::unique_ptr<PDU2Handler> pdu2;
  std::unique_ptr<PCDUHandler> pcdu;
};

TEST_F(PCDUHandlerTest, StatesBeforeAnyHousekeeping) {
  EXPECT_EQ(pcdu->getSwitchState(pcdu::PDU2_CH0_Q7S), PowerSwitchIF::SWITCH_STATE_ON);
  for (uint8_t s = 0; s < pcdu::NUMBER_OF_SWITCHES; s++) {
    if (s != pcdu::PDU2_CH0_Q7S) {
      EXPECT_EQ(pcdu->getSwitchState(s), PowerSwitchIF::SWITCH_STATE_OFF) << int(s);
    }
  }
  EXPECT_EQ(pcdu->getSwitchState(18), RESULT_FAILED);
}

TEST_F(PCDUHandlerTest, ASwitchCommandShowsOnceInTheNextHousekeeping) {
  period(2);
  pcduEvents();
  ASSERT_EQ(pcdu->sendSwitchCommand(pcdu::PDU1_CH3_MGT, PowerSwitchIF::SWITCH_STATE_ON),
            RESULT_OK);
  EXPECT_EQ(pcduEvents(), (std::vector<SeenEvent>{{powerEvents::SWITCH_CMD_SENT, 1, 3}}));
  period(4);
  EXPECT_TRUE(sims->pdu1().outputOn(3));
  EXPECT_EQ(pcdu->getSwitchState(pcdu::PDU1_CH3_MGT), PowerSwitchIF::SWITCH_STATE_ON);
  EXPECT_EQ(pcduEvents(), (std::vector<SeenEvent>{{powerEvents::SWITCH_HAS_CHANGED, 1, 3}}));
  period(2);
  EXPECT_TRUE(pcduEvents().empty());
}

TEST_F(PCDUHandlerTest, ASwitchOfPdu2SendsItsSetParameter) {
  recorder.take();
  ASSERT_EQ(pcdu->sendSwitchCommand(pcdu::PDU2_CH3_TCS_HEATER_IN, PowerSwitchIF::SWITCH_STATE_ON),
            RESULT_OK);
  EXPECT_EQ(pcduEvents(), (std::vector<SeenEvent>{{powerEvents::SWITCH_CMD_SENT, 1, 12}}));
  period();
  bool seen = false;
  for (const SentCommand& s : recorder.take()) {
    if (s.bytes.size() == 16 && s.bytes[3] == 0xFF) {
      EXPECT_EQ(std::vector<uint8_t>(s.bytes.end() - 3, s.bytes.end()),
                (std::vector<uint8_t>{0x00, 0x4B, 0x01}));
      seen = true;
    }
  }
  EXPECT_TRUE(seen);
  period(3);
  EXPECT_TRUE(sims->pdu2().outputOn(3));
  EXPECT_EQ(pcdu->getSwitchState(pcdu::PDU2_CH3_TCS_HEATER_IN), PowerSwitchIF::SWITCH_STATE_ON);
}

TEST_F(PCDUHandlerTest, TheStoredSwitchCommandIsAddressSizeAndValue) {
  ASSERT_EQ(pcdu->sendSwitchCommand(pcdu::PDU2_CH3_TCS_HEATER_IN, PowerSwitchIF::SWITCH_STATE_ON),
            RESULT_OK);
  EXPECT_EQ(static_cast<PeekingPdu2*>(pdu2.get())->peekStoredCommand(ipcStore),
            (std::vector<uint8_t>{0x00, 0x4B, 0x01, 0x01}));
  period(4);
  EXPECT_TRUE(sims->pdu2().outputOn(3));
}

TEST_F(PCDUHandlerTest, OnlyAnEnableByteOfOneReadsOn) {
  sendPdu1Snapshot(1);
  EXPECT_EQ(pcdu->getSwitchState(pcdu::PDU1_CH3_MGT), PowerSwitchIF::SWITCH_STATE_ON);
  sendPdu1Snapshot(2);
  for (uint8_t s = 0; s < PDU::CHANNELS; s++) {
    EXPECT_EQ(pcdu->getSwitchState(s), PowerSwitchIF::SWITCH_STATE_OFF) << int(s);
  }
}

TEST_F(PCDUHandlerTest, TheComputerSupplyAndUnknownSwitchesSendNothing) {
  recorder.take();
  testsupport::CaptureStdout capture;
  EXPECT_EQ(pcdu->sendSwitchCommand(pcdu::PDU2_CH0_Q7S, PowerSwitchIF::SWITCH_STATE_ON),
            RESULT_FAILED);
  EXPECT_EQ(pcdu->sendSwitchCommand(18, PowerSwitchIF::SWITCH_STATE_ON), RESULT_FAILED);
  EXPECT_EQ(pcdu->sendSwitchCommand(3, 0x0507), RESULT_FAILED);
  EXPECT_EQ(pcdu->getSwitchState(18), RESULT_FAILED);
  EXPECT_EQ(pcdu->getDataSetHandle(Sid(objects::PCDU_HANDLER, 1)), nullptr);
  capture.stop();
  // The computer's own supply is refused without a line.
  EXPECT_EQ(testsupport::logMessagesWithLevel(capture.text()),
            (std::vector<std::string>{"ERROR: PCDUHandler::sendSwitchCommand: Invalid switch number ",
                                      "ERROR: PCDUHandler::sendSwitchCommand: Invalid state commanded",
                                      "DEBUG: PCDUHandler::getSwitchState: Invalid switch number",
                                      "ERROR: PCDUHandler::getDataSetHandle: Invalid sid"}));
  EXPECT_TRUE(pcduEvents().empty());
  EXPECT_TRUE(ipcStoreIsEmpty());
}

TEST_F(PCDUHandlerTest, ASnapshotOfAnotherSetIsReportedAndFreedOnce) {
  period();
  pcduEvents();
  const uint8_t bytes[20] = {};
  StoreId id = INVALID_STORE_ID;
  ASSERT_EQ(ipcStore.storeData(&id, bytes, sizeof(bytes)), RESULT_OK);
  CommandMessage message;
  HkMessage::setUpdateSnapshot(&message, Sid(objects::PDU1_HANDLER, 9), id);
  ASSERT_EQ(commander->sendFrom(pcdu->getCommandQueueId(), &message, commander->getQueueId()),
            RESULT_OK);
  testsupport::CaptureStdout capture;
  pcdu->performOperation(0);
  capture.stop();
  EXPECT_EQ(testsupport::logMessagesWithLevel(capture.text()),
            (std::vector<std::string>{"ERROR: PCDUHandler::handleChangedDataset: Invalid sid"}));
  EXPECT_TRUE(ipcStoreIsEmpty());
  EXPECT_TRUE(pcduEvents().empty());
  EXPECT_EQ(pcdu->getSwitchState(pcdu::PDU2_CH0_Q7S), PowerSwitchIF::SWITCH_STATE_ON);
}

TEST_F(PCDUHandlerTest, StatesCanBeAskedFromManyThreadsWhileSnapshotsArrive) {
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; t++) {
    readers.emplace_back([&] {
      while (!stop) {
        for (uint8_t s = 0; s < pcdu::NUMBER_OF_SWITCHES; s++) {
          ReturnCode state = pcdu->getSwitchState(s);
          if (state != PowerSwitchIF::SWITCH_STATE_ON && state != PowerSwitchIF::SWITCH_STATE_OFF) {
            wrong++;
          }
        }
      }
    });
  }
  ASSERT_EQ(pcdu->sendSwitchCommand(pcdu::PDU1_CH1_SYRLINKS, PowerSwitchIF::SWITCH_STATE_ON),
            RESULT_OK);
  period(4);
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(wrong.load(), 0U);
  EXPECT_EQ(pcdu->getSwitchState(pcdu::PDU1_CH1_SYRLINKS), PowerSwitchIF::SWITCH_STATE_ON);
  pcduEvents();
}

// A PDU2 snapshot that does not decode (too short for the time stamp, the time stamp alone,
// the set one byte short) is reported and changes no switch: read as zeros it would report the
// computer's own supply off.
TEST_F(PCDUHandlerTest, ASnapshotThatDoesNotDecodeChangesNoSwitch) {
  // The core set: nine currents and voltages (int16), nine enables, boot count, mode,
  // temperature, then one byte of validity flags for its six variables.
  constexpr size_t CORE_SET = 18 + 18 + 9 + 4 + 1 + 4 + 1;
  for (size_t size : {size_t{3}, CdsShortTimeCode::SIZE, CdsShortTimeCode::SIZE + CORE_SET - 1}) {
    SCOPED_TRACE(size);
    testsupport::CaptureStdout capture;
    sendPdu2Snapshot(std::vector<uint8_t>(size, 0));
    capture.stop();
    EXPECT_EQ(testsupport::logMessagesWithLevel(capture.text()),
              (std::vector<std::string>{"ERROR: PCDUHandler::updateHkTableDataset: Failed to "
                                        "deserialize received packet in hk table dataset"}));
    EXPECT_EQ(pcdu->getSwitchState(pcdu::PDU2_CH0_Q7S), PowerSwitchIF::SWITCH_STATE_ON);
    EXPECT_TRUE(pcduEvents().empty());
  }
  // The whole set decodes: now the zeros are a reading.
  sendPdu2Snapshot(std::vector<uint8_t>(CdsShortTimeCode::SIZE + CORE_SET, 0));
  EXPECT_EQ(pcdu->getSwitchState(pcdu::PDU2_CH0_Q7S), PowerSwitchIF::SWITCH_STATE_OFF);
  EXPECT_EQ(pcduEvents(), (std::vector<SeenEvent>{{powerEvents::SWITCH_HAS_CHANGED, 0, 9}}));
}
