#pragma once

#include <memory>
#include <string>
#include <vector>

#include <functional>

#include "framework/core/tasks/PeriodicPosixTask.h"
#include "framework/core/tasks/TaskFactory.h"
#include "framework/fdir/modes/ModeMessage.h"
#include "mission/payload/PlocMPSoCHandler.h"
#include "mission/obc/SdCardManager.h"
#include "mission/payload/PlocMPSoCHelper.h"
#include "sim/payload/MpsocModel.h"
#include "tests/mission/payload/SupervisorRig.h"
#include "tests/support/CaptureStdout.h"

// The MPSoC handler as the factory builds it, on the board's UART interface and its line
// "enable_mpsoc_uart", in the real UART_PST task ahead of the real supervisor handler, with its
// helper in its own task; the MPSoC model on the other side of its pseudo-terminal answers
// while the supervisor model has it booted and the line is high.
class MpsocRig : public SupervisorRig {
 protected:
  void SetUp() override {
    SupervisorRig::SetUp();
    gpioGroups::declare(gpio, gpioGroups::PLOC_MPSOC);
    char chip[64]{};
    ASSERT_EQ(platform::SimulatedGpioChips::seam().ctxlessFindLine("enable_mpsoc_uart", chip,
                                                                  sizeof(chip), &mpsocOffset),
              1);
    mpsocChip = chip;
    mpsocModel = std::make_unique<sim::payload::MpsocModel>(
        [this] { return model->mpsocBooted() && mpsocLineHigh(); });
    mpsocModel->setFlashFolder(root.path("/mpsoc-flash"));
    ASSERT_TRUE(mpsocModel->start());
    auto* cookie = new UartCookie(objects::PLOC_MPSOC_HANDLER, "/dev/ul-plmpsoc",
                                  UartBaudRate::RATE_115200, mpsoc::MAX_REPLY_SIZE);
    cookie->setNoFixedSizeReply();
    mpsocHelper = std::make_unique<PlocMPSoCHelper>(objects::PLOC_MPSOC_HELPER);
    mpsoc = std::make_unique<PlocMPSoCHandler>(
        objects::PLOC_MPSOC_HANDLER, objects::UART_COM_IF, cookie, mpsocHelper.get(),
        Gpio(gpioIds::ENABLE_MPSOC_UART, gpio), supervisorTarget);
    ASSERT_EQ(mpsocHelper->initialize(), RESULT_OK);
    ASSERT_EQ(mpsoc->initialize(), RESULT_OK);
    fiveStepSlots.emplace_back(objects::PLOC_MPSOC_HANDLER, mpsoc.get());
  }

  void TearDown() override {
    stopTask();
    stopHelperTask();
    collect();
    if (mpsoc != nullptr) {
      EXPECT_TRUE(mpsoc->expectedReplyCountIsExact());
    }
    mpsoc.reset();
    SupervisorRig::TearDown();
    mpsocModel->stop();
  }

  void startHelperTask() {
    helperTask.reset(static_cast<PeriodicPosixTask*>(TaskFactory::singleton()->newPeriodicTask(
        "PLOC_MPSOC_HELPER", 20, 16384, 0.2, nullptr)));
    ASSERT_EQ(helperTask->addComponent(objects::PLOC_MPSOC_HELPER), RESULT_OK);
    ASSERT_EQ(helperTask->start(), RESULT_OK);
  }

  void stopHelperTask() {
    if (helperTask == nullptr) return;
    mpsocHelper->wakeToExit();
    helperTask->stopForTests();
    helperTask.reset();
  }

  bool mpsocLineHigh() const {
    return platform::SimulatedGpioChips::instance().level(mpsocChip, mpsocOffset) == 1;
  }

  Mode mpsocMode() {
    Mode m = 0;
    Submode s = 0;
    mpsoc->getModeAndSubmode(&m, &s);
    return m;
  }

  void toMpsoc(CommandMessage& message) {
    ASSERT_EQ(commander->sendFrom(mpsoc->getCommandQueueId(), &message, commander->getQueueId()),
              RESULT_OK);
  }

  void mpsocModeCommand(Mode target) {
    CommandMessage message;
    ModeMessage::fill(&message, ModeMessage::MODE_CMD_SET, target, 0);
    toMpsoc(message);
  }

  void mpsocAction(ActionId action, const Bytes& data) {
    StoreId storeId = INVALID_STORE_ID;
    ASSERT_EQ(ipcStore.storeData(&storeId, data.data(), data.size()), RESULT_OK);
    CommandMessage message;
    ActionMessage::setCommand(&message, action, storeId);
    toMpsoc(message);
  }

  // The action sent to the MPSoC handler and its end awaited: its end reply.
  testsupport::Received mpsocAct(ActionId action, const Bytes& data = {},
                                 uint32_t deadlineMs = 5000) {
    got.clear();
    mpsocAction(action, data);
    return awaitEnd(action, deadlineMs);
  }

  std::vector<testsupport::SeenEvent> mpsocEvents() {
    return capture.take(objects::PLOC_MPSOC_HANDLER);
  }

  // The supervisor on, then the MPSoC booted through it: fails the test otherwise.
  void bootMpsoc() {
    switchOn();
    mpsocModeCommand(HasModesIF::MODE_ON);
    ASSERT_TRUE(waitFor([&] { return mpsocMode() == HasModesIF::MODE_ON; }))
        << "mode " << mpsocMode() << ", " << describe();
    collect();
    got.clear();
    mpsocEvents();
  }

  // The MPSoC model's telecommands so far.
  std::vector<sim::payload::MpsocTelecommand> mpsocTcs() { return mpsocModel->telecommands(); }

  // The supervisor handler the MPSoC handler commands; a case may set it before SetUp.
  ObjectId supervisorTarget = objects::PLOC_SUPERVISOR_HANDLER;
  std::string mpsocChip;
  unsigned mpsocOffset = 0;
  std::unique_ptr<sim::payload::MpsocModel> mpsocModel;
  std::unique_ptr<PlocMPSoCHelper> mpsocHelper;
  std::unique_ptr<PlocMPSoCHandler> mpsoc;
  std::unique_ptr<PeriodicPosixTask> helperTask;
};

// The MPSoC handler cases: card 0 mounted with its folder "ploc".
class MpsocHandlerTest : public MpsocRig {
 protected:
  void SetUp() override {
    MpsocRig::SetUp();
    SdCardManager::singleton()->setActiveSdCard(sd::SLOT_0);
    testsupport::BoardRunRoot::run("q7hw sd info all > " + root.path("/tmp/sd_status.txt"));
    std::filesystem::create_directories(root.path("/mnt/sd0/ploc"));
  }

  // The supervisor never answers the boot request: the handler's start-up waits with it open.
  void startUnansweredBoot() {
    sim::payload::SupervisorFaults f;
    f.onlyApid = sim::payload::SupervisorModel::APID_START_MPSOC;
    f.silent = true;
    model->setFaults(f);
    switchOn();
    mpsocModeCommand(HasModesIF::MODE_ON);
    ASSERT_TRUE(waitFor([&] { return model->telecommands().size() == 2; })) << describe();
  }

  // The MPSoC commanded off; `printed` takes what was printed meanwhile. True once it is off.
  bool commandOffCapturing(std::string& printed) {
    testsupport::CaptureStdout out;
    mpsocModeCommand(HasModesIF::MODE_OFF);
    const bool off = waitFor([&] { return mpsocMode() == HasModesIF::MODE_OFF; });
    out.stop();
    printed = out.text();
    return off;
  }

  sim::payload::MpsocTelecommand lastTc() {
    auto all = mpsocTcs();
    return all.empty() ? sim::payload::MpsocTelecommand{} : all.back();
  }

  static sim::payload::MpsocFaults faultFor(uint16_t apid, const std::function<void(sim::payload::MpsocFaults&)>& set) {
    sim::payload::MpsocFaults f;
    f.onlyApid = apid;
    set(f);
    return f;
  }

  std::vector<testsupport::SeenEvent> mpsocEventsOf(std::initializer_list<Event> wanted) {
    return capture.takeOf(objects::PLOC_MPSOC_HANDLER, wanted);
  }

  // The data reply of the command so far, empty without one.
  Bytes dataOf(ActionId replyId) {
    auto data = repliesOf(ActionMessage::ACTION_REPLY_DATA, replyId);
    return data.empty() ? Bytes{} : data.front().data;
  }

  static Bytes flashWriteData(const std::string& obc, const std::string& target) {
    Bytes d(obc.begin(), obc.end());
    d.push_back(0);
    d.insert(d.end(), target.begin(), target.end());
    d.push_back(0);
    return d;
  }
};
