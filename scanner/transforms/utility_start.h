#pragma once
// How the transforms start their configured utilities: only from the full path the SysOp gave.

#include <string_view>

#include "platform/dos/exec.h"
#include "scanner/core/run_context.h"

namespace kelvane::scanner {

/// Starts the configured utility at `program` with `tail`, muted, without any PATH search.
/// Refused without a start: a path that is not full (DOS error 2). Otherwise StartProgram's
/// result (which refuses a tail that does not fit).
dos::ExecResult StartConfiguredUtility(RunContext& run, std::string_view program,
                                       std::string_view tail);

}  // namespace kelvane::scanner
