#include "mission/startup/InitMission.h"

#include <cstdlib>
#include <stdexcept>

#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "mission/startup/ObjectFactory.h"

namespace initmission {

void initMission() {
  infoStream << "Building global objects.." << std::endl;
  try {
    ObjectManager::singleton()->setProduceObjectsFunction(produceObjects, nullptr);
    infoStream << "Initializing all objects.." << std::endl;
    ObjectManager::singleton()->initialize();
  } catch (const std::invalid_argument& e) {
    errorStream << "initmission::initMission: Object Construction failed with an invalid "
                   "argument: "
                << e.what() << std::endl;
    std::exit(1);
  }
  initTasks();
}

void initTasks() {
  infoStream << "Starting tasks.." << std::endl;
  infoStream << "Tasks started.." << std::endl;
}

}  // namespace initmission
