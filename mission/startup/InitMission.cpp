#include "mission/startup/InitMission.h"

#include "framework/core/serviceinterface/ServiceInterface.h"

namespace initmission {

void initMission() {
  infoStream << "Building global objects.." << std::endl;
  infoStream << "Initializing all objects.." << std::endl;
  initTasks();
}

void initTasks() {
  infoStream << "Starting tasks.." << std::endl;
  infoStream << "Tasks started.." << std::endl;
}

}  // namespace initmission
