/*
 * Maps an errno value to a ReturnCode through rows that the caller supplies. The first row naming
 * the error decides both the code and whether a failure line is printed, so the order of rows
 * matters when an error appears twice. The text of that line is the row's own, else the name found
 * in the table here, else "Unknown".
 */
#include "framework/core/serviceinterface/OsError.h"

#include <cerrno>

#include "framework/core/serviceinterface/ServiceInterface.h"

namespace oserror {

namespace {

struct Name {
  int error;
  const char* text;
};

constexpr Name NAMES[] = {
    {ENOENT, "ENOENT"},
    {EINTR, "EINTR"},
    {EBADF, "EBADF"},
    {EAGAIN, "EAGAIN"},
    {ENOMEM, "ENOMEM"},
    {EACCES, "EACCES"},
    {EFAULT, "EFAULT"},
    {EEXIST, "EEXIST"},
    {ENOTDIR, "ENOTDIR"},
    {EINVAL, "EINVAL"},
    {ENFILE, "ENFILE"},
    {EMFILE, "EMFILE"},
    {EROFS, "EROFS"},
    {ENOSYS, "ENOSYS"},
    {ENAMETOOLONG, "ENAMETOOLONG"},
    {ELOOP, "ELOOP"},
    {EOVERFLOW, "EOVERFLOW"},
    {ENOTSOCK, "ENOTSOCK"},
    {EMSGSIZE, "EMSGSIZE"},
    {EPROTONOSUPPORT, "EPROTONOSUPPORT"},
    {EAFNOSUPPORT, "EAFNOSUPPORT"},
    {EADDRINUSE, "EADDRINUSE"},
    {EADDRNOTAVAIL, "EADDRNOTAVAIL"},
    {ENOBUFS, "ENOBUFS"},
    {ETIMEDOUT, "ETIMEDOUT"},
};

}  // namespace

const char* errnoName(int error) {
  for (const Name& name : NAMES) {
    if (name.error == error) {
      return name.text;
    }
  }
  return nullptr;
}

ReturnCode translate(std::span<const Row> rows, int error, const char* className,
                     const char* function, ReturnCode fallback) {
  for (const Row& row : rows) {
    if (row.error != error) {
      continue;
    }
    if (row.report) {
      const char* name = row.text != nullptr ? row.text : errnoName(error);
      // printOsError reads the error from errno, so errno is set right before the call; it also
      // puts the value back afterwards.
      errno = error;
      printOsError(className, function, name != nullptr ? name : "Unknown");
    }
    return row.code;
  }
  return fallback;
}

}  // namespace oserror
