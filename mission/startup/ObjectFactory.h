#pragma once

#include "framework/core/returnvalues/ReturnCode.h"

struct AcsBoardHelper;
class GpioIF;
class PowerSwitchIF;
class I2cComIF;
class SpiComIF;
class UartComIF;

// The object factory: framework-wide defaults, then every system object of the configuration.
namespace ObjectFactory {

// The class-wide default object ids; must run before any object is built.
void setStatics();
// The framework objects every configuration needs, in their fixed order.
void produceGenericObjects();

// The communication interfaces, each handed back through its place, then the chip-select
// decoder lines on the GPIO interface.
void createCommunicationInterfaces(GpioIF** gpioComIF, UartComIF** uartComIF,
                                   SpiComIF** spiMainComIF, I2cComIF** i2cComIF,
                                   SpiComIF** spiRwComIF);
// Prints "ObjectFactory: Adding GPIOs failed for <label>" when a GPIO group was refused.
void gpioChecker(ReturnCode result, const char* label);

// The two TMP1075 handlers on the I2C bus, without parent, failure isolation or power switch
// (thermalComponents.cpp).
void createTmpComponents();
// The board's creation functions, in the order produceObjects calls them. Each declares its
// GPIO group; its objects join as their subsystems are built.
// Fills the place with the power switcher of every device handler, when given.
void createPcduComponents(GpioIF* gpioComIF, PowerSwitchIF** pwrSwitcher);
// The radiation sensor on the main SPI bus with its two lines; it switches itself on and goes on
// to normal mode (radSensorComponent.cpp).
void createRadSensorComponent(GpioIF* gpioComIF);
// The twelve sun sensor chip selects and handlers on the main SPI bus (sunSensorComponents.cpp).
void createSunSensorComponents(GpioIF* gpioComIF, SpiComIF* spiComIF, PowerSwitchIF* pwrSwitcher,
                               const char* spiDev);
// The ACS board's sensors, the GPS controller and, over them, the ACS board assembly
// (createAcsBoardAssembly) on the switcher; the UART interface is not used.
void createAcsBoardComponents(GpioIF* gpioComIF, UartComIF* uartComIF, PowerSwitchIF* pwrSwitcher);
// The eight heater lines, their health devices and the heater handler, whose main line is switch
// 12 of the switcher (thermalComponents.cpp); without a switcher only the lines are declared.
void createHeaterComponents(GpioIF* gpioComIF, PowerSwitchIF* pwrSwitcher);
// The two ADIS gyroscopes of the ACS board, called by createAcsBoardComponents
// (AttitudeDataFactory.cpp).
void createAdisGyroComponents();
// The ACS board's eight sensor handlers that exist get an AcsBoardFdir and ACS_BOARD_ASS as
// parent, then the assembly is built over all nine children (it initialises only once every
// child exists: the ADIS1650x gyroscopes come with their handler).
void createAcsBoardAssembly(GpioIF* gpioComIF, PowerSwitchIF* pwrSwitcher);
// The assembly's children: the nine ids, MGM first; the modes zero.
AcsBoardHelper acsBoardChildren();
// The solar array deployment handler with its two lines, which it registers itself; the
// deployment mechanism's main line is switch 14 of the PCDU handler.
void createSolarArrayDeploymentComponents();
// The payload PCDU's lines and handler, switched through the PCDU handler (without one only the
// lines are declared); the handler names its bus by SPI_MAIN_COM_IF.
void createPayloadPcduComponents(GpioIF* gpioComIF, SpiComIF* spiComIF, PowerSwitchIF* pcdu);
// The radio's housekeeping handler on its serial line, with its failure isolation; switch 1 of
// the PCDU handler powers it.
void createSyrlinksComponents(PowerSwitchIF* pwrSwitcher);
// The sixteen RTD chip selects, the RTD reader on the main SPI bus and the sixteen RTD handlers
// (rtdComponents.cpp); the device name is not used.
void createRtdComponents(const char* spiDev, GpioIF* gpioComIF, PowerSwitchIF* pwrSwitcher,
                         SpiComIF* spiComIF);
void createPlocComponents(GpioIF* gpioComIF);
// The four wheel handlers and their assembly on switch 11 of the switcher.
void createReactionWheelComponents(GpioIF* gpioComIF, PowerSwitchIF* pwrSwitcher);
// The magnetorquer's handler at address 0x10 of the I2C bus, powered by switch 3 of the PCDU
// handler; it waits in MODE_OFF for the ground (ImtqFactory.cpp).
void createImtqComponents(PowerSwitchIF* pwrSwitcher);
// The battery pack's handler at address 7 of the I2C bus; it switches itself on in its task and
// goes on to normal mode.
void createBpxBatteryComponent();
// The star tracker: its line, the transfer helper and the handler on PDU1 channel 2
// (strComponents.cpp).
void createStrComponents(PowerSwitchIF* pwrSwitcher);
// The encoder with its channel interfaces and configuration, the CCSDS handler with its
// virtual channels, the decoder handler, and the transceiver lines.
void createCcsdsComponents(GpioIF* gpioComIF);
void createMiscComponents();
// The thermal controller, which collects every temperature (thermalComponents.cpp).
void createThermalController();
// The ACS controller, last of all objects (AttitudeDataFactory.cpp).
void createAcsController();

}  // namespace ObjectFactory

// The produce function handed to the object manager.
void produceObjects(void* args);
