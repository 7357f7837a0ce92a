#pragma once
// `kelvn690 --rescan [--jobs N] UPLOAD_DIR DIR_FILE ...`: a sweep of whole file areas through
// the checks of an upload with today's signatures, beside the live uploads of other nodes. What
// is now found infected, damaged or not verifiable is moved out of the area as a quarantined
// upload would be; nothing else changes.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scanner/core/run_context.h"
#include "scanner/driver/check.h"
#include "scanner/driver/rescan_state.h"

namespace kelvane::scanner {

/// The exit code of a --rescan command line that is refused.
inline constexpr int kRescanUsageExitCode = 64;
/// The exit code when another sweep of the same areas is running (it holds the state's lock).
inline constexpr int kRescanBusyExitCode = 75;
/// The option under which the sweep starts its workers; not for people.
inline constexpr std::string_view kRescanWorkerOption = "--rescan-worker";
/// The most files one worker gets at a time. A sweep hands out about four batches per worker,
/// so that a slow archive holds up only its own few files; a large area gets batches up to this
/// size, since each batch costs a process start and a read of its directory.
inline constexpr std::size_t kRescanMostBatchFiles = 64;
/// How long (seconds) a file must have been left alone before a sweep may check and move it,
/// unless KELVANE_RESCAN_SETTLE says otherwise: an upload run of another node may be working on
/// a file that has just changed.
inline constexpr std::int64_t kRescanSettleSeconds = 15 * 60;

/// A --rescan command line.
struct RescanRequest {
  unsigned jobs = 0;             ///< workers; 0: one per CPU
  std::vector<SweepArea> areas;  ///< UPLOAD_DIR and DIR_FILE as given, in order
};

/// Parses the parameters after the program name, "--rescan" first: --jobs N (1 to 256) and
/// then pairs of UPLOAD_DIR DIR_FILE. Returns nullopt, with `error` set, for an unknown option,
/// a bad N, no pair, or an UPLOAD_DIR without its DIR_FILE.
std::optional<RescanRequest> ParseRescanCommand(const std::vector<std::string>& params,
                                                std::string& error);

/// Where a sweep writes: its report (stdout), complaints (stderr), and the progress line that
/// is redrawn in place (empty when stderr is no terminal: no progress is shown).
struct RescanOutput {
  CheckOutput out;
  CheckOutput err;
  std::function<void(std::string_view text)> progress;
};

/// The whole sweep, run in the start directory (the current one, which holds KELVN690.DAT):
/// resolves the areas as the board's batch passes them, refuses when another sweep of them is
/// running, starts the workers (copies of `program`, the running executable, with
/// kRescanWorkerOption) over batches of the files the DIR files list, and writes the report and
/// the log's summary line. Returns 0 when every file checked is clean, otherwise the exit code
/// of --check's worst verdict; 3 as well when the sweep was stopped, a worker failed or the
/// virus scanner gave no verdicts (its state is kept, and the same command goes on where it
/// stopped); kRescanUsageExitCode for a
/// refused command line; kRescanBusyExitCode when another sweep holds the areas; the code of
/// the start-up step that failed (KELVN690.DAT, STATUS.DAT) or 2 for a DIR file that cannot be
/// opened.
int RunRescanCommand(const RunServices& services, const std::string& program,
                     const std::vector<std::string>& params, const RescanOutput& output);

/// One worker of a sweep: checks the files of one batch of one area, moves what is not clean,
/// logs each move and appends each finished file's line to the sweep's state. A file it could
/// not verify is moved only when SCAN.EXE calls a harmless file clean right then; otherwise the
/// worker stops there, that file and the rest of the batch not done. Returns 0, 4 when it
/// stopped so, or kRescanUsageExitCode for parameters the sweep did not make, or the start-up
/// step's code.
int RunRescanWorker(const RunServices& services, const std::vector<std::string>& params,
                    const CheckOutput& err);

}  // namespace kelvane::scanner
