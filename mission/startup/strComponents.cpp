#include "mission/startracker/StrHelper.h"
#include "mission/startup/ObjectFactory.h"
#include "mission/startup/objectIds.h"

void ObjectFactory::createStrComponents(PowerSwitchIF* /*pwrSwitcher*/) {
  new StrHelper(objects::STR_HELPER);
}
