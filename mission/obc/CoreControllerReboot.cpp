// The reboot file, the boot counters, the boot image choice and the reboot actions.
#include "mission/obc/CoreController.h"

#include <cerrno>
#include <cstdint>
#include <initializer_list>
#include <cstring>
#include <fstream>
#include <sstream>

#include "framework/core/serviceinterface/ServiceInterface.h"
#include "hal/linux/BoardShell.h"
#include "hal/linux/BootLibrary.h"
#include "mission/obc/AtomicFile.h"
#include "mission/obc/CoreControllerDetail.h"
#include "mission/obc/shellStatus.h"

using corectrl::parseDecimal;
using corectrl::parseUnsigned;

namespace {

// The position identifies an entry: line n of the reboot file is held against entry n here. This
// order, the index cases in readRebootFile and the output order in writeRebootFileBelow must
// therefore change together.
const char* const REBOOT_KEYS[13] = {"on:",        "maxcnt:",    "img00:",     "img01:",
                                     "img10:",     "img11:",     "img00lock:", "img01lock:",
                                     "img10lock:", "img11lock:", "bootflag:",  "last:",
                                     "next:"};

// Hands out a reference, so callers count up or reset the stored value in place. The arguments are
// not checked: anything but 0 is taken as 1, so callers have to pass a chip and copy of 0 or 1.
uint32_t& counterOf(CoreController::RebootFile& file, int32_t chip, int32_t copy) {
  if (chip == 0) return copy == 0 ? file.img00Cnt : file.img01Cnt;
  return copy == 0 ? file.img10Cnt : file.img11Cnt;
}

// Same mapping and same precondition as counterOf; the reference lets callers set or clear the
// lock directly.
bool& lockOf(CoreController::RebootFile& file, int32_t chip, int32_t copy) {
  if (chip == 0) return copy == 0 ? file.img00Lock : file.img01Lock;
  return copy == 0 ? file.img10Lock : file.img11Lock;
}

// The limit itself is already too high: with a maxCount of 10, a count of 9 is usable and 10 is
// not. With a maxCount of 0 no image is usable.
bool usable(CoreController::RebootFile& file, int32_t chip, int32_t copy) {
  return counterOf(file, chip, copy) < file.maxCount && !lockOf(file, chip, copy);
}

// Caps a count so that four of them fit into one 32-bit event parameter: 300 becomes 255 instead
// of spilling into the neighbouring count's bits.
uint32_t saturatedByte(uint32_t count) { return count > 0xFF ? 0xFF : count; }

}  // namespace

// Fields are filled line by line, so a false return can leave the ones before the faulty line
// already changed. A caller that needs all or nothing passes in a copy. A file that cannot be
// opened changes nothing.
bool CoreController::readRebootFile(const std::string& path, RebootFile& file) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  size_t index = 0;
  while (index < 13 && std::getline(in, line)) {
    std::istringstream words(line);
    std::string key, first, second;
    words >> key >> first >> second;
    // The first word only has to contain the expected key. An empty line gives an empty word and
    // fails here, so blank lines are not tolerated between entries.
    if (key.find(REBOOT_KEYS[index]) == std::string::npos) return false;
    uint32_t number = 0;
    int32_t a = 0;
    int32_t b = 0;
    switch (index) {
      case 0:
      case 6:
      case 7:
      case 8:
      case 9:
      case 10: {
        // Only the exact words 0 and 1 pass; "true", "01" or a missing value makes the whole file
        // unreadable.
        if (first != "0" && first != "1") return false;
        bool flag = first == "1";
        if (index == 0) file.enabled = flag;
        if (index == 6) file.img00Lock = flag;
        if (index == 7) file.img01Lock = flag;
        if (index == 8) file.img10Lock = flag;
        if (index == 9) file.img11Lock = flag;
        if (index == 10) file.bootFlag = flag;
        break;
      }
      case 1:
      case 2:
      case 3:
      case 4:
      case 5:
        if (!parseUnsigned(first, number)) return false;
        if (index == 1) file.maxCount = number;
        if (index == 2) file.img00Cnt = number;
        if (index == 3) file.img01Cnt = number;
        if (index == 4) file.img10Cnt = number;
        if (index == 5) file.img11Cnt = number;
        break;
      default: {
        // An image is a chip and copy of 0 or 1; 2 stands for none in "next:".
        int32_t most = index == 11 ? 1 : 2;
        // "last: 0 2" is refused while "next: 2 2" is accepted. The bounds matter because these
        // values later select a counter or lock and are packed into an event parameter.
        if (!parseDecimal(first, a) || !parseDecimal(second, b) || a < 0 || b < 0 || a > most ||
            b > most) {
          return false;
        }
        if (index == 11) {
          file.lastChip = a;
          file.lastCopy = b;
        } else {
          file.nextChip = a;
          file.nextCopy = b;
        }
        break;
      }
    }
    index++;
  }
  // Twelve lines are enough: a file that ends after "last:" is accepted, and the next image then
  // keeps the values the caller's structure came in with.
  return index >= 12;
}

bool CoreController::writeRebootFile(const RebootFile& file) {
  return writeRebootFileBelow(currMntPrefix, file);
}

bool CoreController::writeRebootFileBelow(const std::string& prefix, const RebootFile& file) {
  std::string path = prefix + rebootFilePath;
  std::ostringstream text;
  // The flags print as 0 and 1, the stream's default for bool, which is the only form
  // readRebootFile accepts.
  text << "on: " << file.enabled << "\n"
       << "maxcnt: " << file.maxCount << "\n"
       << "img00: " << file.img00Cnt << "\n"
       << "img01: " << file.img01Cnt << "\n"
       << "img10: " << file.img10Cnt << "\n"
       << "img11: " << file.img11Cnt << "\n"
       << "img00lock: " << file.img00Lock << "\n"
       << "img01lock: " << file.img01Lock << "\n"
       << "img10lock: " << file.img10Lock << "\n"
       << "img11lock: " << file.img11Lock << "\n"
       << "bootflag: " << file.bootFlag << "\n"
       << "last: " << file.lastChip << " " << file.lastCopy << "\n"
       << "next: " << file.nextChip << " " << file.nextCopy << "\n";
  // On the card, whole, before anything reboots the board; the last good record stays beside it.
  if (atomicfile::replaceKeepingCopy(path, text.str())) return true;
  // Saved before any output, because streaming the warning may itself change errno; the warning
  // and the event then carry the same code.
  int error = errno;
  warningStream << "CoreController::writeRebootFile: Storing the reboot file failed: "
                << strerror(error) << std::endl;
  raiseEvent(REBOOT_FILE_NOT_STORED, static_cast<uint32_t>(error), 0);
  return false;
}

bool CoreController::readRebootRecord(const std::string& path, RebootFile& file) {
  // The attempt works on a copy, so the caller's record stays as it was until it is clear which
  // source is used.
  RebootFile read = file;
  if (readRebootFile(path, read)) {
    file = read;
    return true;
  }
  // Neither readable: what the file gave before its fault stays, as a single read leaves it.
  RebootFile partial = read;
  // The kept copy is parsed starting from the caller's values again, so a half-read main file
  // cannot mix with the older record.
  read = file;
  if (!readRebootFile(atomicfile::keptCopyOf(path), read)) {
    file = partial;
    return false;
  }
  infoStream << "CoreController::readRebootRecord: Reboot file unreadable, taking its kept copy"
             << std::endl;
  file = read;
  return true;
}

// Runs through one boot in a fixed order: load the record, count this boot, report a switch
// commanded before it, lock an expected image that did not come up, then stay or switch. The
// record in the file is what links one boot to the next, so each way out stores it.
ReturnCode CoreController::performRebootFileHandling(bool recreate) {
  std::string path = currMntPrefix + rebootFilePath;
  // A file cut short by a kill falls back to the kept copy instead of resetting every counter.
  if (recreate || !readRebootRecord(path, rebootFile)) {
    infoStream << "CoreController::performRebootFileHandling: Recreating reboot file"
               << std::endl;
    // The limit outlives a reset of the record. If the file broke only after its "maxcnt:" line,
    // readRebootRecord has already passed that limit on, and it is kept here.
    uint32_t maxCount = rebootFile.maxCount;
    rebootFile = RebootFile();
    rebootFile.maxCount = maxCount;
    writeRebootFile(rebootFile);
  }
  const int32_t chip = core::CURRENT_CHIP.load();
  const int32_t copy = core::CURRENT_COPY.load();
  // Every boot counts, healthy ones too: the ground resets the counters.
  uint32_t& count = counterOf(rebootFile, chip, copy);
  // Stops at the top of the range; wrapping to 0 would make a worn-out image look fresh.
  if (count < UINT32_MAX) count++;
  if (rebootFile.bootFlag) {
    // At this point lastChip and lastCopy still name the image that ran before this boot, so the
    // event has to come before they are overwritten below. A last image of 1 0 gives 0x00010000.
    uint32_t p1 = (static_cast<uint32_t>(rebootFile.lastChip) << 16) |
                  static_cast<uint32_t>(rebootFile.lastCopy);
    // One byte per image, this boot included: counts of 3, 0, 300 and 1 give 0x0300FF01.
    uint32_t p2 = saturatedByte(rebootFile.img00Cnt) << 24 |
                  saturatedByte(rebootFile.img01Cnt) << 16 |
                  saturatedByte(rebootFile.img10Cnt) << 8 | saturatedByte(rebootFile.img11Cnt);
    raiseEvent(REBOOT_MECHANISM_TRIGGERED, p1, p2);
    rebootFile.bootFlag = false;
  }
  // The next image still holds what the previous run asked for. If it was 0 1 and the board is now
  // on 0 0, image 0 1 gets locked. A 2 in either place means nothing was expected, and the test
  // also keeps that 2 away from lockOf.
  if (rebootFile.nextChip != 2 && rebootFile.nextCopy != 2 &&
      (rebootFile.nextChip != chip || rebootFile.nextCopy != copy)) {
    warningStream << "CoreController::performRebootFileHandling: Expected to be on image "
                  << rebootFile.nextChip << " " << rebootFile.nextCopy
                  << " but currently on other image. Locking " << rebootFile.nextChip << " "
                  << rebootFile.nextCopy << std::endl;
    lockOf(rebootFile, rebootFile.nextChip, rebootFile.nextCopy) = true;
  }
  rebootFile.lastChip = chip;
  rebootFile.lastCopy = copy;
  // The count already includes this boot, so with a limit of 10 the tenth boot goes on to look for
  // another image. Staying clears the expected image, so the next boot has nothing to compare
  // against.
  if (!rebootFile.enabled || count < rebootFile.maxCount) {
    rebootFile.nextChip = 2;
    rebootFile.nextCopy = 2;
    writeRebootFile(rebootFile);
    return RESULT_OK;
  }
  int32_t targetChip = -1;
  int32_t targetCopy = -1;
  // The first usable candidate in the given order wins; if there is none, the target stays at -1.
  auto pick = [&](std::initializer_list<std::pair<int32_t, int32_t>> candidates) {
    for (auto [c, k] : candidates) {
      if (usable(rebootFile, c, k)) {
        targetChip = c;
        targetCopy = k;
        return true;
      }
    }
    return false;
  };
  // Last resort: image 0 0 is taken even when its count has reached the limit, and only its lock
  // rules it out.
  auto fallback = [&] {
    if (!rebootFile.img00Lock) {
      targetChip = 0;
      targetCopy = 0;
    }
  };
  if (chip == 0 && copy == 0) {
    if (!pick({{0, 1}, {1, 0}, {1, 1}})) {
      warningStream << "All reboot counts too high or all fallback images locked, already on "
                       "fallback image"
                    << std::endl;
    }
  } else if (chip == 0 && copy == 1) {
    if (!pick({{0, 0}, {1, 0}}) && !(!rebootFile.img00Lock && pick({{1, 1}}))) fallback();
  } else if (chip == 1 && copy == 0) {
    if (!pick({{1, 1}, {0, 0}, {0, 1}})) fallback();
  } else if (chip == 1 && copy == 1) {
    if (!pick({{1, 0}, {0, 0}, {0, 1}})) fallback();
  }
  // Staying on this image still stores the record, or this boot's count and any new lock would be
  // lost.
  if (targetChip < 0) {
    writeRebootFile(rebootFile);
    return RESULT_OK;
  }
  // No prepareReboot here: the cards and protection stay as they are for the automatic switch.
  rebootFile.bootFlag = true;
  infoStream << "Boot counter for image " << chip << " " << copy << " too high. Rebooting to "
             << targetChip << " " << targetCopy << std::endl;
  // The next boot checks itself against this pair, and the boot flag makes it raise the event.
  rebootFile.nextChip = targetChip;
  rebootFile.nextCopy = targetCopy;
  // A switch whose record is not on the card would be counted nowhere: not commanded.
  if (!writeRebootFile(rebootFile)) {
    warningStream << "CoreController::performRebootFileHandling: Reboot record not stored, image "
                     "switch not commanded"
                  << std::endl;
    return RESULT_FAILED;
  }
  BootLibrary::bootCopy(targetChip, targetCopy);
  writeRebootFile(rebootFile);
  return RESULT_OK;
}

// The record is read again first so that the other fields written back are those on the card. The
// pair 4 4 stands for all four images. The return value tells only whether the record was stored;
// the counter in memory is reset either way.
bool CoreController::resetBootCounter(int32_t chip, int32_t copy) {
  readRebootRecord(currMntPrefix + rebootFilePath, rebootFile);
  if (chip == 4 && copy == 4) {
    rebootFile.img00Cnt = rebootFile.img01Cnt = rebootFile.img10Cnt = rebootFile.img11Cnt = 0;
  } else {
    counterOf(rebootFile, chip, copy) = 0;
  }
  return writeRebootFile(rebootFile);
}

// Sets or clears a lock without touching the counter. A locked image is passed over in the
// automatic choice however low its count is.
bool CoreController::setImageLock(bool lock, int32_t chip, int32_t copy) {
  readRebootRecord(currMntPrefix + rebootFilePath, rebootFile);
  lockOf(rebootFile, chip, copy) = lock;
  return writeRebootFile(rebootFile);
}

// Leaves both cards switched off and the card manager blocking. When the reboot then fails,
// recoverFromFailedReboot brings a card back and ends the blocking.
void CoreController::prepareReboot() {
  if (sdcMan != nullptr) {
    sdcMan->setBlocking(true);
    sdcMan->switchOffSdCard(sd::SLOT_0, true, nullptr);
    sdcMan->switchOffSdCard(sd::SLOT_1, true, nullptr);
  }
  bool commandRan = false;
  bool succeeded = false;
  for (int image = 0; image < 4; image++) {
    // Image numbers 0 to 3 become 0 0, 0 1, 1 0 and 1 1. A false return ends the loop early, and
    // the two flags carry over from call to call.
    if (!writeProtectImage(image / 2, image % 2, commandRan, succeeded)) break;
  }
  if (succeeded) infoStream << "Running slot was writeprotected before reboot" << std::endl;
}

// A non-zero first byte means the current image, and one byte is then enough. Otherwise bytes 1
// and 2 give chip and copy: 0, 1, 0 reboots into image 1 0.
ReturnCode CoreController::actionPerformReboot(const uint8_t* data, size_t size) {
  if (data == nullptr || size < 1) return INVALID_ACTION_PARAMETERS;
  if (sdcMan != nullptr) sdcMan->setBlocking(true);
  if (data[0] != 0) {
    infoStream << "CoreController::actionPerformReboot: Rebooting on current image" << std::endl;
    prepareReboot();
    if (!BoardShell::toolsAvailable()) {
      errorStream << "CoreController::actionPerformReboot: Board tools unavailable, command not "
                     "run"
                  << std::endl;
      return RESULT_FAILED;
    }
    shellstatus::Outcome outcome = shellstatus::run("xsc_boot_copy -r", 0);
    if (outcome.ran && outcome.status == 0) return EXECUTION_COMPLETE;
    shellstatus::report(outcome, "CoreController::executeAction");
    recoverFromFailedReboot();
    return RESULT_FAILED;
  }
  // Checked before prepareReboot, so a bad image number does not switch the cards off.
  if (size < 3 || data[1] > 1 || data[2] > 1) return INVALID_ACTION_PARAMETERS;
  infoStream << "CoreController::actionPerformReboot: Rebooting on " << static_cast<int>(data[1])
             << " " << static_cast<int>(data[2]) << std::endl;
  generateChipStateFile();
  prepareReboot();
  BootLibrary::bootCopy(data[1], data[2]);
  // Still running: the reboot did not happen.
  recoverFromFailedReboot();
  return RESULT_FAILED;
}

// Without a card manager prepareReboot switched nothing off, so there is nothing to restore. Any
// preference other than slot 1 brings back slot 0.
void CoreController::recoverFromFailedReboot() {
  if (sdcMan == nullptr) return;
  // The cards were switched off for the reboot: the preferred one comes back, and the status
  // file says so, or every later card action would find none.
  sd::SdStatus card = prefSdCard == sd::SLOT_1 ? sd::SLOT_1 : sd::SLOT_0;
  // The status file still shows the cards as they were before they were switched off.
  sdcMan->refreshStatusFile();
  ReturnCode result = sdcMan->sanitizeCardState(nullptr, card);
  // Blocking ends only after the card has been dealt with, whether or not that worked.
  sdcMan->setBlocking(false);
  if (result == RESULT_OK || result == SdCardManager::SD_ALREADY_MOUNTED) {
    warningStream << "CoreController: Reboot did not take place, SD card "
                  << static_cast<int>(card) << " mounted again" << std::endl;
  } else {
    errorStream << "CoreController: Reboot did not take place, SD card "
                << static_cast<int>(card) << " could not be mounted again" << std::endl;
  }
}

// Failures are told through actionHelper and the method still returns RESULT_OK, unlike
// actionPerformReboot, whose return value carries the failure itself.
ReturnCode CoreController::actionRebootSystem(ActionId actionId, QueueId commandedBy) {
  prepareReboot();
  if (!BoardShell::toolsAvailable()) {
    errorStream << "CoreController::actionRebootSystem: Board tools unavailable, command not run"
                << std::endl;
    actionHelper.reportCompletion(false, commandedBy, actionId, RESULT_FAILED);
    return RESULT_OK;
  }
  shellstatus::Outcome outcome = shellstatus::run("reboot", 0);
  if (!outcome.ran || outcome.status != 0) {
    // A reboot that was refused is told to the ground, not left open.
    shellstatus::report(outcome, "CoreController::executeAction");
    recoverFromFailedReboot();
    actionHelper.reportCompletion(false, commandedBy, actionId, RESULT_FAILED);
  }
  // Also reached when the reboot command was accepted; no completion is reported from here in that
  // case.
  return RESULT_OK;
}
