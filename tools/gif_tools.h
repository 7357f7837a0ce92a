#pragma once
// The GIF utilities: lossless recompression with gifsicle, conversion to JPEG with cjpeg.

#include <string>

namespace kelvane::tools {

/// Recompresses the GIF at `gif` with gifsicle -O3 into a temporary file and puts the result in
/// its place only when gifsicle succeeded and the result is smaller. True when gifsicle ran
/// successfully (the file is then smaller or unchanged); false for a file that is not a GIF or
/// that gifsicle could not read, which is left untouched.
bool CompressGif(const std::string& gif);

/// Converts the GIF at `gif` to a JPEG file at `jpeg` (written under a temporary name and moved
/// there only when cjpeg succeeded). False when the conversion failed: no JPEG is left behind
/// by it.
bool GifToJpeg(const std::string& gif, const std::string& jpeg);

}  // namespace kelvane::tools
