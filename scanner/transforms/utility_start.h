#pragma once
// How the transforms start their programs: a command tail is never cut, and a utility the
// SysOp configured by its path is started only from that full path.

#include <cstdint>
#include <string_view>

#include "platform/dos/exec.h"
#include "scanner/core/run_context.h"

namespace kelvane::scanner {

/// The DOS error a start is refused with when its command tail does not fit: EXEC's error for
/// an argument list that is too long (E2BIG).
inline constexpr std::uint16_t kTailTooLongError = 8;

/// True when DOS hands the whole of `tail` to a child (at most 126 characters).
bool FitsCommandTail(std::string_view tail);

/// Writes the error-file entry for `program` not started because `tail` does not fit.
void ReportTailTooLong(RunContext& run, std::string_view program, std::string_view tail);

/// True for a path with a drive letter, a colon and a backslash ("C:\UTILS\ZN.EXE"): a name
/// without them would be looked for in the current directory, which may be the upload's.
bool IsFullProgramPath(std::string_view path);

/// Starts the configured utility at `program` with `tail`, muted, without any PATH search.
/// Refused without a start: a path that is not full (DOS error 2) and a tail that does not fit
/// (kTailTooLongError, with its error-file entry). Otherwise StartProgram's result.
dos::ExecResult StartConfiguredUtility(RunContext& run, std::string_view program,
                                       std::string_view tail);

}  // namespace kelvane::scanner
