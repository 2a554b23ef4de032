// The supervisor handler's actions that hand a job to its helper.
#include <cstring>

#include "framework/core/memory/HasFileSystemIF.h"
#include "framework/core/serialize/ByteReader.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "mission/obc/FilesystemHelper.h"
#include "mission/payload/PlocSupervisorHandler.h"

// Works on the caller's own data and size: they move past what was read, so startUpdate can go on
// with its further fields. After a failure behind the name they have already moved, so the callers
// return instead of trying again.
ReturnCode PlocSupervisorHandler::extractBaseParams(const uint8_t*& data, size_t& size,
                                                    std::string& file, uint8_t& memId,
                                                    uint32_t& startAddress) {
  // The name must end within the data: nothing is read past it.
  const void* end = size > 0 && data != nullptr ? std::memchr(data, 0, size) : nullptr;
  // Empty data, a null pointer and a name without its zero all end here.
  if (end == nullptr) {
    return RESULT_FAILED;
  }
  const size_t nameLen = static_cast<size_t>(static_cast<const uint8_t*>(end) - data);
  // nameLen leaves out the zero, so a name of exactly MAX_FILENAME bytes still passes.
  if (nameLen > MAX_FILENAME) {
    warningStream << "PlocSupervisorHandler::extractUpdateCommand: Filename too long"
                  << std::endl;
    return supv::NAME_TOO_LONG;
  }
  file.assign(reinterpret_cast<const char*>(data), nameLen);
  // The 1 is the zero behind the name. For "a.bin" this skips 6 bytes; the memory id takes 1 more
  // and the start address 4, so the caller goes on at byte 11.
  data += nameLen + 1;
  size -= nameLen + 1;
  ByteReader in(data, size);
  if (in.readBig(memId) != RESULT_OK) {
    warningStream << "PlocSupervisorHandler::extractBaseParams: Failed to deserialize memory id"
                  << std::endl;
    return in.status();
  }
  if (in.readBig(startAddress) != RESULT_OK) {
    warningStream << "PlocSupervisorHandler::extractBaseParams: Failed to deserialize start "
                     "address"
                  << std::endl;
    return in.status();
  }
  data = in.current();
  size = in.remaining();
  return RESULT_OK;
}

ReturnCode PlocSupervisorHandler::startUpdate(const uint8_t* data, size_t size) {
  // The limit holds for the whole action data, so the name has to share these bytes with its zero
  // and the numeric fields.
  if (size > MAX_UPDATE_DATA) {
    return supv::NAME_TOO_LONG;
  }
  PlocSupvHelper::UpdateParams params;
  ReturnCode result =
      extractBaseParams(data, size, params.file, params.memId, params.startAddress);
  if (result != RESULT_OK) {
    return result;
  }
  ByteReader in(data, size);
  if (in.readBig(params.bytesWritten) != RESULT_OK) {
    warningStream << "PlocSupervisorHandler::extractUpdateCommand: Failed to deserialize bytes "
                     "already written"
                  << std::endl;
    return in.status();
  }
  if (in.readBig(params.seqCount) != RESULT_OK) {
    warningStream << "PlocSupervisorHandler::extractUpdateCommand: Failed to deserialize start "
                     "sequence count"
                  << std::endl;
    return in.status();
  }
  uint8_t erase = 0;
  if (in.readBig(erase) != RESULT_OK) {
    warningStream << "PlocSupervisorHandler::extractUpdateCommand: Failed to deserialize whether "
                     "to delete memory"
                  << std::endl;
    return in.status();
  }
  // Every value but zero asks for the erase.
  params.eraseFirst = erase != 0;
  return supvHelper->startUpdate(params);
}

ReturnCode PlocSupervisorHandler::startEventBufferRequest(const uint8_t* data, size_t size) {
  if (size > MAX_EVENT_BUFFER_PATH) {
    return supv::NAME_TOO_LONG;
  }
  // A null pointer is paired with length 0 whatever size says, which gives an empty path.
  std::string path(reinterpret_cast<const char*>(data), data != nullptr ? size : 0);
  // A terminating zero is no part of the path.
  const size_t zero = path.find('\0');
  if (zero != std::string::npos) path.resize(zero);
  return supvHelper->startEventBufferRequest(path);
}

ReturnCode PlocSupervisorHandler::startMemoryCheck(const uint8_t* data, size_t size) {
  std::string file;
  uint8_t memId = 0;
  uint32_t startAddress = 0;
  // Bytes left over behind the start address are ignored here, unlike in startUpdate.
  ReturnCode result = extractBaseParams(data, size, file, memId, startAddress);
  if (result != RESULT_OK) {
    return result;
  }
  std::string openPath;
  uint32_t fileSize = 0;
  // Checked here so that a missing file can be answered with the file system interface's code.
  // openPath and fileSize are not passed on: the helper repeats the check and takes the size
  // itself.
  result = PlocSupvHelper::checkImageFile(file, "PlocSupervisorHandler::executeAction", openPath,
                                          fileSize);
  if (result == FilesystemHelper::FILE_DOES_NOT_EXIST_ON_FS) {
    return HasFileSystemIF::FILE_DOES_NOT_EXIST;
  }
  if (result != RESULT_OK) {
    return result;
  }
  return supvHelper->startMemoryCheck(file, memId, startAddress);
}
