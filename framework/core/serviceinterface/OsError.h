#pragma once

#include <span>

#include "framework/core/returnvalues/ReturnCode.h"

// The one place where an operating-system error number becomes a primitive's code. Each
// primitive lists the errors it expects as rows; the failure line goes through printOsError,
// with the error's name as the call text ("EINTR", ...).
namespace oserror {

struct Row {
  int error;
  ReturnCode code;
  bool report;                 // print the failure line
  const char* text = nullptr;  // the call text of the line when not the error's name
};

// "EINTR", "EBADF", ...; nullptr for an error without a name here.
const char* errnoName(int error);

// The code of the row naming error (its line printed when the row says so, errno kept);
// fallback, printed nothing, for an error no row names.
ReturnCode translate(std::span<const Row> rows, int error, const char* className,
                     const char* function, ReturnCode fallback = RESULT_FAILED);

}  // namespace oserror
