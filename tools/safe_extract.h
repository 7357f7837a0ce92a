#pragma once
// Extraction of an untrusted archive: the real tool unpacks into a private staging directory,
// and only regular files come out of it, flattened, into the target directory.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tools/process.h"

namespace kelvane::tools {

/// How a guarded extraction ended.
enum class ExtractOutcome {
  kOk,          ///< the tool succeeded and its regular files are in the target
  kToolFailed,  ///< the tool reported a failure; nothing reached the target
  kTooBig,      ///< the unpacked data grew past the limit; nothing reached the target
  kNoStaging,   ///< no private staging directory could be made
  kMoveFailed   ///< the staged tree could not be read in full, or a file could not be moved
};

/// The most an extraction of `archive_bytes` may unpack: KELVANE_EXTRACT_LIMIT (bytes, with an
/// optional K, M or G suffix) when set and readable, else 64 x the archive's size and at least
/// 256 MiB.
std::uint64_t ExtractLimit(std::uint64_t archive_bytes);

/// Builds the tool's run for a given staging directory (an absolute host path).
using StagedRun = std::function<ToolRun(const std::string& staging_dir)>;

/// How a guarded extraction ended, with the tool's own result for kToolFailed.
struct ExtractResult {
  ExtractOutcome outcome = ExtractOutcome::kToolFailed;
  ToolResult tool;
};

/// Runs the extraction into the staging directory `work_dir`/out (`work_dir` is a private
/// directory of ours), with the staging directory as the tool's current directory (arj restores
/// a stored hard link against it), watching its size against ExtractLimit(size of `archive`).
/// Every entry the tool left must be a directory or a regular file with a single link: a
/// symbolic link, a hard link, a device, a FIFO or a socket gives no verdict (NoAnswer), and
/// nothing reaches the target. Then it moves every regular file found anywhere in it into
/// `target_dir` under a plain DOS name: 8.3, upper case, letters, digits and safe punctuation
/// only, made from the member's last name component with its extension kept, and unique in
/// `target_dir` (a name already taken there, or by an earlier member, gives GAME~1.EXE, ...; a
/// name with nothing usable FILE0001, ...). Nothing in `target_dir` is ever replaced or written
/// through. A tool that gives no answer throws NoAnswer (see RunTool).
ExtractResult ExtractGuarded(const std::string& archive, const std::string& work_dir,
                             const std::string& target_dir, const StagedRun& make_run);

/// Removes a directory tree without following symbolic links, when it goes out of scope
/// (RemoveTree).
class ScopedTree {
 public:
  explicit ScopedTree(std::string path) : path_(std::move(path)) {}
  ~ScopedTree();
  ScopedTree(const ScopedTree&) = delete;
  ScopedTree& operator=(const ScopedTree&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace kelvane::tools
