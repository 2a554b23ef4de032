#include "mission/startup/InitMission.h"

#include <cstdlib>
#include <initializer_list>
#include <iomanip>
#include <stdexcept>

#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/core/tasks/TaskFactory.h"
#include "mission/obc/CoreController.h"
#include "mission/startup/ObjectFactory.h"
#include "mission/startup/nameTables.h"

namespace initmission {

namespace {

// One object of a task, with its operation code and the label printed when the add fails.
struct Component {
  ObjectId id;
  const char* label;
  uint8_t operationCode = 0;
};

PeriodicTaskIF* createPeriodic(TaskFactory& factory, DeadlineMissedFunction missedDeadline,
                               const char* name, int priority, uint32_t stackSize, double period,
                               std::initializer_list<Component> components) {
  PeriodicTaskIF* task = factory.newPeriodicTask(name, priority, stackSize, period, missedDeadline);
  for (const Component& c : components) {
    if (task->addComponent(c.id, c.operationCode) != RESULT_OK) {
      printAddError(c.label, c.id);
    }
  }
  return task;
}

}  // namespace

void initMission() {
  installNameTables();
  buildObjects(produceObjects);
  initTasks();
}

void buildObjects(void (*produce)(void*)) {
  infoStream << "Building global objects.." << std::endl;
  try {
    ObjectManager::singleton()->setProduceObjectsFunction(produce, nullptr);
    infoStream << "Initializing all objects.." << std::endl;
    ObjectManager::singleton()->initialize();
  } catch (const std::invalid_argument& e) {
    errorStream << "initmission::initMission: Object Construction failed with an invalid "
                   "argument: "
                << e.what() << std::endl;
    std::exit(1);
  }
}

void initTasks() {
  TaskFactory& factory = *TaskFactory::singleton();
  DeadlineMissedFunction missed = task::printMissedDeadline;

  PeriodicTaskIF* coreController =
      createPeriodic(factory, missed, "CORE_CTRL", 60, 16384, 0.4,
                     {{objects::CORE_CONTROLLER, "CORE_CTRL"}});
  PeriodicTaskIF* distributor =
      createPeriodic(factory, missed, "DIST", 40, 16384, 0.2,
                     {{objects::CCSDS_PACKET_DISTRIBUTOR, "CCSDS_DISTRIB"},
                      {objects::PUS_PACKET_DISTRIBUTOR, "PUS_PACKET_DISTRIB"},
                      {objects::TM_FUNNEL, "TM_FUNNEL"}});
  PeriodicTaskIF* tmtcBridge = createPeriodic(factory, missed, "TCPIP_TMTC_BRIDGE", 50, 16384, 0.2,
                                              {{objects::TMTC_BRIDGE, "TMTC_BRIDGE"}});
  PeriodicTaskIF* tmtcPolling = createPeriodic(factory, missed, "TMTC_POLLING", 80, 16384, 2.0,
                                               {{objects::TMTC_POLLING_TASK, "UDP_POLLING"}});

  std::vector<PeriodicTaskIF*> pusTasks;
  createPusTasks(factory, missed, pusTasks);
  std::vector<FixedTimeslotTaskIF*> pstTasks;
  createPstTasks(factory, missed, pstTasks);

  infoStream << "Starting tasks.." << std::endl;
  distributor->start();
  tmtcBridge->start();
  tmtcPolling->start();
  coreController->start();
  for (FixedTimeslotTaskIF* task : pstTasks) {
    task->start();
  }
  for (PeriodicTaskIF* task : pusTasks) {
    task->start();
  }
  infoStream << "Tasks started.." << std::endl;
}

void createPusTasks(TaskFactory& factory, DeadlineMissedFunction missed,
                    std::vector<PeriodicTaskIF*>& taskVec) {
  taskVec.push_back(createPeriodic(factory, missed, "PUS_VERIF", 40, 16384, 0.2,
                                   {{objects::PUS_SERVICE_1_VERIFICATION, "PUS_VERIF"}}));
  taskVec.push_back(createPeriodic(factory, missed, "PUS_EVENTS", 60, 16384, 0.2,
                                   {{objects::PUS_SERVICE_5_EVENT_REPORTING, "PUS_EVENTS"},
                                    {objects::EVENT_MANAGER, "PUS_MGMT"}}));
  taskVec.push_back(createPeriodic(factory, missed, "PUS_HIGH_PRIO", 50, 16384, 0.2,
                                   {{objects::PUS_SERVICE_2_DEVICE_ACCESS, "PUS_2"},
                                    {objects::PUS_SERVICE_9_TIME_MGMT, "PUS_9"}}));
  taskVec.push_back(createPeriodic(factory, missed, "PUS_MED_PRIO", 40, 16384, 0.8,
                                   {{objects::PUS_SERVICE_3_HOUSEKEEPING, "PUS_3"},
                                    {objects::PUS_SERVICE_8_FUNCTION_MGMT, "PUS_8"},
                                    {objects::PUS_SERVICE_11_TC_SCHEDULER, "PUS_11"},
                                    {objects::PUS_SERVICE_20_PARAMETERS, "PUS_20"},
                                    {objects::PUS_SERVICE_200_MODE_MGMT, "PUS_200"},
                                    {objects::PUS_SERVICE_201_HEALTH, "PUS_201"}}));
  taskVec.push_back(createPeriodic(factory, missed, "PUS_LOW_PRIO", 30, 16384, 1.6,
                                   {{objects::PUS_SERVICE_17_TEST, "PUS_17"},
                                    {objects::INTERNAL_ERROR_REPORTER, "ERROR_REPORTER"}}));
}

void createPstTasks(TaskFactory& /*factory*/, DeadlineMissedFunction /*missed*/,
                    std::vector<FixedTimeslotTaskIF*>& /*taskVec*/) {
  // No device handler exists in this configuration yet, so no polling sequence is built.
}

void printAddError(const char* name, ObjectId objectId) {
  errorStream << "InitMission::printAddError: Adding object " << name << " with object ID 0x"
              << std::hex << std::setfill('0') << std::setw(8) << objectId << std::dec
              << std::setfill(' ') << " failed!" << std::endl;
}

}  // namespace initmission
