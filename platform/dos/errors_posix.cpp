/*
 * Translates host errno values into DOS error numbers with one stateless switch; the caller passes
 * the value in, as errno itself is not read here.
 */
#include <cerrno>

#include "platform/dos/errors.h"

namespace kelvane::dos {

IoResult DosErrorFromErrno(int errno_value) {
  switch (errno_value) {
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EEXIST:
    case EISDIR:
    case ENOTEMPTY:
    case EBUSY:
      return kAccessDenied;
    case EBADF:
      return kInvalidHandle;
    case ENOMEM:
    case E2BIG:
      return kNotEnoughMemory;
    case ENOEXEC:
      return kInvalidFormat;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
      return kDiskWriteError;
    case EIO:
      return kDiskReadError;
    default:
      // Even 0 ends here as 5, so call this only after a failure.
      return kAccessDenied;
  }
}

}  // namespace kelvane::dos
