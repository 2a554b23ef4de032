#pragma once

#include <string>

#include "framework/core/returnvalues/ReturnCode.h"

// Opening of the star tracker's parameter file, named by its board path. The one place that
// checks the path: confined to "/mnt/sd0" and "/mnt/sd1" (beneath the profile's run root), no
// "..", no link leading out of the card, regular files only.
namespace startracker {

// Codes of the check (interface of the JSON parameter sets). A missing file is
// FilesystemHelper::FILE_DOES_NOT_EXIST_ON_FS.
constexpr ReturnCode PATH_NOT_ALLOWED = makeReturnCode(ifid::ARCSEC_JSON_PARAM_BASE, 0x07);
constexpr ReturnCode NOT_A_REGULAR_FILE = makeReturnCode(ifid::ARCSEC_JSON_PARAM_BASE, 0x08);
constexpr ReturnCode FILE_OPEN_FAILED = makeReturnCode(ifid::ARCSEC_JSON_PARAM_BASE, 0x09);

// An open file descriptor, closed with the object.
class ReadOnlyFile {
 public:
  ReadOnlyFile() = default;
  ~ReadOnlyFile();
  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  int descriptor() const { return fd; }
  // Reads the whole file into text; false on a read error or when it holds more than maxSize
  // bytes (text then holds at most maxSize + 1 bytes).
  bool readAll(std::string& text, size_t maxSize) const;

 private:
  friend ReturnCode openParameterFile(const std::string&, ReadOnlyFile&);
  int fd = -1;
};

// Opens the file at the board path for reading. A refusal prints one warning naming the board
// path and gives the check's code; the file stays closed.
ReturnCode openParameterFile(const std::string& boardPath, ReadOnlyFile& file);

}  // namespace startracker
