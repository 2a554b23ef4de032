/*
 * Rebuilds packets from the stores made into each channel's mapped window, with the reads of the
 * busy line as its clock. start maps the windows and installs busyLineRead; each read then passes
 * through answerRead to lookLocked, which takes the waiting words, and closeLocked counts and
 * records a finished packet. Packet state, counts and the recorded list share one lock. A writer
 * has to read the busy line between two stores, as a look sees only the latest value of each word.
 */
#include "sim/ptme/PtmeSimulator.h"

#include <cstdio>

#include "hal/linux/UioMapper.h"
#include "platform/HostSettings.h"
#include "platform/RunRoot.h"
#include "platform/SimulatedGpio.h"

namespace ptmesim {

namespace {

constexpr size_t CONTROL_WORD = 0x000 / sizeof(uint32_t);
// Indexes count 32-bit words: byte offset 0x400 is word 256.
constexpr size_t DATA_WORD = 0x400 / sizeof(uint32_t);
constexpr uint32_t START_WORD = 8;
constexpr uint32_t END_WORD = 0;
constexpr const char* LOG_FOLDER = "/sim/ptme";

void logPacket(const Packet& packet) {
  std::string folder = platform::resolvePath(LOG_FOLDER);
  // A failure to log costs only the log line; the packet has been counted by then.
  if (folder.empty() || !platform::makeFolders(folder)) return;
  std::string path = folder + "/vc" + std::to_string(packet.vc) + ".log";
  FILE* file = fopen(path.c_str(), "a");
  if (file == nullptr) return;
  fprintf(file, "%s %zu", packet.complete ? "complete" : "aborted", packet.bytes.size());
  for (size_t i = 0; i < packet.bytes.size(); i++) {
    fprintf(file, "%s%02x", i == 0 ? " " : "", packet.bytes[i]);
  }
  fprintf(file, "\n");
  fclose(file);
}

// The bytes so far are exactly the space packet their header announces.
bool isWholeSpacePacket(const std::vector<uint8_t>& bytes) {
  // The header's length field is the data length minus one: bytes 4 and 5 of 0x00 0x09 announce 10
  // data bytes, 16 in all.
  constexpr size_t HEADER = 6;
  if (bytes.size() < HEADER + 1) return false;
  return bytes.size() == ((static_cast<size_t>(bytes[4]) << 8) | bytes[5]) + HEADER + 1;
}

}  // namespace

// The GPIO table holds pointers to the channels, so the sources must be taken out before the
// object goes.
PtmeSimulator::~PtmeSimulator() { stop(); }

bool PtmeSimulator::start(std::string& error) {
  const GpiodSeam& gpio = platform::SimulatedGpioChips::seam();
  for (uint8_t vc = 0; vc < CHANNEL_COUNT; vc++) {
    Channel& channel = channels[vc];
    channel.owner = this;
    channel.vc = vc;
    // A window mapped by an earlier start is used again, with its words left as they are.
    if (channel.window == nullptr) {
      uint32_t* mapped = nullptr;
      if (UioMapper("/dev/uio1", vc).getMappedAdress(&mapped, UioPermissions::READ_WRITE) !=
          RESULT_OK) {
        error = "map " + std::to_string(vc) + " of /dev/uio1 not mapped";
        return false;
      }
      channel.window = mapped;
      // A leftover 0 would otherwise be taken for an end word and a leftover 8 for a start word.
      channel.window[CONTROL_WORD] = UNWRITTEN;
      channel.window[DATA_WORD] = UNWRITTEN;
    }
    std::string line = "papb_busy_signal_vc" + std::to_string(vc);
    char chip[64]{};
    unsigned int offset = 0;
    if (gpio.ctxlessFindLine(line.c_str(), chip, sizeof(chip), &offset) != 1) {
      error = "line " + line + " not in the GPIO table";
      return false;
    }
    channel.chip = chip;
    channel.offset = offset;
    if (!platform::SimulatedGpioChips::instance().setInputSource(chip, offset, busyLineRead,
                                                                 &channel)) {
      error = "line " + line + " is not an input";
      return false;
    }
    channel.sourceInstalled = true;
  }
  return true;
}

void PtmeSimulator::stop() {
  for (Channel& channel : channels) {
    if (channel.sourceInstalled) {
      platform::SimulatedGpioChips::instance().setInputSource(channel.chip, channel.offset,
                                                              nullptr, nullptr);
      channel.sourceInstalled = false;
    }
  }
}

// holdBusy(vc, 2, 3) gives 1, 1, 0, 0, 0 and then 1 from there on. A new call replaces what is
// left of the last one.
void PtmeSimulator::holdBusy(uint8_t vc, uint32_t readyReads, uint32_t busyReads) {
  if (vc >= CHANNEL_COUNT) return;
  std::lock_guard<std::mutex> guard(lock);
  channels[vc].readyReads = readyReads;
  channels[vc].busyReads = busyReads;
}

int PtmeSimulator::busyLineRead(void* context) {
  auto* channel = static_cast<Channel*>(context);
  return channel->owner->answerRead(*channel);
}

int PtmeSimulator::answerRead(Channel& channel) {
  std::lock_guard<std::mutex> guard(lock);
  channel.reads++;
  // Looking comes first, so the store before this read is taken whatever the line answers.
  lookLocked(channel);
  if (channel.readyReads > 0) {
    channel.readyReads--;
    return 1;
  }
  if (channel.busyReads > 0) {
    channel.busyReads--;
    return 0;
  }
  return 1;
}

void PtmeSimulator::lookLocked(Channel& channel) {
  if (channel.window == nullptr) return;
  uint32_t control = channel.window[CONTROL_WORD];
  uint32_t data = channel.window[DATA_WORD];
  channel.window[CONTROL_WORD] = UNWRITTEN;
  channel.window[DATA_WORD] = UNWRITTEN;
  if (control != UNWRITTEN && data != UNWRITTEN) {
    // Two stores between two reads: the order is lost.
    errors++;
  }
  // Control goes before data: a start word and a byte found together open the packet and then add
  // the byte.
  if (control == START_WORD) {
    if (channel.open) closeLocked(channel, false);
    channel.open = true;
    channel.endWordDue = false;
  } else if (control == END_WORD) {
    if (channel.open) {
      closeLocked(channel, true);
    } else if (channel.endWordDue) {
      // The packet was already closed at its last byte, so this end word is expected and changes
      // no count.
      channel.endWordDue = false;
    } else {
      errors++;
    }
  } else if (control != UNWRITTEN) {
    errors++;
  }
  if (data != UNWRITTEN) {
    if (channel.open && data <= 0xFF) {
      channel.current.push_back(static_cast<uint8_t>(data));
      if (isWholeSpacePacket(channel.current)) {
        // Closing here makes the packet count without another read of the line. A further byte
        // before the next start word is then an error.
        closeLocked(channel, true);
        channel.endWordDue = true;
      }
    } else {
      errors++;
    }
  }
}

// The caller holds the lock. The count rises even with recording off.
void PtmeSimulator::closeLocked(Channel& channel, bool complete) {
  (complete ? completeCount : abortedCount)++;
  channel.open = false;
  if (!recording) {
    channel.current.clear();
    return;
  }
  Packet packet{channel.vc, complete, std::move(channel.current)};
  // A moved-from vector has unspecified content, so it is emptied before the next packet uses it.
  channel.current.clear();
  logPacket(packet);
  if (keep) done.push_back(std::move(packet));
}

void PtmeSimulator::setRecording(bool on) {
  std::lock_guard<std::mutex> guard(lock);
  recording = on;
}

uint64_t PtmeSimulator::completePackets() {
  std::lock_guard<std::mutex> guard(lock);
  // The last end word may have had no busy read after it. This look takes it without using up any
  // reads set by holdBusy.
  for (Channel& channel : channels) lookLocked(channel);
  return completeCount;
}

uint64_t PtmeSimulator::abortedPackets() {
  std::lock_guard<std::mutex> guard(lock);
  return abortedCount;
}

std::vector<Packet> PtmeSimulator::packets() {
  std::lock_guard<std::mutex> guard(lock);
  for (Channel& channel : channels) lookLocked(channel);
  return done;
}

std::vector<uint8_t> PtmeSimulator::openPacket(uint8_t vc) {
  if (vc >= CHANNEL_COUNT) return {};
  std::lock_guard<std::mutex> guard(lock);
  lookLocked(channels[vc]);
  // A space packet is closed at its last byte, so it is no longer returned here even while its end
  // word is due.
  return channels[vc].open ? channels[vc].current : std::vector<uint8_t>{};
}

uint32_t PtmeSimulator::protocolErrors() {
  std::lock_guard<std::mutex> guard(lock);
  return errors;
}

uint64_t PtmeSimulator::lineReads(uint8_t vc) {
  if (vc >= CHANNEL_COUNT) return 0;
  std::lock_guard<std::mutex> guard(lock);
  return channels[vc].reads;
}

}  // namespace ptmesim
