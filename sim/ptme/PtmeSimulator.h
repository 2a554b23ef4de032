#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// The telemetry encoder's four packet interfaces, seen from the encoder: it maps the same
// "/dev/uio1" windows as the flight code and answers every read of a channel's busy line in
// the simulated GPIO table. Each read shows it the one store made since the read before (start
// word, end word or data byte), so it rebuilds every packet word by word. It can hold a busy
// line at 0 for a number of reads, and logs each packet to "<root>/sim/ptme/vc<N>.log". A
// space packet is logged as complete when its last byte came (the end word after it is seen
// only at the next read); anything else when its end word is seen.
namespace ptmesim {

constexpr size_t CHANNEL_COUNT = 4;

struct Packet {
  uint8_t vc = 0;
  // Closed by its end word; false when a new start word came first (the writer aborted it).
  bool complete = false;
  std::vector<uint8_t> bytes;
};

class PtmeSimulator {
 public:
  // Written into both words after each look, so the next store is seen even when it repeats a
  // value. No store of the flight code has this value (data words hold a byte, control 0 or 8).
  static constexpr uint32_t UNWRITTEN = 0xDEADBEEF;

  // keepPackets: closed packets also stay in memory for packets() (tests); without it each is
  // only logged and counted (the host run keeps none).
  explicit PtmeSimulator(bool keepPackets = true) : keep(keepPackets) {}
  ~PtmeSimulator();
  PtmeSimulator(const PtmeSimulator&) = delete;
  PtmeSimulator& operator=(const PtmeSimulator&) = delete;

  // Maps the four windows of "/dev/uio1" (the run root's file) and becomes the source of the
  // busy lines "papb_busy_signal_vc0" to "papb_busy_signal_vc3" of the simulated GPIO table.
  // False (with the reason) when a window or line is missing; what was taken stays taken.
  bool start(std::string& error);
  // Gives the lines back to their set level.
  void stop();

  // The next `readyReads` reads of the channel's busy line answer 1, the `busyReads` after
  // them 0; then the line is ready again.
  void holdBusy(uint8_t vc, uint32_t readyReads, uint32_t busyReads);

  // Off: closed packets are only counted, neither kept nor logged (for long runs).
  void setRecording(bool on);
  uint64_t completePackets();
  uint64_t abortedPackets();

  // Every packet closed or aborted so far, oldest first (a trailing end word is looked for
  // first), and the packet still open on a channel.
  std::vector<Packet> packets();
  std::vector<uint8_t> openPacket(uint8_t vc);
  // Stores the model could not place: data outside a packet, unknown control words.
  uint32_t protocolErrors();
  uint64_t lineReads(uint8_t vc);

 private:
  struct Channel {
    PtmeSimulator* owner = nullptr;
    uint8_t vc = 0;
    volatile uint32_t* window = nullptr;
    std::string chip;
    unsigned int offset = 0;
    bool sourceInstalled = false;
    bool open = false;
    // Logged when its last byte came (as its header announced); its end word is still to come.
    bool endWordDue = false;
    std::vector<uint8_t> current;
    uint32_t readyReads = 0;
    uint32_t busyReads = 0;
    uint64_t reads = 0;
  };

  static int busyLineRead(void* context);
  int answerRead(Channel& channel);
  void lookLocked(Channel& channel);
  void closeLocked(Channel& channel, bool complete);

  std::mutex lock;
  std::array<Channel, CHANNEL_COUNT> channels{};
  std::vector<Packet> done;
  uint32_t errors = 0;
  bool recording = true;
  bool keep = true;
  uint64_t completeCount = 0;
  uint64_t abortedCount = 0;
};

}  // namespace ptmesim
