#pragma once
// TAG's TRASHCAN.FIL: the upload's name is listed so that it cannot be uploaded again.

#include <cstdint>
#include <string>
#include <string_view>

#include "scanner/core/run_context.h"

namespace kelvane::scanner {

/// Appends the upload's base name and the configured text to TrashcanFile.
void AppendTrashCan(RunContext& run);

}  // namespace kelvane::scanner
