/*
 * Builds a device handler and connects it to the rest of the system before its cyclic work starts.
 * The constructor creates the command queue, initialize finds the collaborators, sets up the
 * helpers and fills the command and reply maps, and initializeInTaskContext then fills the data
 * pool and may start the device. The outcome of initialize is kept in two fields: a failure takes
 * the communication interface away and blocks the automatic start. The failure isolation has to
 * exist before the helpers are set up, and from then on it also receives the handler's events and
 * parameter requests.
 */
#include "framework/fdir/devicehandlers/DeviceHandlerBase.h"

#include <cstdio>

#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/ObjectManagerIF.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/fdir/devicehandlers/AcceptsDeviceResponsesIF.h"
#include "framework/fdir/failure/DeviceHandlerFailureIsolation.h"

// NO_OBJECT makes findEnvironment skip the lookup of the switcher or the raw receiver, so both are
// optional. The parent id is used only for a failure isolation that initialize creates itself.
ObjectId DeviceHandlerBase::defaultPowerSwitcherId = NO_OBJECT;
ObjectId DeviceHandlerBase::defaultRawReceiverId = NO_OBJECT;
ObjectId DeviceHandlerBase::defaultFdirParentId = NO_OBJECT;

// The action helper and the pool manager start with a null queue because the queue is created only
// in the body; initializeHelpers hands it to them later.
DeviceHandlerBase::DeviceHandlerBase(ObjectId objectId, ObjectId comInterfaceId,
                                     CookieIF* cookie, FailureIsolationBase* fdir,
                                     uint32_t commandQueueDepth)
    : SystemObject(objectId),
      deviceCommunicationId(comInterfaceId),
      comCookie(cookie),
      healthHelper(this, objectId),
      modeHelper(this),
      parameterHelper(this),
      actionHelper(this, nullptr),
      poolManager(this, nullptr, true),
      fdirInstance(fdir),
      defaultFdirUsed(fdir == nullptr) {
  commandQueue = QueueFactory::singleton()->newMessageQueue(commandQueueDepth,
                                                            MessageQueueMessage::MAX_MESSAGE_SIZE);
  deviceCommandMap.emplace(RAW_COMMAND_ID, CommandMapEntry{});
  // Starts as end(), which refers to no command. Inserting into a std::map leaves end() valid, so
  // filling the map later does not disturb it.
  cookieInfoPendingCommand = deviceCommandMap.end();
  // A null cookie is only reported here, as a constructor returns no code. The failure reaches the
  // caller when findEnvironment passes the cookie to the interface, whose contract is to refuse
  // it.
  if (comCookie == nullptr) {
    printProblem(PROBLEM_ERROR, "DeviceHandlerBase", RESULT_FAILED, "Invalid cookie");
  }
}

DeviceHandlerBase::~DeviceHandlerBase() {
  delete comCookie;
  // A failure isolation given from outside stays with its giver; only one created by initialize is
  // deleted.
  if (defaultFdirUsed) {
    delete fdirInstance;
  }
  QueueFactory::singleton()->destroyMessageQueue(commandQueue);
}

void DeviceHandlerBase::printProblem(uint8_t kind, const char* function, ReturnCode code,
                                     const char* text) const {
  if (kind != PROBLEM_WARNING && kind != PROBLEM_ERROR) {
    return;
  }
  // Without a text, one is chosen from the code: RESULT_FAILED with kind 3 prints "Generic Error",
  // with kind 2 "Generic Warning".
  if (text == nullptr) {
    if (code == ObjectManagerIF::OBJECT_MISSING) {
      text = "Initialization error";
    } else if (code == RESULT_FAILED) {
      text = kind == PROBLEM_WARNING ? "Generic Warning" : "Generic Error";
    } else {
      text = "Unknown error";
    }
  }
  // Room for "0x", eight hex digits and the terminating zero: 2 + 8 + 1 = 11.
  char id[11];
  std::snprintf(id, sizeof(id), "0x%08x", static_cast<unsigned>(getIdentifier()));
  std::ostream& stream = kind == PROBLEM_WARNING ? warningStream : errorStream;
  stream << "DeviceHandlerBase::" << (function != nullptr ? function : "unknown function")
         << ": Object ID " << id << " | " << text << std::endl;
}

// ------------------------------------------------------------------------ set-up

ReturnCode DeviceHandlerBase::initialize() {
  ReturnCode result = SystemObject::initialize();
  if (result != RESULT_OK) {
    initializationResult = result;
    return result;
  }
  // Must come before initializeHelpers, which calls the failure isolation without a null check.
  // The flag makes the destructor delete the new object.
  if (fdirInstance == nullptr) {
    fdirInstance = new DeviceHandlerFailureIsolation(getIdentifier(), defaultFdirParentId);
    defaultFdirUsed = true;
  }
  if (parent != NO_OBJECT) {
    SystemObjectIF* parentObject = ObjectManager::singleton()->findObject(parent);
    auto* modes = dynamic_cast<HasModesIF*>(parentObject);
    // The parent needs both modes and health, because its one queue serves both helpers. A parent
    // that is not found or lacks either is no error: the handler then runs without a parent queue.
    if (modes != nullptr && dynamic_cast<HasHealthIF*>(parentObject) != nullptr) {
      setParentQueueId(modes->getCommandQueueId());
    }
  }
  // A missing collaborator fails the handler, but its helpers are still set up, so that it
  // answers commands (with the failure) and never reaches a half-built part.
  ReturnCode environment = findEnvironment();
  ReturnCode helpers = initializeHelpers();
  setUpCommandAndReplyMaps();
  // The pool is filled in the task's initialisation, so this read succeeds only for a pool
  // filled earlier.
  requestHeaters(DeviceHandlerThermalSet::HEATER_REQUEST_NON_OPERATIONAL, true);
  // A missing collaborator outranks a helper failure: if both occur, the environment's code is the
  // one kept and returned.
  initializationResult = environment != RESULT_OK ? environment : helpers;
  initialized = initializationResult == RESULT_OK;
  if (!initialized) {
    // A failed handler never reaches its device.
    communicationInterface = nullptr;
  }
  return initializationResult;
}

// Stops at the first failure, so the later collaborators keep their earlier values: without an IPC
// store, for example, the raw receiver's queue stays NO_QUEUE.
ReturnCode DeviceHandlerBase::findEnvironment() {
  communicationInterface =
      ObjectManager::singleton()->findObjectAs<DeviceCommunicationIF>(deviceCommunicationId);
  if (communicationInterface == nullptr) {
    printProblem(PROBLEM_ERROR, "initialize", ObjectManagerIF::OBJECT_MISSING,
                 "Passed communication IF invalid");
    return ObjectManagerIF::OBJECT_MISSING;
  }
  ReturnCode result = communicationInterface->initializeInterface(comCookie);
  if (result != RESULT_OK) {
    printProblem(PROBLEM_ERROR, "initialize", result, "ComIF initialization failed");
    communicationInterface = nullptr;
    return result;
  }
  ipcStore = ObjectManager::singleton()->findObjectAs<StorageManagerIF>(objects::IPC_STORE);
  if (ipcStore == nullptr) {
    printProblem(PROBLEM_ERROR, "initialize", ObjectManagerIF::OBJECT_MISSING,
                 "IPC Store not set up");
    return ObjectManagerIF::OBJECT_MISSING;
  }
  if (defaultRawReceiverId != NO_OBJECT) {
    auto* rawReceiver =
        ObjectManager::singleton()->findObjectAs<AcceptsDeviceResponsesIF>(defaultRawReceiverId);
    if (rawReceiver == nullptr) {
      printProblem(PROBLEM_ERROR, "initialize", ObjectManagerIF::OBJECT_MISSING,
                   "Raw receiver object ID set but no valid object found.");
      errorStream << "Make sure the raw receiver object is set up properly and implements "
                     "AcceptsDeviceResponsesIF"
                  << std::endl;
      return ObjectManagerIF::OBJECT_MISSING;
    }
    defaultRawReceiver = rawReceiver->getDeviceResponseQueueId();
  }
  if (defaultPowerSwitcherId != NO_OBJECT) {
    // A configured id replaces a switcher set through usePowerSwitcher; that one is kept only
    // while the id is NO_OBJECT.
    powerSwitcher = ObjectManager::singleton()->findObjectAs<PowerSwitchIF>(defaultPowerSwitcherId);
    if (powerSwitcher == nullptr) {
      printProblem(PROBLEM_ERROR, "initialize", ObjectManagerIF::OBJECT_MISSING,
                   "Power switcher set but no valid object found.");
      errorStream << "Make sure the power switcher object is set up "
                  << "properly and implements PowerSwitchIF" << std::endl;
      return ObjectManagerIF::OBJECT_MISSING;
    }
  }
  return RESULT_OK;
}

ReturnCode DeviceHandlerBase::initializeHelpers() {
  ReturnCode first = RESULT_OK;
  // Remembers the first failure while every helper is still initialised. If the mode helper and
  // the pool manager both fail, the mode helper's code is returned.
  auto keep = [&first](ReturnCode result) {
    if (first == RESULT_OK && result != RESULT_OK) {
      first = result;
    }
  };
  keep(healthHelper.initialize());
  keep(modeHelper.initialize());
  keep(actionHelper.initialize(commandQueue));
  keep(fdirInstance->initialize());
  keep(parameterHelper.initialize());
  keep(poolManager.initialize(commandQueue));
  return first;
}

ReturnCode DeviceHandlerBase::initializeInTaskContext() {
  // The task must have been set through setOwningTask by now; otherwise the period stays 0.
  if (executingTask != nullptr) {
    taskPeriodMs = executingTask->getPeriodInMs();
  }
  poolManager.initializeHousekeepingPoolEntriesOnce(LocalDataPoolManager::NON_DIAG_INTERVAL_FACTOR);
  // A handler that failed its initialisation stays off.
  if (startAfterTaskCreation && initialized) {
    // Comes after the pool set-up, so the transition starts with the pool entries already handled.
    beginModeTransition(MODE_ON, getStartUpSubmode());
  }
  return RESULT_OK;
}

void DeviceHandlerBase::setOwningTask(PeriodicTaskIF* task) { executingTask = task; }

void DeviceHandlerBase::setParentQueueId(QueueId parentQueue) {
  modeHelper.setParentQueue(parentQueue);
  healthHelper.setParentQueue(parentQueue);
}

// Meant for the time before initialize, which sets up whichever instance is then in place. Passing
// nullptr makes initialize create the default one; a replaced instance is deleted only if the
// handler owned it.
void DeviceHandlerBase::setFailureIsolation(FailureIsolationBase* isolation) {
  if (defaultFdirUsed) {
    delete fdirInstance;
  }
  fdirInstance = isolation;
  defaultFdirUsed = isolation == nullptr;
}

QueueId DeviceHandlerBase::getCommandQueueId() const { return commandQueue->getQueueId(); }

void DeviceHandlerBase::getModeAndSubmode(Mode* modeOut, Submode* submodeOut) {
  *modeOut = mode;
  *submodeOut = submode;
}

ReturnCode DeviceHandlerBase::fetchParameter(uint8_t domainId, uint8_t uniqueId,
                                             ParameterWrapper* parameterWrapper,
                                             const ParameterWrapper* newValues,
                                             uint16_t startAtIndex) {
  // The base has no parameters of its own, so until a failure isolation exists every domain is
  // unknown.
  if (fdirInstance == nullptr) {
    return PARAMETER_DOMAIN_UNKNOWN;
  }
  return fdirInstance->fetchParameter(domainId, uniqueId, parameterWrapper, newValues,
                                      startAtIndex);
}

LocalDataPoolManager* DeviceHandlerBase::getPoolManager() { return &poolManager; }

uint32_t DeviceHandlerBase::getTaskPeriodMs() const { return taskPeriodMs; }

LocalPoolDataSetBase* DeviceHandlerBase::getDataSetHandle(Sid sid) {
  // A set is looked up by the id of the reply that fills it. The result is null for an unknown
  // reply and also for a reply registered without a dataset.
  auto reply = deviceReplyMap.find(sid.ownerSetId);
  return reply == deviceReplyMap.end() ? nullptr : reply->second.replyDataset;
}

void DeviceHandlerBase::relayEvent(Event event, uint32_t parameter1, uint32_t parameter2) {
  if (fdirInstance != nullptr) {
    fdirInstance->raiseEvent(event, parameter1, parameter2);
  } else {
    // Before initialize created the failure isolation.
    SystemObject::raiseEvent(event, parameter1, parameter2);
  }
}

// Goes through the virtual relayEvent, so a handler that overrides relayEvent also changes where
// events raised here end up.
void DeviceHandlerBase::raiseEvent(Event event, uint32_t parameter1, uint32_t parameter2) {
  relayEvent(event, parameter1, parameter2);
}
