#include "mission/obc/FilesystemHelper.h"

#include <sys/stat.h>

#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "mission/obc/SdCardManager.h"

namespace FilesystemHelper {

namespace {

bool startsWith(const std::string& path, const std::string& prefix) {
  return !prefix.empty() && path.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

ReturnCode checkPath(const std::string& path) {
  auto* manager = ObjectManager::singleton()->findObjectAs<SdCardManager>(objects::SDC_MANAGER);
  if (manager == nullptr) {
    warningStream << "FilesystemHelper::checkPath: Invalid SD card manager" << std::endl;
    return RESULT_FAILED;
  }
  // The mount points as this profile has them ("/mnt/sd0" on the board).
  if (startsWith(path, manager->mountPoint(sd::SLOT_0))) {
    if (!manager->isSdCardMounted(sd::SLOT_0)) {
      warningStream << "FilesystemHelper::checkPath: SD card 0 not mounted" << std::endl;
      return SD_CARD_NOT_MOUNTED;
    }
  } else if (startsWith(path, manager->mountPoint(sd::SLOT_1))) {
    if (!manager->isSdCardMounted(sd::SLOT_1)) {
      warningStream << "FilesystemHelper::checkPath: SD card 1 not mounted" << std::endl;
      return SD_CARD_NOT_MOUNTED;
    }
  }
  return RESULT_OK;
}

ReturnCode fileExists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 ? RESULT_OK : FILE_DOES_NOT_EXIST_ON_FS;
}

}  // namespace FilesystemHelper
