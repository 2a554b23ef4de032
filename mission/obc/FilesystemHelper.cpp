#include "mission/obc/FilesystemHelper.h"

#include <sys/stat.h>

#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "hal/linux/FixedPaths.h"
#include "mission/obc/SdCardManager.h"

namespace FilesystemHelper {

namespace {

// A prefix counts only up to a path-component boundary: "/mnt/sd0abc" is not on card 0.
bool below(const std::string& path, const std::string& prefix) {
  return !prefix.empty() && path.compare(0, prefix.size(), prefix) == 0 &&
         (path.size() == prefix.size() || path[prefix.size()] == '/');
}

// The card a path lies on, given as a board path or as this profile opens it; NONE otherwise.
sd::SdStatus cardOf(const std::string& path, SdCardManager& manager) {
  const sd::SdStatus cards[] = {sd::SLOT_0, sd::SLOT_1};
  const char* boardPoints[] = {"/mnt/sd0", "/mnt/sd1"};
  for (int i = 0; i < 2; i++) {
    if (below(path, boardPoints[i]) || below(path, manager.mountPoint(cards[i]))) return cards[i];
  }
  return sd::NONE;
}

}  // namespace

ReturnCode checkPath(const std::string& path) {
  auto* manager = ObjectManager::singleton()->findObjectAs<SdCardManager>(objects::SDC_MANAGER);
  if (manager == nullptr) {
    warningStream << "FilesystemHelper::checkPath: Invalid SD card manager" << std::endl;
    return RESULT_FAILED;
  }
  sd::SdStatus card = cardOf(path, *manager);
  if (card == sd::NONE) return RESULT_OK;
  if (!manager->isSdCardMounted(card)) {
    warningStream << "FilesystemHelper::checkPath: SD card " << static_cast<int>(card)
                  << " not mounted" << std::endl;
    return SD_CARD_NOT_MOUNTED;
  }
  return RESULT_OK;
}

ReturnCode fileExists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 ? RESULT_OK : FILE_DOES_NOT_EXIST_ON_FS;
}

}  // namespace FilesystemHelper
