/*
 * Shrinks GIFs in place and converts them to JPEG by running outside tools. Each job writes into a
 * scratch directory beside its destination, and the result is renamed over the destination only
 * after a zero exit status and a size check. A tool that cannot start, dies by a signal or times
 * out makes RunTool throw NoAnswer, so false never stands for those cases.
 */
#include "tools/gif_tools.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "tools/process.h"
#include "tools/safe_extract.h"
#include "tools/stdio_file.h"

namespace kelvane::tools {
namespace fs = std::filesystem;

namespace {

bool HasGifSignature(const std::string& path) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) return false;
  char magic[6] = {};
  if (std::fread(magic, 1, sizeof magic, file.get()) != sizeof magic) return false;
  const std::string text(magic, sizeof magic);
  return text == "GIF87a" || text == "GIF89a";
}

// A private directory beside `path`, so that the result can be renamed into place.
std::optional<std::string> ScratchBeside(const std::string& path) {
  return MakePrivateDir(fs::path(path).parent_path().string(), ".kelvane-gif-");
}

}  // namespace

bool CompressGif(const std::string& gif) {
  std::error_code ec;
  // The link itself is examined, so a symbolic link is refused; the rename below would replace the
  // link, not its target.
  if (fs::symlink_status(gif, ec).type() != fs::file_type::regular) return false;
  if (!HasGifSignature(gif)) return false;
  std::optional<std::string> scratch_dir = ScratchBeside(gif);
  if (!scratch_dir) return false;
  ScopedTree scratch(*scratch_dir);
  // Never --batch: it rewrites the file even when gifsicle fails.
  const std::string smaller = scratch.path() + "/OUT.GIF";
  ToolRun run;
  // The "--" keeps a path that begins with a dash from being read as an option.
  run.argv = {"gifsicle", "-O3", "-o", smaller, "--", gif};
  if (!RunTool(run).Ok()) return false;
  const std::uintmax_t before = fs::file_size(gif, ec);
  if (ec) return false;
  const std::uintmax_t after = fs::file_size(smaller, ec);
  if (ec || after == 0) return false;
  // An equal size keeps the original and still counts as success.
  if (after < before) {
    fs::rename(smaller, gif, ec);
    if (ec) return false;
  }
  return true;
}

bool GifToJpeg(const std::string& gif, const std::string& jpeg) {
  std::error_code ec;
  if (fs::symlink_status(gif, ec).type() != fs::file_type::regular) return false;
  // A link to a directory passes this test, and the rename then replaces the link itself.
  if (fs::is_directory(fs::symlink_status(jpeg, ec))) return false;
  std::optional<std::string> scratch_dir = ScratchBeside(jpeg);
  if (!scratch_dir) return false;
  ScopedTree scratch(*scratch_dir);
  const std::string converted = scratch.path() + "/OUT.JPG";
  ToolRun run;
  run.argv = {"cjpeg", "-outfile", converted, gif};
  if (!RunTool(run).Ok()) return false;
  // On failure file_size returns the largest value, not 0, so a missing output shows only in ec.
  if (fs::file_size(converted, ec) == 0 || ec) return false;
  fs::rename(converted, jpeg, ec);
  return !ec;
}

}  // namespace kelvane::tools
