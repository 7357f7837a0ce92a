#pragma once
// The board's comment in ZIP and ARJ uploads.

#include <cstdint>
#include <string>
#include <string_view>

#include "scanner/core/run_context.h"

namespace kelvane::scanner {

/// Adds the board's comment to a ZIP upload; true when it was added.
bool AddZipComment(RunContext& run, std::string_view dir, std::string_view name);
/// Adds the ARJ comment file to an ARJ upload; true when it was added.
bool AddArjComment(RunContext& run, std::string_view dir, std::string_view name);

}  // namespace kelvane::scanner
