#pragma once

// The object factory: framework-wide defaults, then every system object of the configuration.
namespace ObjectFactory {

// The class-wide default object ids; must run before any object is built.
void setStatics();
// The framework objects every configuration needs, in their fixed order.
void produceGenericObjects();

}  // namespace ObjectFactory

// The produce function handed to the object manager.
void produceObjects(void* args);
