#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/core/objectmanager/ObjectId.h"
#include "framework/fdir/devicehandlers/CookieIF.h"

// Canonical: the line discipline delivers whole lines (opened non-blocking). Non-canonical: raw
// bytes (opened blocking, but reads return at once with what is there).
enum class UartMode : uint32_t { CANONICAL = 0, NON_CANONICAL = 1 };

// Index into the interface's table of termios speeds, same number of bit/s.
enum class UartBaudRate : uint32_t {
  RATE_50, RATE_75, RATE_110, RATE_134, RATE_150, RATE_200, RATE_300, RATE_600, RATE_1200,
  RATE_1800, RATE_2400, RATE_4800, RATE_9600, RATE_19200, RATE_38400, RATE_57600, RATE_115200,
  RATE_230400, RATE_460800, RATE_500000, RATE_576000, RATE_921600, RATE_1000000, RATE_1152000,
  RATE_1500000, RATE_2000000, RATE_2500000, RATE_3000000, RATE_3500000, RATE_4000000,
};

enum class UartParity : uint32_t { NONE = 0, EVEN = 1, ODD = 2 };
enum class UartStopBits : uint32_t { ONE_STOP_BIT = 0, TWO_STOP_BITS = 1 };
enum class UartBitsPerWord : uint32_t { BITS_5 = 0, BITS_6 = 1, BITS_7 = 2, BITS_8 = 3 };

// One device on a serial line: its device file, line settings and the size of its replies.
class UartCookie final : public CookieIF {
 public:
  UartCookie(ObjectId handlerId, std::string deviceFile, UartBaudRate baudrate,
             size_t maxReplyLen, UartMode uartMode = UartMode::NON_CANONICAL)
      : handlerId(handlerId),
        deviceFile(std::move(deviceFile)),
        uartMode(uartMode),
        baudrate(baudrate),
        maxReplyLen(maxReplyLen) {}

  void setParityEven() { parity = UartParity::EVEN; }
  void setParityOdd() { parity = UartParity::ODD; }
  void setTwoStopBits() { stopBits = UartStopBits::TWO_STOP_BITS; }
  void setBitsPerWord(UartBitsPerWord bits) { bitsPerWord = bits; }
  void setReadCycles(uint8_t cycles) { readCycles = cycles; }
  void setFlushInput(bool flush) { flushInput = flush; }
  // A non-canonical read shorter than asked is then a normal reply.
  void setNoFixedSizeReply() { fixedSizeReply = false; }

  ObjectId getHandlerId() const { return handlerId; }
  const std::string& getDeviceFile() const { return deviceFile; }
  UartMode getUartMode() const { return uartMode; }
  bool getInputShouldBeFlushed() const { return flushInput; }
  UartBaudRate getBaudrate() const { return baudrate; }
  size_t getMaxReplyLen() const { return maxReplyLen; }
  UartParity getParity() const { return parity; }
  UartBitsPerWord getBitsPerWord() const { return bitsPerWord; }
  uint8_t getReadCycles() const { return readCycles; }
  UartStopBits getStopBits() const { return stopBits; }
  bool isReplySizeFixed() const { return fixedSizeReply; }

 private:
  ObjectId handlerId;
  std::string deviceFile;
  UartMode uartMode;
  bool flushInput = false;
  UartBaudRate baudrate;
  size_t maxReplyLen;
  UartParity parity = UartParity::NONE;
  UartBitsPerWord bitsPerWord = UartBitsPerWord::BITS_8;
  uint8_t readCycles = 1;
  UartStopBits stopBits = UartStopBits::ONE_STOP_BIT;
  bool fixedSizeReply = true;
};
