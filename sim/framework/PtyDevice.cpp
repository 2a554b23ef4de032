/*
 * open() creates the pseudo-terminal and its link, and start() runs a thread that reads the master
 * side, records the bytes and sends back what the responder returns. The responder runs in that
 * reader thread, while send() may also be called from outside. The lock guards only the recorded
 * bytes. Teardown goes through closeLine(), which ends the thread before it closes the
 * descriptors.
 */
#include "sim/framework/PtyDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "hal/linux/FixedPaths.h"

namespace sim {

PtyDevice::~PtyDevice() { closeLine(); }

bool PtyDevice::open(const std::string& boardPath) {
  master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return false;
  char name[128];
  if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof(name)) != 0) {
    closeLine();
    return false;
  }
  slave = name;
  slaveKeeper = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
  // The slave starts in cooked mode with echo: nothing the flight side sends may come back
  // before it configured the line.
  termios raw{};
  if (slaveKeeper >= 0 && tcgetattr(slaveKeeper, &raw) == 0) {
    cfmakeraw(&raw);
    tcsetattr(slaveKeeper, TCSANOW, &raw);
  }
  link = FixedPaths::resolve(boardPath.c_str());
  if (link.empty()) {
    closeLine();
    return false;
  }
  // symlink() fails on an existing path, so a link left at this place has to go first.
  unlink(link.c_str());
  if (symlink(name, link.c_str()) != 0) {
    closeLine();
    return false;
  }
  return true;
}

void PtyDevice::start(Responder newResponder) {
  responder = std::move(newResponder);
  // Must exist before the thread starts, since readLoop() polls it. stop() closes it, and a later
  // start() makes a new one.
  if (wakeUp < 0) wakeUp = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  running = true;
  reader = std::thread([this] { readLoop(); });
}

// Blocks until the line has bytes or stop() writes the wake-up: an idle line costs nothing.
void PtyDevice::readLoop() {
  uint8_t buffer[1024];
  while (running) {
    pollfd waiters[2] = {{master, POLLIN, 0}, {wakeUp, POLLIN, 0}};
    int ready = poll(waiters, 2, -1);
    passes++;
    // Checked straight after poll(), so a stop ends the loop without handling bytes that came in
    // with it.
    if (!running) break;
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if ((waiters[0].revents & POLLIN) == 0) {
      if ((waiters[0].revents & (POLLHUP | POLLERR)) != 0) {
        // Nobody holds the line open: wait for the wake-up alone a while instead of spinning.
        pollfd wake{wakeUp, POLLIN, 0};
        poll(&wake, 1, HANG_UP_WAIT_MS);
      }
      continue;
    }
    ssize_t readLen = ::read(master, buffer, sizeof(buffer));
    if (readLen <= 0) continue;
    {
      std::lock_guard<std::mutex> guard(lock);
      // Recorded before the responder runs, so waitForReceived() can return while the answer is
      // still unwritten.
      collected.add(buffer, buffer + readLen);
    }
    arrived.notify_all();
    if (responder) {
      std::vector<uint8_t> answer = responder(buffer, static_cast<size_t>(readLen));
      if (!answer.empty()) send(answer);
    }
  }
}

bool PtyDevice::send(const std::vector<uint8_t>& bytes) {
  // prepareReply() gets a copy to work on, so the caller's bytes stay as they are. When it refuses
  // the reply nothing is written, yet the result is true: silence is the simulated behaviour, not
  // a failed write.
  std::vector<uint8_t> out = bytes;
  if (!prepareReply(out.data(), out.size())) return true;  // silent
  size_t done = 0;
  // write() may take only part: if it accepts 6 of 10 bytes, the next round starts at offset 6
  // with 4 left.
  while (done < out.size()) {
    ssize_t written = ::write(master, out.data() + done, out.size() - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      return false;
    }
    done += static_cast<size_t>(written);
  }
  return true;
}

bool PtyDevice::send(const std::string& text) {
  return send(std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> PtyDevice::received() const {
  std::lock_guard<std::mutex> guard(lock);
  return collected.kept();
}

bool PtyDevice::waitForReceived(size_t count, uint32_t timeoutMs) const {
  std::unique_lock<std::mutex> guard(lock);
  return arrived.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                          [&] { return collected.count() >= count; });
}

// The order matters: the flag first, then the wake-up that ends the endless poll(), then the join.
// Only after that may the event descriptor be closed, because the reader polls it until it ends.
void PtyDevice::stop() {
  running = false;
  if (wakeUp >= 0) {
    uint64_t one = 1;
    ssize_t written = ::write(wakeUp, &one, sizeof(one));
    (void)written;  // a full counter wakes the reader as well
  }
  if (reader.joinable()) reader.join();
  if (wakeUp >= 0) {
    ::close(wakeUp);
    wakeUp = -1;
  }
}

// Each resource is reset once released, so this can run after a partly failed open() and again
// from the destructor.
void PtyDevice::closeLine() {
  stop();
  if (!link.empty()) {
    unlink(link.c_str());
    link.clear();
  }
  if (slaveKeeper >= 0) {
    ::close(slaveKeeper);
    slaveKeeper = -1;
  }
  if (master >= 0) {
    ::close(master);
    master = -1;
  }
}

}  // namespace sim
