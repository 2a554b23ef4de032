/*
 * Writes log lines to standard output or standard error. Text streamed into a thread's stream
 * collects in that stream's buffer without a lock. A flush, such as std::endl, reaches sync, which
 * takes the process-wide lock and writes the preamble and the collected text. A buffer that fills
 * up earlier is emptied by overflow under the same lock. printfError goes around the streams: it
 * formats its line on the stack and takes the lock for the output only.
 */
#include "framework/core/serviceinterface/ServiceInterface.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "framework/core/timemanager/SystemClock.h"

namespace {

// Serialises whole lines of all threads. A plain std::mutex: the framework mutex reports
// its own failures through these streams.
std::mutex& outputLock() {
  static std::mutex lock;
  return lock;
}

// Takes no lock itself: the callers already hold outputLock, which is not recursive.
void writeChars(const char* data, size_t len, bool errStream) {
  FILE* out = errStream ? stderr : stdout;
  fwrite(data, 1, len, out);
}

void flushOut(bool errStream) { fflush(errStream ? stderr : stdout); }

// Matches by substring, in this order; a name with none of these words gets the reset sequence.
// The results are string literals, so the buffer may keep the pointer.
const char* colorFor(const char* name) {
  if (strstr(name, "DEBUG") != nullptr) return "\033[36m";
  if (strstr(name, "INFO") != nullptr) return "\033[32m";
  if (strstr(name, "WARNING") != nullptr) return "\033[35m";
  if (strstr(name, "ERROR") != nullptr) return "\033[31m";
  return "\033[0m";
}

}  // namespace

void writeLogChar(char c, bool errStream) {
  std::lock_guard<std::mutex> guard(outputLock());
  fputc(c, errStream ? stderr : stdout);
}

ServiceInterfaceBuffer::ServiceInterfaceBuffer(const char* logMessage_, bool addCrToPreamble_,
                                               bool buffered_, bool errStream_)
    : colorPrefix(colorFor(logMessage_)),
      addCrToPreamble(addCrToPreamble_),
      buffered(buffered_),
      errStream(errStream_) {
  // Copied, so the caller's string need not outlive the buffer; a name beyond 23 characters is
  // cut.
  snprintf(logMessage, sizeof(logMessage), "%s", logMessage_);
  // Without a put area each character goes straight to overflow, which is how the unbuffered mode
  // works.
  if (buffered) {
    // A fresh buffer holds all BUF_SIZE characters before its first spill.
    setp(buf.data(), buf.data() + BUF_SIZE);
  }
}

size_t ServiceInterfaceBuffer::buildPreamble() {
  CalendarTime now{};
  SystemClock::readCalendarTime(now);
  const char* cr = addCrToPreamble ? "\r" : "";
  // The length limit applies to the part after the colour prefix.
  char tail[96];
  int tailLen = snprintf(tail, sizeof(tail), "%s\033[0m | %02u:%02u:%02u.%03u | ", logMessage,
                         static_cast<unsigned>(now.hour), static_cast<unsigned>(now.minute),
                         static_cast<unsigned>(now.second),
                         static_cast<unsigned>(now.usecond / 1000));
  if (tailLen < 0) {
    const char* msg = "ServiceInterfaceBuffer: Failure parsing preamble\r\n";
    writeChars(msg, strlen(msg), errStream);
    return 0;
  }
  // snprintf returns the length the text would have had, so this also catches a tail cut at 96
  // bytes. For "INFO" the tail is 4 + 4 + 3 + 12 + 3 = 26 characters. On 0 sync still writes the
  // line, just without a preamble.
  if (static_cast<size_t>(tailLen) > MAX_PREAMBLE_SIZE) {
    const char* msg = "ServiceInterfaceBuffer: Char count too large for maximum preamble size";
    writeChars(msg, strlen(msg), errStream);
    return 0;
  }
  // Fits: 1 for the carriage return, 5 for the colour, at most 40 for the tail and 1 for the
  // terminator make 47 of the 48 bytes.
  int len = snprintf(preamble, sizeof(preamble), "%s%s%s", cr, colorPrefix, tail);
  return len < 0 ? 0 : static_cast<size_t>(len);
}

// Writes the put area, then extra, the character that found no room (eof for none), and empties
// the area. The caller holds the lock.
void ServiceInterfaceBuffer::writeCollected(int_type extra) {
  size_t count = static_cast<size_t>(pptr() - pbase());
  writeChars(pbase(), count, errStream);
  if (extra != traits_type::eof()) {
    char c = traits_type::to_char_type(extra);
    writeChars(&c, 1, errStream);
  }
  // After the first flush or spill one place is kept back, as the stream always did.
  setp(buf.data(), buf.data() + BUF_SIZE - 1);
}

int ServiceInterfaceBuffer::sync() {
  if (!buffered) {
    return 0;
  }
  std::lock_guard<std::mutex> guard(outputLock());
  size_t preambleLen = buildPreamble();
  writeChars(preamble, preambleLen, errStream);
  writeCollected(traits_type::eof());
  flushOut(errStream);
  return 0;
}

ServiceInterfaceBuffer::int_type ServiceInterfaceBuffer::overflow(int_type c) {
  std::lock_guard<std::mutex> guard(outputLock());
  if (!buffered) {
    if (c != traits_type::eof()) {
      char ch = traits_type::to_char_type(c);
      writeChars(&ch, 1, errStream);
      flushOut(errStream);
    }
    return traits_type::not_eof(c);
  }
  writeCollected(c);
  flushOut(errStream);
  // not_eof turns eof into another value, because returning eof would tell the stream that the
  // write failed.
  return traits_type::not_eof(c);
}

ServiceInterfaceStream::ServiceInterfaceStream(const char* logMessage, bool addCrToPreamble,
                                               bool buffered, bool errStream)
    : std::ostream(nullptr), streambuf(logMessage, addCrToPreamble, buffered, errStream) {
  // The ostream base is constructed before the streambuf member, so the buffer is attached only
  // here; rdbuf also clears the error state left by the null buffer.
  rdbuf(&streambuf);
}

thread_local ServiceInterfaceStream debugStream("DEBUG", false, true, false);
thread_local ServiceInterfaceStream infoStream("INFO", false, true, false);
thread_local ServiceInterfaceStream warningStream("WARNING", false, true, false);
thread_local ServiceInterfaceStream errorStream("ERROR", false, true, false);

void printfError(const char* format, ...) {
  char line[ServiceInterfaceBuffer::BUF_SIZE];
  CalendarTime now{};
  SystemClock::readCalendarTime(now);
  int len = snprintf(line, sizeof(line), "\033[31mERROR\033[0m | %lu:%02lu:%02lu.%03lu | ",
                     static_cast<unsigned long>(now.hour), static_cast<unsigned long>(now.minute),
                     static_cast<unsigned long>(now.second),
                     static_cast<unsigned long>(now.usecond / 1000));
  if (len < 0) {
    return;
  }
  if (static_cast<size_t>(len) < sizeof(line)) {
    va_list args;
    va_start(args, format);
    // Preamble and message share the 124 bytes: with a two-digit hour the preamble takes 32, which
    // leaves 91 characters and the terminator. Longer text is cut.
    vsnprintf(line + len, sizeof(line) - static_cast<size_t>(len), format, args);
    va_end(args);
  }
  std::lock_guard<std::mutex> guard(outputLock());
  fputs(line, stdout);
  fflush(stdout);
}

void printOsError(const char* className, const char* function, const char* callName,
                  int level) {
  if (className == nullptr || function == nullptr || callName == nullptr) {
    return;
  }
  // Saved first, since strerror_r and the stream output may change errno; it is restored at the
  // end for the caller.
  int err = errno;
  char text[128];
  // This form of strerror_r returns the text and may leave the array unused, so only the returned
  // pointer counts.
  const char* reason = strerror_r(err, text, sizeof(text));
  std::ostream& out = (level == 3) ? static_cast<std::ostream&>(errorStream)
                                   : static_cast<std::ostream&>(warningStream);
  out << className << "::" << function << ": " << callName << " error: " << reason << std::endl;
  errno = err;
}
