/*
 * Brings the program from nothing to running tasks: name tables, then objects, then tasks built
 * from the rows of taskTable.h. All tasks are created before the first one starts, and a check for
 * unopened queues or uninitialised objects runs after the objects are built and again just before
 * starting. If it finds a failure, the process ends without starting a task. Periodic tasks are
 * started by name through a vector that runs parallel to their table.
 */
#include "mission/startup/InitMission.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <string>

#include "framework/core/ipc/MessageQueue.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/core/tasks/TaskFactory.h"
#include "mission/startup/ObjectFactory.h"
#include "mission/startup/nameTables.h"
#include "mission/startup/objectNames.h"
#include "mission/startup/taskTable.h"

namespace initmission {

namespace {

// Every task made lives until the process ends, started or not.
template <typename Task>
Task* kept(Task* task) {
  // The vector is on the heap and never deleted, so nothing is torn down at exit while tasks may
  // still run. Each Task type has its own vector.
  static auto* all = new std::vector<PeriodicTaskIF*>();
  all->push_back(task);
  return task;
}

PeriodicTaskIF* createPeriodic(TaskFactory& factory, DeadlineMissedFunction missedDeadline,
                               const tasks::PeriodicTaskRow& row) {
  PeriodicTaskIF* task = kept(factory.newPeriodicTask(row.name, row.priority, row.stackSize,
                                                      row.periodSeconds, missedDeadline));
  for (const tasks::ComponentRow& c : row.components) {
    // A failed add does not stop the loop: the task runs with the components that could be added.
    // Rows without reportFailedAdds fail silently.
    if (task->addComponent(c.id, c.operationCode) != RESULT_OK && row.reportFailedAdds) {
      printAddError(c.label, c.id);
    }
  }
  return task;
}

// The tasks of the periodic table, by row.
std::vector<PeriodicTaskIF*> periodicTasks;

// Relies on periodicTasks having the order of the table. A name found in neither is ignored, and
// PUS and fixed timeslot tasks cannot be started this way.
void startByName(const char* name) {
  auto rows = tasks::periodicTasks();
  for (size_t i = 0; i < rows.size() && i < periodicTasks.size(); i++) {
    if (std::strcmp(rows[i].name, name) == 0) {
      periodicTasks[i]->start();
      return;
    }
  }
}

}  // namespace

// An empty string means success. One queue and two objects give "1 message queue not opened, 2
// objects not initialized, first " and the first object's name.
std::string startFailure() {
  uint32_t queues = MessageQueue::failedOpens();
  const std::vector<ObjectId>& objects = ObjectManager::singleton()->failedObjects();
  if (queues == 0 && objects.empty()) {
    return {};
  }
  std::ostringstream text;
  text << queues << " message queue" << (queues == 1 ? "" : "s") << " not opened, "
       << objects.size() << " object" << (objects.size() == 1 ? "" : "s")
       << " not initialized";
  // Each object's own line came before; the verdict names the first.
  if (!objects.empty()) {
    text << ", first " << objectIdName(objects.front());
  }
  return text.str();
}

void endIfStartFailed() {
  std::string failure = startFailure();
  if (failure.empty()) {
    return;
  }
  // Without its queues or objects the program would refuse every telecommand and report errors
  // each cycle: it ends instead, and on the board the watchdog starts it again.
  errorStream << "initmission::initMission: Start failed: " << failure << std::endl;
  // _exit does not flush the stdio buffers, so without these calls the last messages could be
  // lost.
  fflush(stdout);
  fflush(stderr);
  _exit(START_FAILED_STATUS);
}

void initMission() {
  installNameTables();
  buildObjects(produceObjects);
  endIfStartFailed();
  // The same check is passed on to run again, because the failure counts may have grown while the
  // tasks were created.
  initTasks(endIfStartFailed);
}

void buildObjects(void (*produce)(void*)) {
  infoStream << "Building global objects.." << std::endl;
  try {
    ObjectManager::singleton()->setProduceObjectsFunction(produce, nullptr);
    infoStream << "Initializing all objects.." << std::endl;
    ObjectManager::singleton()->initialize();
  } catch (const std::invalid_argument& e) {
    // Only invalid_argument is handled, from construction or initialisation; other exceptions
    // leave this function.
    errorStream << "initmission::initMission: Object Construction failed with an invalid "
                   "argument: "
                << e.what() << std::endl;
    std::exit(1);
  }
}

void initTasks(void (*beforeStarting)()) {
  TaskFactory& factory = *TaskFactory::singleton();
  DeadlineMissedFunction missed = task::printMissedDeadline;

  // Emptied first, so that a repeated call does not shift the indexes startByName depends on.
  periodicTasks.clear();
  for (const tasks::PeriodicTaskRow& row : tasks::periodicTasks()) {
    periodicTasks.push_back(createPeriodic(factory, missed, row));
  }
  std::vector<PeriodicTaskIF*> pusTasks;
  createPusTasks(factory, missed, pusTasks);
  std::vector<FixedTimeslotTaskIF*> pstTasks;
  createPstTasks(factory, missed, pstTasks);

  if (beforeStarting != nullptr) {
    beforeStarting();
  }
  // Start results are ignored: a task without components never runs.
  infoStream << "Starting tasks.." << std::endl;
  // The order is fixed: the first named tasks, the fixed timeslot tasks, the PUS tasks, then the
  // last named ones. A periodic task in neither name list is created but not started.
  for (const char* name : tasks::startedFirst()) {
    startByName(name);
  }
  for (FixedTimeslotTaskIF* task : pstTasks) {
    task->start();
  }
  for (PeriodicTaskIF* task : pusTasks) {
    task->start();
  }
  for (const char* name : tasks::startedLast()) {
    startByName(name);
  }
  infoStream << "Tasks started.." << std::endl;
}

void createPusTasks(TaskFactory& factory, DeadlineMissedFunction missed,
                    std::vector<PeriodicTaskIF*>& taskVec) {
  for (const tasks::PeriodicTaskRow& row : tasks::pusTasks()) {
    taskVec.push_back(createPeriodic(factory, missed, row));
  }
}

void createPstTasks(TaskFactory& factory, DeadlineMissedFunction missed,
                    std::vector<FixedTimeslotTaskIF*>& taskVec) {
  for (const tasks::FixedTimeslotTaskRow& row : tasks::fixedTimeslotTasks()) {
    FixedTimeslotTaskIF* task = kept(factory.newFixedTimeslotTask(
        row.name, row.priority, row.stackSize, row.periodSeconds, missed));
    ReturnCode result = row.fill(*task);
    // Such a task is started even when filling it failed; an empty sequence is not reported here.
    if (row.alwaysStarted) {
      // An empty sequence sleeps its period.
      if (result != RESULT_OK && result != FixedTimeslotTaskIF::SLOT_LIST_EMPTY) {
        errorStream << row.failureError << std::endl;
      }
      taskVec.push_back(task);
      continue;
    }
    // Otherwise only a filled task is started. An empty sequence gives the warning if the row has
    // one, and the error text if not.
    if (result == RESULT_OK) {
      taskVec.push_back(task);
    } else if (result == FixedTimeslotTaskIF::SLOT_LIST_EMPTY && row.emptyWarning != nullptr) {
      warningStream << row.emptyWarning << std::endl;
    } else {
      errorStream << row.failureError << std::endl;
    }
  }
}

void printAddError(const char* name, ObjectId objectId) {
  // Hex and the fill character stay set on a stream, so both are put back for later output. Id
  // 0x44 prints as 0x00000044.
  errorStream << "InitMission::printAddError: Adding object " << name << " with object ID 0x"
              << std::hex << std::setfill('0') << std::setw(8) << objectId << std::dec
              << std::setfill(' ') << " failed!" << std::endl;
}

}  // namespace initmission
