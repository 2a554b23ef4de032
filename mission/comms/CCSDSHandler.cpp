/*
 * Switches the transmitter, passes link changes to the virtual channels and carries out encoder
 * commands, one pass per performOperation() call. Transmitter commands, bit lock and the time-out
 * all end in transmitterOn() or transmitterOff(), which keep the enables, the countdown and
 * linkState in step. Encoder commands go straight to the configuration object and leave that state
 * alone. Channels have to be added before initialize(), because that is where they are initialised
 * and given the encoder object.
 */
#include "mission/comms/CCSDSHandler.h"

#include "framework/core/events/EventManagerIF.h"
#include "framework/core/ipc/CommandMessage.h"
#include "framework/core/ipc/EventMessage.h"
#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/serialize/ByteReader.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "mission/comms/commsDefinitions.h"

CCSDSHandler::CCSDSHandler(ObjectId objectId, ObjectId ptmeId, ObjectId tcDestination,
                           PtmeConfig* ptmeConfig, GpioIF* gpioIF, GpioId enTxClock,
                           GpioId enTxData, uint32_t transmitterTimeout)
    : SystemObject(objectId),
      ptmeId(ptmeId),
      tcDestination(tcDestination),
      parameterHelper(this),
      actionHelper(this, nullptr),
      ptmeConfig(ptmeConfig),
      gpioIF(gpioIF),
      enTxClock(enTxClock),
      enTxData(enTxData),
      transmitterTimeout(transmitterTimeout) {
  QueueArgs args{objectId, nullptr};
  commandQueue = QueueFactory::singleton()->newMessageQueue(
      COMMAND_QUEUE_DEPTH, MessageQueueMessage::MAX_MESSAGE_SIZE, &args);
  eventQueue = QueueFactory::singleton()->newMessageQueue(
      EVENT_QUEUE_DEPTH, EventMessage::EVENT_MESSAGE_SIZE, &args);
}

CCSDSHandler::~CCSDSHandler() {
  QueueFactory::singleton()->destroyMessageQueue(commandQueue);
  QueueFactory::singleton()->destroyMessageQueue(eventQueue);
}

// The channel stays the caller's: the destructor destroys only the two queues. A refused channel
// is logged and nothing is returned, so the caller does not learn of it.
void CCSDSHandler::addVirtualChannel(VcId vcId, VirtualChannel* virtualChannel) {
  if (vcId > MAX_VC_ID) {
    warningStream << "CCSDSHandler::addVirtualChannel: Invalid virtual channel ID" << std::endl;
    return;
  }
  if (virtualChannel == nullptr) {
    warningStream << "CCSDSHandler::addVirtualChannel: Invalid virtual channel interface"
                  << std::endl;
    return;
  }
  // emplace() does not replace an entry: for an ID already in use the first channel stays.
  if (!virtualChannelMap.emplace(vcId, virtualChannel).second) {
    warningStream << "CCSDSHandler::addVirtualChannel: Failed to add virtual channel to virtual "
                     "channel map"
                  << std::endl;
  }
}

ReturnCode CCSDSHandler::initialize() {
  ObjectManager* manager = ObjectManager::singleton();
  auto* ptme = manager->findObjectAs<PtmeIF>(ptmeId);
  if (ptme == nullptr) {
    warningStream << "Invalid PTME object" << std::endl;
    return ObjectManagerIF::OBJECT_MISSING;
  }
  auto* tcDistributor = manager->findObjectAs<AcceptsTelecommandsIF>(tcDestination);
  if (tcDistributor == nullptr) {
    errorStream << "CCSDSHandler::initialize: Invalid TC Distributor object" << std::endl;
    return ObjectManagerIF::OBJECT_MISSING;
  }
  // getTcQueueId() later hands out this stored value without asking the distributor again.
  tcDistributorQueueId = tcDistributor->getTcQueueId();
  if (ReturnCode result = parameterHelper.initialize(); result != RESULT_OK) {
    return result;
  }
  if (ReturnCode result = actionHelper.initialize(commandQueue); result != RESULT_OK) {
    return result;
  }
  // A channel gets the encoder object only once its own initialisation has succeeded; the first
  // failure ends start-up and leaves the remaining channels untouched.
  for (auto& [id, channel] : virtualChannelMap) {
    (void)id;
    if (ReturnCode result = channel->initialize(); result != RESULT_OK) {
      return result;
    }
    channel->setPtmeObject(ptme);
  }
  auto* eventManager = manager->findObjectAs<EventManagerIF>(objects::EVENT_MANAGER);
  if (eventManager == nullptr) {
    errorStream << "CCSDSHandler::initialize: Invalid event manager" << std::endl;
    return ObjectManagerIF::OBJECT_MISSING;
  }
  if (eventManager->addListener(eventQueue->getQueueId(), false) != RESULT_OK) {
    warningStream << "CCSDSHandler::initialize: Failed to register CCSDS handler as event "
                     "listener"
                  << std::endl;
    return ObjectManagerIF::OBJECT_MISSING;
  }
  // Subscribes to a range of event IDs with these two as its ends, which is why handleEvents()
  // also has to deal with events it does not act on.
  ReturnCode result = eventManager->listenToRange(
      eventQueue->getQueueId(), event::getEventId(pdecEvents::CARRIER_LOCK),
      event::getEventId(pdecEvents::BIT_LOCK_PDEC), false, 0, 0, false);
  if (result != RESULT_OK) {
    errorStream << "CCSDSHandler::initialize: Failed to subscribe to events from PDEC handler"
                << std::endl;
    return result;
  }
  if (ptmeConfig == nullptr || ptmeConfig->initialize() != RESULT_OK) {
    return ObjectManagerIF::OBJECT_MISSING;
  }
  ptmeConfig->setConfigBit1(false);
  // The enables stand at their start level 0: the transmitter starts off.
  transmitterCountdown.restartWithTimeout(0);
  // Sent although the handler's own flag already starts as false, so that every channel begins
  // with the same link state as the handler.
  linkState = false;
  forwardLinkstate();
  return RESULT_OK;
}

// Events and commands come before the channels, so a transmitter switched in this pass is known to
// them when they run. The time-out comes last: channels get their turn in this pass before an
// expired countdown takes the link down.
ReturnCode CCSDSHandler::performOperation(uint8_t /*operationCode*/) {
  handleEvents();
  handleCommandQueue();
  for (auto& [id, channel] : virtualChannelMap) {
    (void)id;
    channel->performOperation();
  }
  checkTxTimer();
  return RESULT_OK;
}

void CCSDSHandler::handleEvents() {
  EventMessage event;
  // Takes all waiting events in one pass. Several bit locks in a row act like one, since
  // transmitterOn() returns early while its countdown runs.
  while (eventQueue->receiveMessage(&event) == RESULT_OK) {
    if (event.readKind() != EVENT_KIND_REPORT) {
      debugStream << "CCSDSHandler::checkEvents: Did not subscribe to this event message"
                  << std::endl;
      continue;
    }
    EventId id = event.readEventId();
    if (id == event::getEventId(pdecEvents::CARRIER_LOCK)) {
      // Carrier lock alone does not switch the transmitter on.
      continue;
    }
    if (id == event::getEventId(pdecEvents::BIT_LOCK_PDEC)) {
      transmitterOn();
      continue;
    }
    debugStream << "CCSDSHandler::handleEvent: Did not subscribe to this event" << std::endl;
  }
}

void CCSDSHandler::handleCommandQueue() {
  CommandMessage command;
  // At most one command is taken per pass; the others wait in the queue for the next one.
  if (commandQueue->receiveMessage(&command) != RESULT_OK) {
    return;
  }
  // The helpers are asked in turn. Any result other than RESULT_OK counts as not taken and passes
  // the message on.
  if (parameterHelper.handleParameterMessage(&command) == RESULT_OK) {
    return;
  }
  if (actionHelper.handleCommand(&command) == RESULT_OK) {
    return;
  }
  // Nobody takes it: free what it carries before answering.
  CommandId rejected = command.getCommandId();
  // The ID was copied beforehand, so the rejection does not depend on what the clearing leaves in
  // the message.
  command.clearCommandPayload();
  CommandMessage reply;
  reply.setRejection(CommandMessageIF::COMMAND_UNKNOWN, rejected);
  commandQueue->replyToSender(&reply);
}

void CCSDSHandler::checkTxTimer() {
  // The countdown stays expired while the transmitter is off; without the test of linkState every
  // pass would switch it off again.
  if (linkState && transmitterCountdown.isExpired()) {
    transmitterOff();
  }
}

void CCSDSHandler::transmitterOn() {
  // A running time-out is not extended by further bit locks or TRANSMITTER_ON. If it has expired
  // but checkTxTimer() has not acted yet, the call starts a full new period.
  if (transmitterCountdown.isRunning()) {
    return;
  }
  // Without a GPIO interface the lines are skipped, while countdown and link state still change.
  if (gpioIF != nullptr) {
    gpioIF->pullHigh(enTxClock);
    gpioIF->pullHigh(enTxData);
  }
  transmitterCountdown.restartWithTimeout(transmitterTimeout);
  linkState = true;
  forwardLinkstate();
}

void CCSDSHandler::transmitterOff() {
  if (gpioIF != nullptr) {
    gpioIF->pullLow(enTxClock);
    gpioIF->pullLow(enTxData);
  }
  linkState = false;
  forwardLinkstate();
  // Expires the countdown at once. If a transmitter with a time-out of 10 s were switched off
  // after 2 s and the countdown left running, transmitterOn() would have no effect for the
  // remaining 8 s.
  transmitterCountdown.restartWithTimeout(0);
}

void CCSDSHandler::forwardLinkstate() {
  for (auto& [id, channel] : virtualChannelMap) {
    (void)id;
    channel->setLinkState(linkState);
  }
}

QueueId CCSDSHandler::getReportReceptionQueue(uint8_t virtualChannel) {
  if (virtualChannel > MAX_REPORTED_VC_ID) {
    debugStream << "CCSDSHandler::getReportReceptionQueue: Invalid virtual channel requested"
                << std::endl;
    return NO_QUEUE;
  }
  // Looked up with find(), because operator[] would add an empty entry that the loops over the map
  // would then follow.
  auto entry = virtualChannelMap.find(virtualChannel);
  if (entry == virtualChannelMap.end()) {
    warningStream << "CCSDSHandler::getReportReceptionQueue: Virtual channel with ID "
                  << static_cast<unsigned int>(virtualChannel) << " not in virtual channel map"
                  << std::endl;
    return NO_QUEUE;
  }
  return entry->second->getReportReceptionQueue();
}

QueueId CCSDSHandler::getCommandQueueId() const { return commandQueue->getQueueId(); }

ReturnCode CCSDSHandler::fetchParameter(uint8_t /*domainId*/, uint8_t /*uniqueIdentifier*/,
                                        ParameterWrapper* /*parameterWrapper*/,
                                        const ParameterWrapper* /*newValues*/,
                                        uint16_t /*startAtIndex*/) {
  return HasParametersIF::PARAMETER_UNIQUE_ID_UNKNOWN;
}

// Turns RESULT_OK into EXECUTION_COMPLETE, which the transmitter commands return too, so
// successful actions all end alike. Errors pass through unchanged.
ReturnCode CCSDSHandler::commandConfig(ReturnCode result) {
  return result == RESULT_OK ? HasActionsIF::EXECUTION_COMPLETE : result;
}

ReturnCode CCSDSHandler::executeActionCommand(ActionId actionId, QueueId /*commandedBy*/,
                                              const uint8_t* data, size_t size) {
  // The first switch sorts the actions: transmitter commands work without an encoder
  // configuration, and an unknown ID is reported as such before a missing configuration is.
  switch (actionId) {
    case TRANSMITTER_ON:
      transmitterOn();
      return HasActionsIF::EXECUTION_COMPLETE;
    case TRANSMITTER_OFF:
      transmitterOff();
      return HasActionsIF::EXECUTION_COMPLETE;
    case RATE_100_KBPS:
    case RATE_500_KBPS:
    case RATE_FROM_PARAMETER:
    case CONFIG_BIT_0_SET:
    case CONFIG_BIT_0_CLEAR:
    case CONFIG_BIT_1_CLEAR:
    case CONFIG_BIT_1_SET:
      break;
    default:
      return UNKNOWN_CCSDS_ACTION;
  }
  if (ptmeConfig == nullptr) {
    return ObjectManagerIF::OBJECT_MISSING;
  }
  switch (actionId) {
    case RATE_100_KBPS:
      return commandConfig(ptmeConfig->setRate(100000));
    case RATE_500_KBPS:
      return commandConfig(ptmeConfig->setRate(500000));
    case RATE_FROM_PARAMETER: {
      // Fewer than four bytes leave the rate at 0, which the encoder refuses.
      uint32_t bitRate = 0;
      ByteReader reader(data, size);
      // The rate is sent with its most significant byte first: 00 01 86 A0 gives 100000.
      reader.readBig(bitRate);
      return commandConfig(ptmeConfig->setRate(bitRate));
    }
    case CONFIG_BIT_0_SET:
      return commandConfig(ptmeConfig->setConfigBit0(true));
    case CONFIG_BIT_0_CLEAR:
      return commandConfig(ptmeConfig->setConfigBit0(false));
    case CONFIG_BIT_1_CLEAR:
      return commandConfig(ptmeConfig->setConfigBit1(false));
    // Only CONFIG_BIT_1_SET arrives here, since the first switch has dealt with every ID that has
    // no case in this one.
    default:
      return commandConfig(ptmeConfig->setConfigBit1(true));
  }
}
