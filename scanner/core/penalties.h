#pragma once
// What happens to the caller who uploaded a virus: the bulletin entry and lowered levels.

#include <cstdint>
#include <string>
#include <string_view>

#include "scanner/core/run_context.h"

namespace kelvane::scanner {

/// Appends an entry about the caller to BulletinFile (unless he is exempt).
void UpdateVirusBulletin(RunContext& run);
/// Lowers the caller's SL and DSL in USER.LST to NewSL and NewDSL (unless he is exempt).
void AdjustUserLevels(RunContext& run);

}  // namespace kelvane::scanner
