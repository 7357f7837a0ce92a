#pragma once
// The three screening lists of the start directory: NoScan.Lst, KV-TRASH.DEL, KV-TRASH.CAN.

#include <cstdint>
#include <string>
#include <string_view>

#include "scanner/core/run_context.h"

namespace kelvane::scanner {

/// Ends the process with exit code 0 when UploadDir is listed in StartDir\NoScan.Lst.
void NoScanCheck(RunContext& run);
/// Wipes every file of the upload directory that matches a line of KV-TRASH.DEL.
void TrashDelScan(RunContext& run);
/// Alerts on every unpacked file of WorkDir that matches a line of KV-TRASH.CAN.
void TrashCanScan(RunContext& run);
/// Reports one KV-TRASH.CAN match on the activity line and in the log.
void TrashCanAlert(RunContext& run, std::string_view found_name);

}  // namespace kelvane::scanner
