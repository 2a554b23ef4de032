#pragma once

#include <string>

#include "mission/obc/sdCardDefinitions.h"

// How other objects see the SD card manager: which card is mounted and where the software's
// files live.
class SdCardMountedIF {
 public:
  virtual ~SdCardMountedIF() = default;
  // Mount point of the active card: card 0's when it is card 0, card 1's otherwise.
  virtual std::string getCurrentMountPrefix() const = 0;
  // Reads the status file again on every call.
  virtual bool isSdCardMounted(sd::SdStatus sdCard) = 0;
  virtual sd::SdStatus getPreferredSdCard() const = 0;
  virtual void setActiveSdCard(sd::SdStatus sdCard) = 0;
  virtual sd::SdStatus getActiveSdCard() const = 0;
};
