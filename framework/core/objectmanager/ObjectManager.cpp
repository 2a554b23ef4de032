/*
 * Maps object ids to plain pointers and brings the registered objects up. The produce function
 * must be set before initialize, which calls it and then walks the map twice: initialize on every
 * object first, checkConnections second, so a connection check can rely on all objects having had
 * their initialize call, though some may have failed it. Removing an entry does not delete the
 * object.
 */
#include "framework/core/objectmanager/ObjectManager.h"

#include <algorithm>

#include <cstdlib>
#include <ios>

#include "framework/core/serviceinterface/ServiceInterface.h"

ObjectManager* ObjectManager::singleton() {
  // Never destroyed: objects deregister from it in their destructors up to the very end.
  static ObjectManager* instance = new ObjectManager();
  return instance;
}

void ObjectManager::setProduceObjectsFunction(ProduceObjectsFunction function, void* args) {
  produceObjects = function;
  produceArgs = args;
}

SystemObjectIF* ObjectManager::findObject(ObjectId id) {
  auto it = objectList.find(id);
  if (it == objectList.end()) {
    return nullptr;
  }
  return it->second;
}

ReturnCode ObjectManager::insert(ObjectId id, SystemObjectIF* object) {
  // emplace leaves an existing entry untouched and reports false in second when the id is taken.
  if (objectList.emplace(id, object).second) {
    return RESULT_OK;
  }
  // Two objects under one id is a configuration fault that must not reach orbit unnoticed.
  errorStream << "ObjectManager::insert: Object ID " << std::hex << id << std::dec
              << " is already in use!" << std::endl;
  errorStream << "Terminating program" << std::endl;
  // exit does not return, so no caller sees a failure code. On POSIX the parent gets only the low
  // 8 bits of the status: 513 & 0xFF = 1.
  std::exit(OBJECT_INSERT_FAILED);
}

ReturnCode ObjectManager::removeObject(ObjectId id) {
  if (objectList.erase(id) == 0) {
    errorStream << "ObjectManager::removeObject: Requested object " << std::hex << id << std::dec
                << " not found." << std::endl;
    return OBJECT_NOT_FOUND;
  }
  return RESULT_OK;
}

void ObjectManager::initialize() {
  if (produceObjects == nullptr) {
    errorStream << "ObjectManager::initialize: Passed produceObjects functions is nullptr!"
                << std::endl;
    return;
  }
  // Starts the list afresh, so a repeated call does not keep the failures of the run before.
  failed.clear();
  produceObjects(produceArgs);
  if (objectList.empty()) {
    return;
  }
  uint32_t errorCount = 0;
  // An object must not remove itself from the map inside initialize: erasing the current entry
  // invalidates the loop's iterator.
  for (auto& [id, object] : objectList) {
    ReturnCode result = object->initialize();
    if (result != RESULT_OK) {
      failed.push_back(id);
      errorStream << "ObjectManager::initialize: Object 0x" << std::hex;
      // width holds for the next output only and so is set right before the id, while fill and hex
      // persist until reset. Id 0x1234 prints as 00001234.
      errorStream.width(8);
      errorStream.fill('0');
      errorStream << id;
      errorStream.fill(' ');
      errorStream << " failed to initialize with code 0x" << result << std::dec << std::endl;
      errorCount++;
    }
  }
  if (errorCount > 0) {
    errorStream << "ObjectManager::ObjectManager: Counted " << errorCount
                << " failed initializations." << std::endl;
  }
  errorCount = 0;
  for (auto& [id, object] : objectList) {
    ReturnCode result = object->checkConnections();
    if (result != RESULT_OK) {
      // An object that failed both passes is listed once, yet counted in both totals.
      if (std::find(failed.begin(), failed.end(), id) == failed.end()) failed.push_back(id);
      errorStream << "ObjectManager::ObjectManager: Object 0x" << std::hex << id
                  << " connection check failed with code 0x" << result << std::dec << std::endl;
      errorCount++;
    }
  }
  if (errorCount > 0) {
    errorStream << "ObjectManager::ObjectManager: Counted " << errorCount
                << " failed connection checks." << std::endl;
  }
}

void ObjectManager::printObjectList() {
  debugStream << "ObjectManager: Object List contains:" << std::endl;
  for (auto& [id, object] : objectList) {
    debugStream << std::hex << id << " | " << static_cast<const void*>(object) << std::dec
                << std::endl;
  }
}
