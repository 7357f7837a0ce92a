#pragma once
// `kelvn690 --doctor`: the board's set-up checked before the first caller meets it. Everything a
// run reads (the drive map, KELVN690.DAT, STATUS.DAT, the environment) is read as a run reads
// it, and each thing a run needs is tried: the stand-ins on the DOS PATH and the host tools
// behind them, one scan of a clean file, every directory and file the settings name, the
// caller's line settings.

#include <functional>
#include <string_view>

#include "scanner/core/run_context.h"

namespace kelvane::scanner {

/// Where the doctor writes its line per check (the program's stdout).
using DoctorOutput = std::function<void(std::string_view line)>;

/// The doctor's exit code when a check failed.
inline constexpr int kDoctorFailed = 1;

/// Runs every check from the scanner's start directory (the current directory, which holds
/// KELVN690.DAT) and writes one line per check to `out`: "OK  what", or "FAIL what: what is
/// wrong and what to do". Leaves nothing behind: each probe file and directory it makes is
/// removed again. Returns 0 when every check passed, kDoctorFailed otherwise.
int CheckSetUp(const RunServices& services, const DoctorOutput& out);

}  // namespace kelvane::scanner
