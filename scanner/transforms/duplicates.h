#pragma once
// Duplicates by content (KELVANE_DUPES=hold): an upload verified clean whose bytes a file of the
// board already has, under any name in any area, is refused and held; any other is recorded in
// the content index shared by the nodes.

#include <string>

#include "scanner/core/run_context.h"

namespace kelvane::scanner {

/// With KELVANE_DUPES=hold, for an upload that is there and verified clean (RunOk, the scan
/// finished clean, nothing found): its SHA-256 is claimed in the content index. An entry whose
/// file is gone from its area is removed on the way. When another file of the board has the
/// same bytes, the upload is refused: the log says which file, the caller gets TrashcanText,
/// RunOk is cleared (nothing else is done to it), the upload goes to the hold directory with a
/// note naming that file, and its name goes to TRASHCAN.FIL (AppendTrashCan, under its own
/// switch). Otherwise the upload is recorded (IndexedUpload). An index that cannot be opened,
/// read or written is reported in the log and the error file, and the upload goes on as if
/// the setting were off. Does nothing with the setting off: no index is opened.
void HoldDuplicateUpload(RunContext& run);

/// When the upload was recorded and the run has renamed or rewritten it since (a conversion, a
/// comment, a GIF made smaller), its entry takes the name and the digest of the bytes the
/// upload now has in its area, which is what a later copy is weighed against. A failure is
/// reported in the log.
void RecordIndexedFile(RunContext& run);

/// TrashcanText as the caller is to see it: "~" (or BEL) a beep, "^" (or Ctrl-C) and a digit
/// TAG's colour of that number as an ANSI colour of AnsiSeq (nothing for a caller without ANSI).
std::string CallerTrashCanText(const RunContext& run);

}  // namespace kelvane::scanner
