#pragma once

#include <array>
#include <cstddef>
#include <ostream>
#include <streambuf>

// One line of log output: collected per stream and per thread, written with its preamble
// when the line is flushed.
class ServiceInterfaceBuffer : public std::streambuf {
 public:
  static constexpr size_t BUF_SIZE = 124;
  static constexpr size_t MAX_PREAMBLE_SIZE = 40;

  ServiceInterfaceBuffer(const char* logMessage, bool addCrToPreamble, bool buffered,
                         bool errStream);

  bool addsCarriageReturn() const { return addCrToPreamble; }

 protected:
  int sync() override;
  int_type overflow(int_type c) override;

 private:
  // Builds the preamble into `preamble`; returns its length (0 when it could not be built).
  size_t buildPreamble();
  void writeCollected(int_type extra);

  char logMessage[24]{};
  char preamble[MAX_PREAMBLE_SIZE + 8]{};
  const char* colorPrefix;
  bool addCrToPreamble;
  bool buffered;
  bool errStream;
  std::array<char, BUF_SIZE> buf{};
};

class ServiceInterfaceStream : public std::ostream {
 public:
  ServiceInterfaceStream(const char* logMessage, bool addCrToPreamble = false,
                         bool buffered = true, bool errStream = false);
  bool addsCarriageReturn() const { return streambuf.addsCarriageReturn(); }

 private:
  ServiceInterfaceBuffer streambuf;
};

// The four process-wide streams. Each thread has its own instance of each, so lines of
// different tasks never mix; finished lines are written under one process-wide lock.
extern thread_local ServiceInterfaceStream debugStream;
extern thread_local ServiceInterfaceStream infoStream;
extern thread_local ServiceInterfaceStream warningStream;
extern thread_local ServiceInterfaceStream errorStream;

// The one sink of the streams: one character to standard output (or standard error).
void writeLogChar(char c, bool errStream);

// Prints one formatted error line with a preamble; the format supplies any line end.
void printfError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Reports a failed system call: "<class>::<function>: <call> error: <strerror(errno)>".
// Level 3 prints on the error stream, every other level on the warning stream.
void printOsError(const char* className, const char* function, const char* callName,
                  int level = 3);
