#pragma once

#include <string>
#include <vector>

#include "framework/core/objectmanager/ObjectId.h"
#include "framework/core/tasks/FixedTimeslotTaskIF.h"
#include "framework/core/tasks/PeriodicTaskIF.h"
#include "framework/core/tasks/TaskDefinitions.h"

class TaskFactory;

namespace initmission {

// Builds and initialises every object, then creates and starts the tasks.
void initMission();
// The object part of initMission: a constructor that throws std::invalid_argument ends the
// process with status 1.
void buildObjects(void (*produce)(void*));
// Creates the tasks; beforeStarting runs once they are made and filled, before any starts.
void initTasks(void (*beforeStarting)() = nullptr);
// What failed at start-up (queues not opened, objects not initialised and the first of them by
// name); empty when nothing did.
std::string startFailure();
// A failed start ends the process with START_FAILED_STATUS and one line naming what failed,
// before "Tasks started.." can be printed.
void endIfStartFailed();
constexpr int START_FAILED_STATUS = 3;
void createPusTasks(TaskFactory& factory, DeadlineMissedFunction missedDeadline,
                    std::vector<PeriodicTaskIF*>& taskVec);
void createPstTasks(TaskFactory& factory, DeadlineMissedFunction missedDeadline,
                    std::vector<FixedTimeslotTaskIF*>& taskVec);
void printAddError(const char* name, ObjectId objectId);

}  // namespace initmission
