/*
 * Connects a GomSpace handler under test to the real CSP interface and to simulated devices on a
 * CAN bus, and records both ends of the handler. What the handler sends passes through a recording
 * interface, which notes it and forwards it, while replies come back through the same interface
 * and end in the handler's hooks, where they are copied. The fixture builds handler, failure
 * isolation and cookie together in start(), and checks at teardown that no CSP buffer or
 * connection is left in use.
 */
#pragma once

#include <memory>
#include <vector>

#include "framework/fdir/devicehandlers/DeviceHandlerMessage.h"
#include "mission/power/CspComIF.h"
#include "mission/power/GomspaceDeviceHandler.h"
#include "sim/gomspace/GomspaceDeviceSim.h"
#include "tests/support/CspTestStack.h"
#include "tests/support/DeviceHandlerRig.h"

namespace gstest {

// One exchange as the handler handed it to the CSP interface.
struct SentCommand {
  // Request, port and reply length are copied from the cookie, which the handler reuses for later
  // commands.
  std::vector<uint8_t> bytes;
  uint32_t request;
  uint8_t port;
  uint16_t replyLength;
  ReturnCode result;
};

// The real CSP interface behind a recorder of what the handler hands it.
class RecordingCspComIF : public DeviceCommunicationIF, public SystemObject {
 public:
  RecordingCspComIF(ObjectId id, ObjectId innerId) : SystemObject(id), inner(innerId) {}
  ReturnCode initializeInterface(CookieIF* cookie) override {
    return inner.initializeInterface(cookie);
  }
  ReturnCode sendMessage(CookieIF* cookie, const uint8_t* data, size_t len) override {
    auto* csp = dynamic_cast<CspCookie*>(cookie);
    // The cookie is copied before the call, so the record shows what the handler prepared. The
    // result is filled in afterwards, and failed sends are recorded too.
    SentCommand sent{std::vector<uint8_t>(data, data + (data == nullptr ? 0 : len)),
                     csp->getRequest(), csp->getCspPort(), csp->getReplyLen(), RESULT_OK};
    sent.result = inner.sendMessage(cookie, data, len);
    sentCommands.push_back(sent);
    return sent.result;
  }
  ReturnCode getSendSuccess(CookieIF* cookie) override { return inner.getSendSuccess(cookie); }
  ReturnCode requestReceiveMessage(CookieIF* cookie, size_t len) override {
    return inner.requestReceiveMessage(cookie, len);
  }
  ReturnCode readReceivedMessage(CookieIF* cookie, uint8_t** buffer, size_t* size) override {
    return inner.readReceivedMessage(cookie, buffer, size);
  }
  // Moves the list out and leaves an empty one, so each call returns only the sends since the last
  // one.
  std::vector<SentCommand> take() { return std::exchange(sentCommands, {}); }

 private:
  CspComIF inner;
  std::vector<SentCommand> sentCommands;
};

// The shared GomSpace base with PDU sizes, recording what reaches its hooks.
class TestGomspaceHandler : public GomspaceDeviceHandler {
 public:
  // The last two values are the reply lengths, 144 for housekeeping and 318 for configuration; 316
  // and 141 are the highest addresses accepted in the configuration and housekeeping tables.
  static constexpr GomspaceTableSizes PDU_SIZES{316, 141, 144, 318};
  TestGomspaceHandler(ObjectId id, ObjectId comIF, CspCookie* cookie, FailureIsolationBase* fdir)
      : GomspaceDeviceHandler(id, comIF, cookie, &PDU_SIZES, fdir) {}

  // Sets the mode directly, without running a transition.
  void forceModeOn() { mode = MODE_ON; }
  LocalPoolDataSetBase* getDataSetHandle(Sid) override { return nullptr; }

  std::vector<std::vector<uint8_t>> hkImages;
  std::vector<std::vector<uint8_t>> configImages;
  std::vector<DeviceCommandId> printed;
  int invalidated = 0;
  // (address, value count, after the reply)
  std::vector<std::tuple<uint16_t, uint8_t, bool>> setCallbacks;

 protected:
  ReturnCode buildNormalDeviceCommand(DeviceCommandId* id) override { return requestHkTable(id); }
  ReturnCode parseHkTableReply(DeviceCommandId, const uint8_t* packet) override {
    // Copies the table, so a test can compare it after later replies; the packet has to hold at
    // least hkTableSize bytes.
    hkImages.emplace_back(packet, packet + PDU_SIZES.hkTableSize);
    return RESULT_OK;
  }
  ReturnCode handleConfigTableReply(DeviceCommandId, const uint8_t* packet) override {
    configImages.emplace_back(packet, packet + PDU_SIZES.configTableSize);
    return RESULT_OK;
  }
  void invalidateHousekeeping() override { invalidated++; }
  ReturnCode printHkTable(DeviceCommandId id) override {
    printed.push_back(id);
    return RESULT_OK;
  }
  ReturnCode setParamCallback(SetParamMessageUnpacker& message, bool after) override {
    setCallbacks.emplace_back(message.getAddress(), message.getParameterSize(), after);
    return RESULT_OK;
  }
};

// The device handler rig with the real CSP interface and the four simulators on "can0".
class GomspaceHandlerRig : public testsupport::DeviceHandlerRig {
 protected:
  static constexpr ObjectId RECORDER_ID = 0x49FF0002;
  static constexpr ObjectId CSP_ID = 0x49050001;

  void SetUp() override {
    DeviceHandlerRig::SetUp();
    sims = std::make_unique<sim::gomspace::GomspaceSimulators>(
        platform::SimCanBus::named("can0")->attach());
    sims->start();
  }
  void TearDown() override {
    DeviceHandlerRig::TearDown();
    // The handler was given only a raw pointer to this object, so it is released after the base
    // teardown.
    fdir.reset();
    // Buffers can come back a little late, so the check waits until all 10 are free. The
    // simulators keep running until then.
    EXPECT_TRUE(testsupport::eventually([] { return csp_buffer_remaining() == 10; }));
    EXPECT_TRUE(testsupport::allCspConnectionsFree());
    sims.reset();
  }

  // Builds one handler on the given node. With normal set it reads housekeeping from the first
  // cycle; otherwise it is put into MODE_ON, where only commanded traffic appears.
  TestGomspaceHandler* start(ObjectId id, uint8_t node, bool normal, uint32_t timeoutMs = 500) {
    fdir = std::make_unique<GomspacePowerFdir>(id);
    auto owned = std::make_unique<TestGomspaceHandler>(
        id, RECORDER_ID, new CspCookie(318, node, timeoutMs), fdir.get());
    TestGomspaceHandler* raw = owned.get();
    if (normal) raw->setInitialModeNormal();
    adopt(std::move(owned));
    if (!normal) raw->forceModeOn();
    return raw;
  }

  // A raw command (MODE_RAW) through the IPC store.
  void sendRaw(const std::vector<uint8_t>& bytes) {
    StoreId id = INVALID_STORE_ID;
    // The message carries just the store id, so the bytes have to be in the store before it is
    // sent.
    ASSERT_EQ(ipcStore.storeData(&id, bytes.data(), bytes.size()), RESULT_OK);
    CommandMessage message;
    DeviceHandlerMessage::setDeviceHandlerRawCommandMessage(&message, id);
    sendMessage(message);
  }

  Mode currentMode() {
    Mode mode = 0;
    Submode submode = 0;
    handler->getModeAndSubmode(&mode, &submode);
    return mode;
  }

  // The handler finds this interface by RECORDER_ID; the real one inside has its own id.
  RecordingCspComIF recorder{RECORDER_ID, CSP_ID};
  std::unique_ptr<GomspacePowerFdir> fdir;
  std::unique_ptr<sim::gomspace::GomspaceSimulators> sims;
};

}  // namespace gstest
