#pragma once
// Repacking an archive upload in the board's preferred format.

#include <cstdint>
#include <string>
#include <string_view>

#include "scanner/core/run_context.h"

namespace kelvane::scanner {

/// The conversion stage.
void ConvertUpload(RunContext& run);

}  // namespace kelvane::scanner
