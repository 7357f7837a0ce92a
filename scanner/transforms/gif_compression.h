#pragma once
// Shrinking GIF uploads with the configured GIF utility.

#include <cstdint>
#include <string>
#include <string_view>

#include "scanner/core/run_context.h"

namespace kelvane::scanner {

/// The GIF stage.
void CompressGif(RunContext& run);

}  // namespace kelvane::scanner
