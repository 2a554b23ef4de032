#pragma once

#include "framework/core/returnvalues/ReturnCode.h"

class GpioIF;

// The object factory: framework-wide defaults, then every system object of the configuration.
namespace ObjectFactory {

// The class-wide default object ids; must run before any object is built.
void setStatics();
// The framework objects every configuration needs, in their fixed order.
void produceGenericObjects();

// The communication interfaces, then the chip-select decoder lines on the GPIO interface.
void createCommunicationInterfaces(GpioIF** gpioComIF);
// Prints "ObjectFactory: Adding GPIOs failed for <label>" when a GPIO group was refused.
void gpioChecker(ReturnCode result, const char* label);

// The board's creation functions, in the order produceObjects calls them. Each declares its
// GPIO group; its objects join as their subsystems are built.
void createRadSensorComponent(GpioIF* gpioComIF);
void createSunSensorComponents(GpioIF* gpioComIF);
void createAcsBoardComponents(GpioIF* gpioComIF);
void createHeaterComponents(GpioIF* gpioComIF);
void createPayloadPcduComponents(GpioIF* gpioComIF);
void createRtdComponents(GpioIF* gpioComIF);
void createPlocComponents(GpioIF* gpioComIF);
void createReactionWheelComponents(GpioIF* gpioComIF);

}  // namespace ObjectFactory

// The produce function handed to the object manager.
void produceObjects(void* args);
