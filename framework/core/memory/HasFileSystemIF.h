/*
 * Defines file and directory operations and their return codes for callers that hold only this
 * interface. Each operation takes the directory and the name as separate strings, plus an optional
 * FileSystemArgs that decides where the path starts. An implementation must accept args as null,
 * since that is the default.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/core/ipc/messageQueueDefinitions.h"
#include "framework/core/returnvalues/ReturnCode.h"

// Optional last argument of the file operations.
struct FileSystemArgs {
  // Cleared: paths start at the working directory instead of the current mount prefix.
  bool useMountPrefix = true;
};

// File operations of an object that owns a file system view.
class HasFileSystemIF {
 public:
  static constexpr uint8_t INTERFACE_ID = ifid::HAS_FILE_SYSTEM_IF;
  static constexpr ReturnCode FS_GENERIC_FAILURE = makeReturnCode(INTERFACE_ID, 0x00);
  static constexpr ReturnCode FILE_DOES_NOT_EXIST = makeReturnCode(INTERFACE_ID, 0x05);
  static constexpr ReturnCode FILE_ALREADY_EXISTS = makeReturnCode(INTERFACE_ID, 0x06);
  static constexpr ReturnCode DIRECTORY_DOES_NOT_EXIST = makeReturnCode(INTERFACE_ID, 0x0A);
  static constexpr ReturnCode DIRECTORY_ALREADY_EXISTS = makeReturnCode(INTERFACE_ID, 0x0B);
  static constexpr ReturnCode DIRECTORY_NOT_EMPTY = makeReturnCode(INTERFACE_ID, 0x0C);

  virtual ~HasFileSystemIF() = default;

  virtual QueueId getCommandQueue() const = 0;
  virtual ReturnCode appendToFile(const char* repositoryPath, const char* filename,
                                  const uint8_t* data, size_t size, uint16_t packetNumber,
                                  FileSystemArgs* args = nullptr) = 0;
  // With data and size left out the call passes null and 0, so an implementation must not read
  // through data unchecked.
  virtual ReturnCode createFile(const char* repositoryPath, const char* filename,
                                const uint8_t* data = nullptr, size_t size = 0,
                                FileSystemArgs* args = nullptr) = 0;
  virtual ReturnCode deleteFile(const char* repositoryPath, const char* filename,
                                FileSystemArgs* args = nullptr) = 0;
  // createParents has no default, so each caller decides whether missing parent directories may be
  // made.
  virtual ReturnCode createDirectory(const char* repositoryPath, const char* dirname,
                                     bool createParents, FileSystemArgs* args = nullptr) = 0;
  // Recursion is off unless asked for, so deleting the contents as well takes an explicit true.
  virtual ReturnCode removeDirectory(const char* repositoryPath, const char* dirname,
                                     bool deleteRecursively = false,
                                     FileSystemArgs* args = nullptr) = 0;
  // One repositoryPath serves both names; there is no second directory parameter for a move.
  virtual ReturnCode renameFile(const char* repositoryPath, const char* oldFilename,
                                const char* newFilename, FileSystemArgs* args = nullptr) = 0;
};
