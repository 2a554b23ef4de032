// The SD card set-up sequence, the read-only check and the chip write protection.
#include "mission/obc/CoreController.h"

#include <fstream>
#include <sstream>

#include "framework/core/serviceinterface/ServiceInterface.h"
#include "hal/linux/BoardShell.h"
#include "hal/linux/FixedPaths.h"
#include "mission/obc/CoreControllerDetail.h"
#include "mission/obc/shellStatus.h"

using corectrl::parseDecimal;
using corectrl::pathExists;

// Brings the preferred SD card up and takes the other one down over many short calls. A step first
// issues its command and sets commandExecuted; later calls let sdInitStateMachine poll it and move
// sdInitState on. The state tests are separate ifs, so a step reached further down starts in the
// same call. sdCardSetup picks its command from sdCardStates, so setCardState must record a
// finished step before the next begins. Apart from this sequence, updateProtInfo fills protArray,
// which writeProtectImage consults.
void CoreController::sdStateMachine() {
  if (sdcMan == nullptr || sdInitState == SD_IDLE) return;
  bool pause = false;
  if (sdInitState == SD_START) {
    sdCycleCount = 0;
    commandExecuted = false;
    sdInitState = SD_UPDATE_STATUS_FILE;
  }
  if (sdInitState == SD_UPDATE_STATUS_FILE) {
    if (!commandExecuted) {
      sdSetupResult = sdcMan->updateStatusFile();
      if (sdSetupResult != RESULT_OK) {
        warningStream << "CoreController::initialize: Updating SD card state file failed"
                      << std::endl;
      }
      commandExecuted = true;
    } else {
      sdInitStateMachine(SD_PREFERRED_ON, "Updating SDC file");
    }
  }
  if (sdInitState == SD_PREFERRED_ON) {
    if (!commandExecuted) {
      sdCardStates = {sd::OFF, sd::OFF};
      ReturnCode active = sdcMan->sdCardActive(sdCardStates);
      prefSdCard = sdcMan->getPreferredSdCard();
      // Corrected before the other card is derived from it: an invalid preferred card would
      // leave the other card's state unknown and card 1 never switched off.
      if (prefSdCard != sd::SLOT_0 && prefSdCard != sd::SLOT_1) {
        warningStream << "Preferred SD card invalid. Setting to card 0.." << std::endl;
        prefSdCard = sd::SLOT_0;
      }
      updateSdInfoOther();
      if (active != RESULT_OK) {
        warningStream << "Getting SD card activity status failed" << std::endl;
      }
      infoStream << "Cold redundant SD card configuration, preferred SD card: "
                 << static_cast<int>(prefSdCard) << std::endl;
      // A mounted card skips both preferred steps and a powered one only needs mounting. Only the
      // switch-on issues a command here, so only it sets commandExecuted.
      if (prefState == sd::MOUNTED) {
        infoStream << "SD card " << prefText << " already on and mounted at "
                   << (prefSdCard == sd::SLOT_1 ? "/mnt/sd1" : "/mnt/sd0") << std::endl;
        sdInitState = SD_CHECK_OTHER;
      } else if (prefState == sd::OFF) {
        sdSetupResult = sdCardSetup(prefSdCard, sd::ON, prefText, false);
        commandExecuted = true;
      } else if (prefState == sd::ON) {
        sdInitState = SD_PREFERRED_MOUNT;
      }
    } else if (sdInitStateMachine(SD_PREFERRED_MOUNT, "Setting SDC state")) {
      // The mount step below runs in this same call. With the slot still noted as off, sdCardSetup
      // would choose switching on and mounting instead of mounting alone.
      setCardState(prefSdCard, sd::ON);
    }
  }
  if (sdInitState == SD_PREFERRED_MOUNT) {
    if (!commandExecuted) {
      sdSetupResult = sdCardSetup(prefSdCard, sd::MOUNTED, prefText, true);
      commandExecuted = true;
    } else if (sdInitStateMachine(SD_CHECK_OTHER, "Mounting SD card")) {
      setCardState(prefSdCard, sd::MOUNTED);
    }
  }
  if (sdInitState == SD_CHECK_OTHER) {
    if (otherState == sd::ON) {
      sdInitState = SD_OTHER_OFF;
    } else if (otherState == sd::MOUNTED) {
      sdInitState = SD_OTHER_UNMOUNT;
    } else {
      sdInitState = SD_FINISH;
    }
  }
  if (sdInitState == SD_OTHER_OFF) {
    if (!commandExecuted) {
      sdSetupResult = sdCardSetup(otherSdCard, sd::OFF, otherText, false);
      commandExecuted = true;
    } else if (sdInitStateMachine(SD_PAUSE, "Switching off other SD card")) {
      setCardState(otherSdCard, sd::OFF);
    }
  }
  if (sdInitState == SD_OTHER_UNMOUNT) {
    if (!commandExecuted) {
      // Target on: the card is unmounted and stays powered; SD_OTHER_OFF follows.
      sdSetupResult = sdCardSetup(otherSdCard, sd::ON, otherText, true);
      commandExecuted = true;
    } else if (sdInitStateMachine(SD_OTHER_OFF, "Unmounting other SD card")) {
      // Recorded as powered so that SD_OTHER_OFF uses the plain switch-off. That block lies above
      // this one, so it runs on the next call.
      setCardState(otherSdCard, sd::ON);
    }
  }
  // The change to SD_FINISH waits for the end of the function, which puts a whole step between
  // switching off the other card and the final status update.
  if (sdInitState == SD_PAUSE) pause = true;
  if (sdInitState == SD_FINISH) {
    sdcMan->setBlocking(true);
    if (sdcMan->updateStatusFile() != RESULT_OK) {
      warningStream << "CoreController::initialize: Updating SD card state file failed"
                    << std::endl;
    }
    commandExecuted = false;
    sdInitState = SD_IDLE;
    sdCycleCount = 0;
    sdcMan->setBlocking(false);
    sdCardStates = {sd::OFF, sd::OFF};
    sdcMan->sdCardActive(sdCardStates);
    // Only the first run does this. The flag is stored last, so a task that sees it true finds the
    // card info already refreshed.
    if (!sdInitDone.load()) {
      updateSdInfoOther();
      sdInitDone.store(true);
      infoStream << "SD card initialization finished" << std::endl;
    }
  }
  if (pause) sdInitState = SD_FINISH;
  sdCycleCount++;
}

// Judges a step from two sources: the progress of the current operation and the result kept from
// issuing the command. True means the step succeeded and sdInitState has moved to next, so the
// caller can record the new card state. False means it is still running, will be repeated or was
// given up.
bool CoreController::sdInitStateMachine(SdSetupState next, const char* text) {
  SdCardManager::Operation operation = SdCardManager::OP_NONE;
  SdCardManager::CommandProgress progress = sdcMan->checkCurrentOp(operation);
  // Nothing running: a command that ran to its end inside the call, or one that never started.
  bool reached = sdSetupResult == RESULT_OK || sdSetupResult == SdCardManager::SD_ALREADY_ON ||
                 sdSetupResult == SdCardManager::SD_ALREADY_MOUNTED ||
                 sdSetupResult == SdCardManager::SD_ALREADY_OFF;
  if (progress == SdCardManager::CommandProgress::PROGRESS_DONE ||
      (progress == SdCardManager::CommandProgress::PROGRESS_NONE && reached)) {
    sdInitState = next;
    commandExecuted = false;
    sdCycleCount = 0;
    sdTries = 0;
    return true;
  }
  if (progress == SdCardManager::CommandProgress::PROGRESS_RUNNING) {
    // A step begun with the count at 0 is first polled at 1, so the message starts with the fifth
    // poll, at 5.
    if (sdCycleCount > 4) {
      // Every step while it lasts: once, then the count.
      slowSetUpText = text;
      slowSetUp.occurred([&](uint32_t more) { printSlowSetUp(more); });
    }
    // At the limit the command is aborted and handled like a failed one, so a hanging command
    // cannot hold the set-up forever.
    if (sdCycleCount < SD_COMMAND_MAX_STEPS) return false;
    sdcMan->abortCurrentOp();
  }
  sdCommandFailed(text);
  return false;
}

// Reads both cards anew, since after a failure the noted states may no longer hold. Blocking mode
// lets the status file update end before the read, and is then cleared so that later commands can
// be polled.
void CoreController::refreshCardStates() {
  sdcMan->setBlocking(true);
  sdcMan->updateStatusFile();
  sdcMan->setBlocking(false);
  sdCardStates = {sd::OFF, sd::OFF};
  sdcMan->sdCardActive(sdCardStates);
  updateSdInfoOther();
}

// Chooses between the same step again, the other card, and going on without the step. Clearing
// commandExecuted makes a step issue its command again, and with the states just refreshed that
// may be a different one: a mount step whose card now reads off switches it on and mounts it.
void CoreController::sdCommandFailed(const char* text) {
  sdCycleCount = 0;
  commandExecuted = false;
  refreshCardStates();
  if (++sdTries < SD_COMMAND_TRIES) {
    warningStream << "CoreController::sdStateMachine: " << text << " failed, trying again"
                  << std::endl;
    return;
  }
  sdTries = 0;
  bool preferredStep = sdInitState == SD_PREFERRED_ON || sdInitState == SD_PREFERRED_MOUNT;
  // This happens once: if the second card fails too, sdFailedOver keeps the two from being swapped
  // back and forth without end.
  if (preferredStep && !sdFailedOver) {
    // The card that cannot be brought up is given up for the other one, which the next starts
    // keep too (the ground can choose again).
    sdFailedOver = true;
    sd::SdStatus failed = prefSdCard;
    prefSdCard = otherSdCard;
    warningStream << "CoreController::sdStateMachine: SD card " << static_cast<int>(failed)
                  << " could not be brought up, taking SD card " << static_cast<int>(prefSdCard)
                  << std::endl;
    raiseEvent(SD_CARD_FAILED_OVER, failed, prefSdCard);
    // Must be stored before SD_PREFERRED_ON runs again, because that step asks for the preferred
    // card and would otherwise go back to the failed one.
    sdcMan->setPreferredSdCard(prefSdCard);
    sdcMan->setActiveSdCard(prefSdCard);
    currMntPrefix = sdcMan->getCurrentMountPrefix();
    updateSdInfoOther();
    sdInitState = SD_PREFERRED_ON;
    return;
  }
  if (sdInitState == SD_UPDATE_STATUS_FILE) {
    // Without a fresh status file the cards are taken as off and brought up from there.
    warningStream << "CoreController::sdStateMachine: " << text << " failed, going on"
                  << std::endl;
    sdInitState = SD_PREFERRED_ON;
    return;
  }
  if (preferredStep) {
    errorStream << "CoreController::sdStateMachine: No SD card could be brought up" << std::endl;
  } else {
    warningStream << "CoreController::sdStateMachine: " << text << " failed, going on"
                  << std::endl;
  }
  // SD_FINISH follows in the same call and still sets sdInitDone, so a finished set-up does not
  // prove that a card is mounted.
  sdInitState = SD_FINISH;
}

// States are held by role for the step decisions and by slot for sdCardSetup. With card 1
// preferred, its new state goes to prefState and sdCardStates.second.
void CoreController::setCardState(sd::SdStatus card, sd::SdCardState state) {
  if (card == prefSdCard) prefState = state;
  if (card == otherSdCard) otherState = state;
  if (card == sd::SLOT_0) sdCardStates.first = state;
  if (card == sd::SLOT_1) sdCardStates.second = state;
}

// Picks one command from the recorded state and the wanted one. Pairs that need no command return
// a result that sdInitStateMachine counts as reached. A command may still be running when this
// returns, so RESULT_OK alone does not prove the target state.
ReturnCode CoreController::sdCardSetup(sd::SdStatus card, sd::SdCardState target,
                                       const std::string& text, bool printOutput) {
  sdcMan->setPrintCommandOutput(printOutput);
  const char* point = card == sd::SLOT_1 ? "/mnt/sd1" : "/mnt/sd0";
  sd::SdCardState state = card == sd::SLOT_1 ? sdCardStates.second : sdCardStates.first;
  switch (state) {
    case sd::MOUNTED:
      if (target == sd::OFF) {
        infoStream << "Switching off SD card " << text << std::endl;
        return sdcMan->switchOffSdCard(card, true, &sdCardStates);
      }
      if (target == sd::ON) {
        infoStream << "Unmounting SD card " << text << std::endl;
        return sdcMan->unmountSdCard(card);
      }
      if (pathExists(sdcMan->mountPoint(card == sd::SLOT_1 ? sd::SLOT_1 : sd::SLOT_0))) {
        infoStream << "SD card " << text << " already on and mounted at " << point << std::endl;
        return SdCardManager::SD_ALREADY_MOUNTED;
      }
      errorStream << "SD card mounted but expected mount point " << point << " not found!"
                  << std::endl;
      return SdCardManager::DEVICE_FILE_MISSING;
    case sd::ON:
      if (target == sd::OFF) {
        infoStream << "Switching off SD card " << text << std::endl;
        return sdcMan->switchOffSdCard(card, false, &sdCardStates);
      }
      if (target == sd::ON) return RESULT_OK;
      infoStream << "Mounting SD card " << text << " at " << point << std::endl;
      return sdcMan->mountSdCard(card);
    case sd::OFF:
      if (target == sd::OFF) return RESULT_OK;
      if (target == sd::ON) {
        infoStream << "Switching on SD card " << text << std::endl;
        return sdcMan->switchOnSdCard(card, false, &sdCardStates);
      }
      infoStream << "Switching on and mounting SD card " << text << " at " << point << std::endl;
      return sdcMan->switchOnSdCard(card, true, &sdCardStates);
    default:
      warningStream << "CoreController::sdCardSetup: Invalid state for this call" << std::endl;
      return RESULT_OK;
  }
}

// Derives the role-based values from prefSdCard. With card 1 preferred and the slots at mounted
// and on, prefState becomes on and otherState mounted. These are copies: a later change of
// sdCardStates does not reach them by itself.
void CoreController::updateSdInfoOther() {
  if (prefSdCard == sd::SLOT_0) {
    prefText = "0";
    otherText = "1";
    otherSdCard = sd::SLOT_1;
    prefState = sdCardStates.first;
    otherState = sdCardStates.second;
  } else if (prefSdCard == sd::SLOT_1) {
    prefText = "1";
    otherText = "0";
    otherSdCard = sd::SLOT_0;
    prefState = sdCardStates.second;
    otherState = sdCardStates.first;
  } else {
    warningStream << "CoreController::updateSdInfoOther: Invalid SD card passed" << std::endl;
  }
}

// Covers every mounted card, not just the preferred one. The pair starts as off, so cards whose
// state could not be read are skipped. Failures show only on the log streams, not in the result.
ReturnCode CoreController::performSdCardCheck() {
  if (sdcMan == nullptr) return RESULT_OK;
  SdCardStatePair active{sd::OFF, sd::OFF};
  sdcMan->sdCardActive(active);
  // Blocking commands in this task, each within its time limit.
  for (int number = 0; number < 2; number++) {
    auto card = static_cast<sd::SdStatus>(number);
    if ((number == 0 ? active.first : active.second) != sd::MOUNTED) continue;
    repairIfReadOnly(card);
  }
  return RESULT_OK;
}

// Returns true once the card was found read-only, even if the repair then failed. A failed fsck
// does not stop the remount.
bool CoreController::repairIfReadOnly(sd::SdStatus card) {
  const int number = card == sd::SLOT_1 ? 1 : 0;
  bool readOnly = false;
  if (sdcMan->isSdCardMountedReadOnly(card, readOnly) != RESULT_OK) {
    // Not known to be read-only: an fsck could hit a card mounted read-write.
    errorStream << "CoreController::performSdCardCheck: Could not check read-only mount state"
                << std::endl;
    return false;
  }
  if (!readOnly) return false;
  // A card found read-only is checked before it is written again.
  int exitStatus = 0;
  if (sdcMan->performFsck(card, true, exitStatus) != RESULT_OK) {
    // An exit status of fsck, not a system error number.
    errorStream << "CoreController::performSdCardCheck: fsck command on SD Card " << number
                << " failed with exit status " << exitStatus << std::endl;
  }
  if (sdcMan->remountReadWrite(card) != RESULT_OK) {
    errorStream << "CoreController::performSdCardCheck: Remounting SD Card " << number
                << " read-write failed" << std::endl;
  } else {
    warningStream << "CoreController::performSdCardCheck: Remounted SD Card " << number
                  << " read-write" << std::endl;
  }
  return true;
}

ReturnCode CoreController::generateChipStateFile() {
  if (!BoardShell::toolsAvailable()) {
    errorStream << "CoreController::generateChipStateFile: Board tools unavailable, command not "
                   "run"
                << std::endl;
    return RESULT_FAILED;
  }
  shellstatus::Outcome outcome = shellstatus::run("get-chip-prot-status.sh");
  if (!outcome.ran || outcome.status != 0) {
    shellstatus::report(outcome, "CoreController::generateChipStateFile");
    return RESULT_FAILED;
  }
  return RESULT_OK;
}

// Loads the protection state into protArray, line by line. A bad line ends the reading, but
// entries set by earlier lines stay changed, so after a failure the array can mix old and new
// values.
ReturnCode CoreController::updateProtInfo(bool regenerate) {
  if (regenerate) {
    ReturnCode result = generateChipStateFile();
    if (result != RESULT_OK) {
      warningStream << "CoreController::updateProtInfo: Generating chip state file failed"
                    << std::endl;
      return result;
    }
  }
  std::string path = FixedPaths::resolve(CHIP_PROT_FILE);
  if (!pathExists(path)) return RESULT_FAILED;
  std::ifstream in(path);
  if (!in) return RESULT_FAILED;
  std::string line;
  uint32_t lines = 0;
  while (std::getline(in, line)) {
    ReturnCode result = parseProtectionLine(line);
    if (result != RESULT_OK) {
      warningStream << "CoreController::updateProtInfo: Protection info update failed!"
                    << std::endl;
      return result;
    }
    // Two chips with two copies each make four lines; later ones bring a warning but are still
    // parsed.
    if (++lines > 4) {
      warningStream << "CoreController::checkAndProtectBootCopy: Line counter larger than 4"
                    << std::endl;
    }
  }
  return RESULT_OK;
}

// Takes the second word as chip, the fourth as copy and the sixth as state. Lines with fewer words
// are skipped, while a chip or copy that is no number fails the whole update.
ReturnCode CoreController::parseProtectionLine(const std::string& line) {
  std::istringstream in(line);
  std::string words[6];
  size_t count = 0;
  while (count < 6 && in >> words[count]) count++;
  if (count < 6) return RESULT_OK;
  int32_t chip = 0;
  int32_t copy = 0;
  if (!parseDecimal(words[1], chip) || !parseDecimal(words[3], copy)) return RESULT_FAILED;
  // A line about an image the board does not have changes nothing.
  if (chip < 0 || chip > 1 || copy < 0 || copy > 1) return RESULT_OK;
  // Chip 1, copy 0 gives index 2. Only the exact word with its full stop clears the entry; any
  // other text counts as protected.
  protArray[chip * 2 + copy] = words[5] != "unlocked.";
  return RESULT_OK;
}

// Returns false only when the image is unprotected and a command has already run, so it has to be
// tried again later. commandRan and succeeded are never cleared here, so the caller must do that
// before a round. Chip and copy must be 0 or 1 to stay inside protArray.
bool CoreController::writeProtectImage(int chip, int copy, bool& commandRan, bool& succeeded) {
  if (protArray[chip * 2 + copy]) return true;
  if (commandRan) return false;
  if (chip != core::CURRENT_CHIP.load() || copy != core::CURRENT_COPY.load()) return true;
  std::string command =
      "writeprotect " + std::to_string(chip) + " " + std::to_string(copy) + " " + "1";
  infoStream << "Executing command: " << command << std::endl;
  // Set before the tools check, so an attempt without tools also uses up the round. protArray
  // stays as it is until updateProtInfo reads the new state.
  commandRan = true;
  if (!BoardShell::toolsAvailable()) {
    errorStream << "CoreController::writeProtectImage: Board tools unavailable, command not run"
                << std::endl;
    return true;
  }
  shellstatus::Outcome outcome = shellstatus::run(command);
  if (!outcome.ran || outcome.status != 0) {
    shellstatus::report(outcome, "CoreController::writeProtectImage");
  } else {
    succeeded = true;
  }
  return true;
}
