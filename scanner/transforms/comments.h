#pragma once
// The board's comment in ZIP and ARJ uploads of the directories listed in ComntDir.Lst.

#include <string>
#include <string_view>
#include <vector>

#include "scanner/core/run_context.h"

namespace kelvane::scanner {

/// For a ZIP upload (`dir` + `name`) in a directory listed in StartDir\ComntDir.Lst, with ZIP
/// comments on: starts the configured ZIP comment program from its full path (no PATH search)
/// with its switches, a blank and the archive's path, the local screen saved and put back
/// around it. True when it ran and returned status 0; a failed start is a " [ZIPcomment/DE] "
/// and a non-zero status a " [ZIPcomment/KP] " error-file entry. RunOk is never changed.
bool AddZipComment(RunContext& run, std::string_view dir, std::string_view name);

/// For an ARJ upload in a listed directory, with ARJ comments on: runs ARJ.EXE "c" with the
/// comment file (with UploadDir in front of it unless it starts with a drive) through
/// RunProgram. True when the result is 0 and RunOk still holds.
bool AddArjComment(RunContext& run, std::string_view dir, std::string_view name);

/// True when a line of `lines`, upper-cased, equals `upload_dir`.
bool ListsDirectory(const std::vector<std::string>& lines, std::string_view upload_dir);

}  // namespace kelvane::scanner
