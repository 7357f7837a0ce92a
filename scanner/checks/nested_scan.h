#pragma once
// Archives inside the upload, unpacked and scanned level by level.

#include <cstdint>
#include <string>
#include <string_view>

#include "scanner/core/run_context.h"

namespace kelvane::scanner {

/// The nested-archive stage.
void ScanForNestedArchives(RunContext& run);
/// Scans WorkDir after the inner archive `nested_name` was unpacked and acts on the verdict.
void ScanNestedArchive(RunContext& run, std::string_view nested_name);

}  // namespace kelvane::scanner
