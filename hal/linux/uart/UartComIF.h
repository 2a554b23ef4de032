#pragma once

#include <termios.h>

#include <map>
#include <string>
#include <vector>

#include "framework/core/objectmanager/SystemObject.h"
#include "framework/core/serviceinterface/RepeatedLine.h"
#include "framework/fdir/devicehandlers/DeviceCommunicationIF.h"
#include "hal/linux/uart/UartCookie.h"

// Devices on serial lines, keyed by device file. Each port is opened and configured once, at
// registration, and stays open. No lock: the map is filled during start-up, and each entry is
// used only by the objects that drive its device.
class UartComIF : public DeviceCommunicationIF, public SystemObject {
 public:
  static constexpr uint8_t INTERFACE_ID = ifid::UART_COM_IF;
  // A read would overrun the device's reply buffer.
  static constexpr ReturnCode UART_READ_OVERFLOW = makeReturnCode(INTERFACE_ID, 3);
  // Internal: a read error no row of the errno table names (reported as RESULT_FAILED).
  static constexpr ReturnCode UART_READ_FAILED = makeReturnCode(INTERFACE_ID, 4);
  // No byte arrived within the wait.
  static constexpr ReturnCode NO_INPUT = makeReturnCode(INTERFACE_ID, 5);

  explicit UartComIF(ObjectId objectId);

  ReturnCode initializeInterface(CookieIF* cookie) override;
  ReturnCode sendMessage(CookieIF* cookie, const uint8_t* sendData, size_t sendLen) override;
  ReturnCode getSendSuccess(CookieIF* cookie) override;
  ReturnCode requestReceiveMessage(CookieIF* cookie, size_t requestLen) override;
  ReturnCode readReceivedMessage(CookieIF* cookie, uint8_t** buffer, size_t* size) override;

  ReturnCode flushUartRxBuffer(CookieIF* cookie);
  // Blocks until the line has bytes to read or the time is up: RESULT_OK when there are bytes,
  // NO_INPUT when none came. For helpers that wait for a reply without spinning on empty reads.
  ReturnCode waitForInput(CookieIF* cookie, uint32_t timeoutMs);
  ReturnCode flushUartTxAndRxBuf(CookieIF* cookie);

  // The line settings of a cookie over the port's current ones: flags, control characters and
  // speeds (everything a port gets but the input flush).
  static void configureOptions(termios& options, const UartCookie& cookie);

 private:
  struct UartElements {
    int fileDescriptor = -1;
    std::vector<uint8_t> replyBuffer;
    size_t replyLen = 0;
    // The start of a fixed-size reply that arrived in pieces, kept for the next request.
    size_t partialLen = 0;
    size_t partialTarget = 0;
    // A silent device answers every request with nothing: one line per burst.
    RepeatedLine silence;
  };
  using UartDeviceMap = std::map<std::string, UartElements>;

  // The open descriptor, or -1.
  int configureUartPort(UartCookie* uartCookie);
  static void setParityOptions(termios& options, const UartCookie& cookie);
  static void setStopBitOptions(termios& options, const UartCookie& cookie);
  static void setDatasizeOptions(termios& options, const UartCookie& cookie);
  static void setFixedOptions(termios& options, const UartCookie& cookie);
  static void configureBaudrate(termios& options, UartBaudRate baudrate);
  ReturnCode handleCanonicalRead(UartCookie& cookie, UartElements& device);
  ReturnCode handleNoncanonicalRead(UartCookie& cookie, UartElements& device, size_t requestLen);
  ReturnCode flush(CookieIF* cookie, int queue, const char* invalidCookieText);

  UartDeviceMap uartDeviceMap;
};
