#pragma once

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
void initTasks();
void createPusTasks(TaskFactory& factory, DeadlineMissedFunction missedDeadline,
                    std::vector<PeriodicTaskIF*>& taskVec);
void createPstTasks(TaskFactory& factory, DeadlineMissedFunction missedDeadline,
                    std::vector<FixedTimeslotTaskIF*>& taskVec);
void printAddError(const char* name, ObjectId objectId);

}  // namespace initmission
