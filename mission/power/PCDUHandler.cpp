/*
 * Passes switch requests on to the two PDU handlers and learns the outcome from their
 * housekeeping. A request becomes a stored parameter message sent to the handler that owns the
 * channel, and it leaves the remembered state untouched. In the other direction, queued messages
 * go through the pool manager, and a changed core set arrives as a snapshot that is decoded into a
 * local copy, published in the switcher set and compared with the remembered states. Those states
 * are shared with callers of getSwitchState and guarded by switchLock. The IPC store and the
 * subscriptions from initialize must exist before either path works.
 */
#include "mission/power/PCDUHandler.h"

#include <cstring>

#include "framework/core/ipc/MutexFactory.h"
#include "framework/core/ipc/MutexGuard.h"
#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/ObjectManagerIF.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/core/storagemanager/StorageAccessor.h"
#include "mission/acs/acsSwitches.h"
#include "framework/datapool/PoolReadHelper.h"
#include "framework/fdir/action/ActionMessage.h"
#include "mission/power/GomspaceDeviceHandler.h"
#include "mission/startup/objectIds.h"

// The attitude assemblies name their switches themselves; they must be the switch list's.
static_assert(acsSwitches::SUS_A_SIDE == pcdu::PDU1_CH4_SUS_NOMINAL);
static_assert(acsSwitches::ACS_BOARD_A_SIDE == pcdu::PDU1_CH7_ACS_BOARD_A_SIDE);
static_assert(acsSwitches::REACTION_WHEELS == pcdu::PDU2_CH2_REACTION_WHEELS);
static_assert(acsSwitches::SUS_B_SIDE == pcdu::PDU2_CH4_SUS_REDUNDANT);
static_assert(acsSwitches::ACS_BOARD_B_SIDE == pcdu::PDU2_CH7_ACS_BOARD_B_SIDE);

namespace {
// Limits the wait for the switcher set in updateSwitchStates; switchLock is taken without it.
constexpr uint32_t LOCK_TIMEOUT_MS = 20;
}  // namespace

PCDUHandler::PCDUHandler(ObjectId objectId, uint32_t commandQueueDepth)
    : SystemObject(objectId),
      commandQueue(QueueFactory::singleton()->newMessageQueue(commandQueueDepth)),
      poolManager(this, commandQueue) {
  switchLock = MutexFactory::singleton()->newMutex();
}

// The queue and the mutex came from the factories and belong to this handler, so they are given
// back here.
PCDUHandler::~PCDUHandler() {
  QueueFactory::singleton()->destroyMessageQueue(commandQueue);
  MutexFactory::singleton()->destroyMutex(switchLock);
}

QueueId PCDUHandler::getCommandQueueId() const { return commandQueue->getQueueId(); }

// Stops at the first failure and returns its code. The store is looked up before the subscriptions
// because each snapshot they bring is read from it.
ReturnCode PCDUHandler::initialize() {
  ReturnCode result = SystemObject::initialize();
  if (result != RESULT_OK) {
    return result;
  }
  // Sending a command and reading a snapshot both use this pointer without testing it again, so a
  // missing store has to end the initialisation.
  ipcStore = ObjectManager::singleton()->findObjectAs<StorageManagerIF>(objects::IPC_STORE);
  if (ipcStore == nullptr) {
    return ObjectManagerIF::OBJECT_MISSING;
  }
  result = poolManager.initialize(commandQueue);
  if (result != RESULT_OK) {
    return result;
  }
  result = subscribeTo(objects::PDU2_HANDLER, PDU2::CORE_HK_SET_ID,
                       "PCDUHandler::initialize: Invalid pdu2Handler", "PDU2Handler");
  if (result != RESULT_OK) {
    return result;
  }
  return subscribeTo(objects::PDU1_HANDLER, PDU1::CORE_HK_SET_ID,
                     "PCDUHandler::initialize: Invalid pdu1Handler", "PDU1Handler");
}

// The two texts serve only the log. A missing handler gives RESULT_FAILED, while a refused
// subscription returns the code of the refusing side.
ReturnCode PCDUHandler::subscribeTo(ObjectId pdu, SetId setId, const char* invalidText,
                                    const char* name) {
  auto* handler = ObjectManager::singleton()->findObjectAs<HasLocalDataPoolIF>(pdu);
  if (handler == nullptr) {
    errorStream << invalidText << std::endl;
    return RESULT_FAILED;
  }
  // The updates must arrive with a snapshot, because handleChangedDataset takes its data solely
  // from the store id it is given.
  ReturnCode result = handler->getSubscriptionHandle()->subscribeSetUpdateMessage(
      setId, getIdentifier(), commandQueue->getQueueId(), true);
  if (result != RESULT_OK) {
    errorStream << "PCDUHandler::initialize: Failed to subscribe for set update messages from "
                << name << std::endl;
  }
  return result;
}

ReturnCode PCDUHandler::initializeInTaskContext() {
  // Without an owning task the period stays 0.
  if (executingTask != nullptr) {
    taskPeriodMs = executingTask->getPeriodInMs();
  }
  ReturnCode result = poolManager.initializeHousekeepingPoolEntriesOnce(5);
  // Other threads may already be asking for states, hence the lock. PDU1 fills the indices 0 to 8
  // and PDU2 the indices 9 to 17, so index 9 starts as on and the rest as off. The first snapshot
  // is compared with these values and raises an event for each channel that differs. A failed pool
  // initialisation does not prevent this step; its code is returned afterwards.
  MutexGuard guard(switchLock);
  std::memcpy(switchStates, pcdu::INIT_PDU1_SWITCHES, PDU::CHANNELS);
  std::memcpy(switchStates + PDU::CHANNELS, pcdu::INIT_PDU2_SWITCHES, PDU::CHANNELS);
  return result;
}

ReturnCode PCDUHandler::initializeLocalPoolEntries(LocalDataPool& localDataPoolMap,
                                                   LocalDataPoolManager& manager) {
  localDataPoolMap.emplace(pcdu::PDU1_SWITCHES, &pdu1Switches);
  localDataPoolMap.emplace(pcdu::PDU2_SWITCHES, &pdu2Switches);
  manager.subscribePeriodic(switcherSet.getSetSid(), false, 5.0f, false);
  return RESULT_OK;
}

ReturnCode PCDUHandler::performOperation(uint8_t operationCode) {
  // Only step 0 of the task does any work; other operation codes succeed at once.
  if (operationCode != 0) {
    return RESULT_OK;
  }
  CommandMessage message;
  // Empties the queue in each cycle, so several waiting snapshots are handled in the order they
  // arrived and the last one decides the state.
  while (commandQueue->receiveMessage(&message) == RESULT_OK) {
    if (poolManager.handleHousekeepingMessage(&message) != RESULT_OK) {
      // The PDU handlers' answers to switch commands end here; clearing frees what they name.
      message.clearCommandPayload();
    }
  }
  return RESULT_OK;
}

ReturnCode PCDUHandler::sendSwitchCommand(uint8_t switchNr, ReturnCode onOff) {
  // Refused for on and off alike and without a log entry: this channel supplies the computer
  // itself.
  if (switchNr == pcdu::PDU2_CH0_Q7S) {
    return RESULT_FAILED;
  }
  if (switchNr >= pcdu::NUMBER_OF_SWITCHES) {
    errorStream << "PCDUHandler::sendSwitchCommand: Invalid switch number " << std::endl;
    return RESULT_FAILED;
  }
  // Switch 13 is not below 9, so it goes to PDU2 as channel 13 - 9 = 4; switch 4 goes to PDU1
  // unchanged. The range check above keeps the channel within 0 to 8.
  const bool onPdu1 = switchNr < PDU::CHANNELS;
  const ObjectId target = onPdu1 ? objects::PDU1_HANDLER : objects::PDU2_HANDLER;
  const uint8_t channel = onPdu1 ? switchNr : static_cast<uint8_t>(switchNr - PDU::CHANNELS);
  auto* handler = ObjectManager::singleton()->findObjectAs<GomspaceDeviceHandler>(target);
  if (handler == nullptr) {
    return RESULT_FAILED;
  }
  // Any state other than the two switch constants is refused before something is stored or sent.
  uint8_t value = 0;
  if (onOff == SWITCH_STATE_ON) {
    value = 1;
  } else if (onOff != SWITCH_STATE_OFF) {
    errorStream << "PCDUHandler::sendSwitchCommand: Invalid state commanded" << std::endl;
    return RESULT_FAILED;
  }
  // The output enables lie one byte apart, so the channel number is added directly to the address
  // of the first.
  GomspaceSetParamMessage setParam(static_cast<uint16_t>(PDU::OUT_EN_ADDRESS + channel), &value, 1);
  uint8_t bytes[4];
  size_t size = 0;
  ReturnCode result = setParam.serialize(bytes, &size, sizeof(bytes), ByteOrder::BIG);
  if (result != RESULT_OK) {
    return result;
  }
  // The accessor owns the reserved element until handOver, so each return before that point also
  // releases it.
  auto [stored, element] = StorageAccessor::reserve(ipcStore, size);
  if (stored != RESULT_OK) {
    return stored;
  }
  std::memcpy(element.getWritablePointer(), bytes, size);
  CommandMessage message;
  ActionMessage::setCommand(&message, GomspaceCommandId::PARAM_SET, element.getId());
  // This handler's own queue is named as the sender, which brings the PDU handler's answers back
  // to performOperation, where they are cleared.
  result = commandQueue->sendFrom(handler->getCommandQueueId(), &message,
                                  commandQueue->getQueueId());
  if (result != RESULT_OK) {
    // The element is freed when the accessor goes.
    debugStream << "PCDUHandler::sendSwitchCommand: Failed to send message to PDU Handler"
                << std::endl;
    return result;
  }
  // From here on the element belongs to the receiver. Giving it up before a successful send would
  // leave it in the store with nobody to free it.
  element.handOver();
  // Reports only that the command has left. The change itself is reported by SWITCH_HAS_CHANGED
  // once housekeeping shows it.
  raiseEvent(powerEvents::SWITCH_CMD_SENT, value, switchNr);
  return RESULT_OK;
}

// Has three outcomes: on, off, or RESULT_FAILED for a number of 18 and above. Only a stored 1
// counts as on; a stored 2 would be answered as off.
ReturnCode PCDUHandler::getSwitchState(uint8_t switchNr) {
  if (switchNr >= pcdu::NUMBER_OF_SWITCHES) {
    debugStream << "PCDUHandler::getSwitchState: Invalid switch number" << std::endl;
    return RESULT_FAILED;
  }
  uint8_t state = 0;
  {
    MutexGuard guard(switchLock);
    state = switchStates[switchNr];
  }
  return state == 1 ? SWITCH_STATE_ON : SWITCH_STATE_OFF;
}

// Serves the switcher set alone. The local copies of the PDU core sets are not handed out.
LocalPoolDataSetBase* PCDUHandler::getDataSetHandle(Sid sid) {
  if (sid == switcherSet.getSetSid()) {
    return &switcherSet;
  }
  errorStream << "PCDUHandler::getDataSetHandle: Invalid sid" << std::endl;
  return nullptr;
}

void PCDUHandler::handleChangedDataset(Sid sid, StoreId storeId, bool* clearMessage) {
  if (sid == Sid(objects::PDU2_HANDLER, PDU2::CORE_HK_SET_ID)) {
    if (updateHkTableDataset(storeId, pdu2CoreHk, timeStampPdu2)) {
      updateSwitchStates(pdu2CoreHk, PDU::CHANNELS, switcherSet.pdu2Switches,
                         "PCDUHandler::updatePdu2SwitchStates: Failed to read PDU2 Hk Dataset");
    }
  } else if (sid == Sid(objects::PDU1_HANDLER, PDU1::CORE_HK_SET_ID)) {
    if (updateHkTableDataset(storeId, pdu1CoreHk, timeStampPdu1)) {
      updateSwitchStates(pdu1CoreHk, 0, switcherSet.pdu1Switches,
                         "PCDUHandler::updatePdu1SwitchStates: Failed to read dataset");
    }
  } else {
    errorStream << "PCDUHandler::handleChangedDataset: Invalid sid" << std::endl;
    return;
  }
  // Tells the caller to leave the message alone, as updateHkTableDataset has already dealt with
  // the stored snapshot, decoded or not. For an unknown sid the flag keeps the caller's value.
  if (clearMessage != nullptr) {
    *clearMessage = false;
  }
}

// A snapshot that does not decode updates no switch state: its bytes are no reading.
bool PCDUHandler::updateHkTableDataset(StoreId storeId, LocalPoolDataSetBase& copy,
                                       CdsShortTimeCode& timeStamp) {
  const uint8_t* data = nullptr;
  size_t size = 0;
  if (ipcStore->readData(storeId, &data, &size) != RESULT_OK) {
    errorStream << "PCDUHandler::updateHkTableDataset: Failed to get data from IPCStore."
                << std::endl;
    // Makes the length check below fail whatever the failed read left behind, while the deletion
    // is still attempted.
    size = 0;
  }
  bool decoded = false;
  // A snapshot starts with the time code and the set follows it. The remaining length is compared
  // with the set's serialised length first, so a short snapshot is turned down before the copy is
  // touched.
  if (size >= CdsShortTimeCode::SIZE && data != nullptr) {
    std::memcpy(&timeStamp, data, CdsShortTimeCode::SIZE);
    const uint8_t* cursor = data + CdsShortTimeCode::SIZE;
    size_t rest = size - CdsShortTimeCode::SIZE;
    decoded = rest >= copy.serializedLength() &&
              copy.deserialize(&cursor, &rest, ByteOrder::HOST) == RESULT_OK;
  }
  if (!decoded) {
    errorStream << "PCDUHandler::updateHkTableDataset: Failed to deserialize received packet "
                   "in hk table dataset"
                << std::endl;
  }
  // Runs on success and on failure, since otherwise undecodable snapshots would pile up in the
  // store. A failed deletion is logged but does not change the result.
  if (ipcStore->deleteData(storeId) != RESULT_OK) {
    errorStream << "PCDUHandler::updateHkTableDataset: Failed to delete data in IPCStore"
                << std::endl;
  }
  return decoded;
}

void PCDUHandler::updateSwitchStates(const PDU::PduCoreHk& copy, uint8_t firstSwitch,
                                     LocalPoolVector<uint8_t, PDU::CHANNELS>& stateVector,
                                     const char* readFailedText) {
  // If the set cannot be read, switchStates is not updated either, so the difference remains and
  // the next snapshot still raises the event.
  PoolReadHelper guard(&switcherSet, LockWaitMode::WAIT_TIMEOUT, LOCK_TIMEOUT_MS);
  if (guard.getReadResult() != RESULT_OK) {
    debugStream << readFailedText << std::endl;
    return;
  }
  MutexGuard lock(switchLock);
  for (uint8_t c = 0; c < PDU::CHANNELS; c++) {
    const uint8_t state = copy.outEnables[c];
    stateVector[c] = state;
    const uint8_t switchNr = static_cast<uint8_t>(firstSwitch + c);
    // The comparison uses switchStates and not the published vector. If channel 4 of PDU2 goes
    // from 0 to 1, the event carries 1 and 9 + 4 = 13, and storing the state keeps the next equal
    // snapshot silent.
    if (state != switchStates[switchNr]) {
      raiseEvent(powerEvents::SWITCH_HAS_CHANGED, state, switchNr);
      switchStates[switchNr] = state;
    }
  }
}
