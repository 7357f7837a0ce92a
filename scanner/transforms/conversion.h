#pragma once
// Repacking an archive upload in the board's preferred format.

#include <string>
#include <string_view>
#include <vector>

#include "scanner/core/run_context.h"

namespace kelvane::scanner {

/// The conversion stage: repacks an archive upload with the archiver of ConvertFormat (ZIP,
/// LZH or ARJ) under its base name and the format's extension, unless it is in that format
/// already, its directory is in StartDir\NOCNVRT.LST, its name matches StartDir\NOCNVRT.FIL,
/// or a file of the new name is in UploadDir already (each of these leaves RunOk as it is).
/// On success UploadName names the new archive and the old file is wiped, only after the new
/// one is in place. On failure (unpacking, packing, or no new archive) nothing of it is left
/// in UploadDir, the upload keeps its name, and RunOk is cleared.
void ConvertUpload(RunContext& run);

/// Whether `upload_name` is exempted by the lines of NOCNVRT.FIL (upper-cased here): a line
/// equal to the name's base (`base`), or, from the first line beginning with "^" on, any line
/// (its "^" dropped) found anywhere in the name. Lines beginning with ";" and empty patterns
/// never match.
bool ListedInNoConvertFiles(const std::vector<std::string>& lines, std::string_view base,
                            std::string_view upload_name);

}  // namespace kelvane::scanner
