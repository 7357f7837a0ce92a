#pragma once
// DOS error numbers and Turbo Pascal I/O results: the only error currency inside the programs.

#include <cstdint>

namespace kelvane::dos {

/// A DOS error or Turbo Pascal I/O result; 0 means success.
using IoResult = std::uint16_t;

inline constexpr IoResult kOk = 0;
inline constexpr IoResult kFileNotFound = 2;
inline constexpr IoResult kPathNotFound = 3;
inline constexpr IoResult kTooManyOpenFiles = 4;
inline constexpr IoResult kAccessDenied = 5;
inline constexpr IoResult kInvalidHandle = 6;
inline constexpr IoResult kNotEnoughMemory = 8;
inline constexpr IoResult kInvalidEnvironment = 10;
inline constexpr IoResult kInvalidFormat = 11;
inline constexpr IoResult kInvalidDrive = 15;
inline constexpr IoResult kCurrentDirectory = 16;  ///< attempt to remove the current directory
inline constexpr IoResult kNotSameDevice = 17;
inline constexpr IoResult kNoMoreFiles = 18;
inline constexpr IoResult kDiskReadError = 100;   ///< read past the end or a failed read
inline constexpr IoResult kDiskWriteError = 101;  ///< a short or failed write (disk full)
inline constexpr IoResult kFileNotAssigned = 102;
inline constexpr IoResult kFileNotOpen = 103;
inline constexpr IoResult kFileNotOpenForInput = 104;
inline constexpr IoResult kFileNotOpenForOutput = 105;

/// Maps a host errno value to its DOS error (one table for files, directories and EXEC):
/// ENOENT 2, ENOTDIR/ELOOP/ENAMETOOLONG 3, EMFILE/ENFILE 4, EACCES/EPERM/EROFS/EEXIST/
/// EISDIR/ENOTEMPTY/EBUSY 5, EBADF 6, ENOMEM/E2BIG 8, ENOEXEC 11, ENOSPC/EFBIG/EDQUOT 101,
/// EIO 100; anything else 5.
IoResult DosErrorFromErrno(int errno_value);

}  // namespace kelvane::dos
