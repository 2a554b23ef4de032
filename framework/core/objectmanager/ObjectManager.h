#pragma once

#include <map>
#include <vector>

#include "framework/core/objectmanager/ObjectManagerIF.h"

// The process-wide registry of system objects; it also drives their two-phase initialisation.
class ObjectManager : public ObjectManagerIF {
 public:
  // Builds every system object; its result, if any, is ignored.
  using ProduceObjectsFunction = void (*)(void* args);

  // Created on the first call; never destroyed during a run.
  static ObjectManager* singleton();

  void setProduceObjectsFunction(ProduceObjectsFunction function, void* args);

  SystemObjectIF* findObject(ObjectId id) override;
  // The object under `id` as interface T, or null when it is absent or not a T.
  template <typename T>
  T* findObjectAs(ObjectId id) {
    return dynamic_cast<T*>(findObject(id));
  }

  // A second object under one id ends the process with status 513.
  ReturnCode insert(ObjectId id, SystemObjectIF* object) override;
  ReturnCode removeObject(ObjectId id) override;
  // Runs the produce function, then initialize and checkConnections on every object in
  // ascending id order. Failures are printed and counted; they never stop start-up.
  void initialize() override;
  void printObjectList() override;
  // Objects whose initialize or connection check failed in the last initialize, in id order.
  const std::vector<ObjectId>& failedObjects() const { return failed; }

  ObjectManager(const ObjectManager&) = delete;
  ObjectManager& operator=(const ObjectManager&) = delete;

 private:
  ObjectManager() = default;
  ~ObjectManager() override = default;

  std::map<ObjectId, SystemObjectIF*> objectList;
  std::vector<ObjectId> failed;
  ProduceObjectsFunction produceObjects = nullptr;
  void* produceArgs = nullptr;
};
