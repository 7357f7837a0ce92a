#pragma once
// The state of a sweep of file areas: one line per finished file, appended whole by whichever
// worker finished it, so that a sweep that was stopped goes on where it stopped and its report
// counts the whole sweep.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scanner/driver/check.h"

namespace kelvane::scanner {

/// One area of a sweep: the upload directory (DOS, trailing backslash) and its DIR file's DOS
/// path, both as the board's batch would have them resolved.
struct SweepArea {
  std::string upload_dir;
  std::string dir_file;
};

/// What became of one file the DIR file lists.
enum class SweepOutcome {
  kClean,   ///< checked, clean: it stays
  kMoved,   ///< checked, not clean: moved out of the area (SweepLine::where)
  kLeft,    ///< checked, not clean, but left where it is (SweepLine::why says why)
  kAbsent,  ///< listed, but the directory does not hold it
  kRecent,  ///< changed too recently to be touched beside live uploads; not checked
};

/// One line of the state: which file, what became of it, and why.
struct SweepLine {
  std::size_t area = 0;      ///< index of the area in the sweep's command line
  std::uint64_t record = 0;  ///< the file's record in the DIR file
  std::string name;          ///< the file's name as the record has it, blanks dropped
  SweepOutcome outcome = SweepOutcome::kAbsent;
  /// The checks' verdict; nullopt for a file that was not checked (absent, recent).
  std::optional<CheckVerdict> verdict;
  std::string where;  ///< the copy's DOS path (kMoved)
  std::string why;    ///< findings and reasons, or why a file was left
};

/// The line's text, without a line end; tabs and control characters in its texts become '?'.
std::string SweepLineText(const SweepLine& line);

/// Reads a line back; nullopt for anything that is not a whole line of SweepLineText (a line a
/// killed worker did not finish, say).
std::optional<SweepLine> ParseSweepLine(std::string_view text);

/// The base name (8 characters, no extension) of the state of a sweep of `areas`: the same for
/// the same areas in the same order, so that a sweep started again finds its state.
std::string SweepStateName(const std::vector<SweepArea>& areas);

/// A short key of a file's name, never 0, for telling whether the record that a finished line
/// names still lists the same file.
std::uint32_t SweepNameKey(std::string_view name);

/// The files of a sweep that are finished, by area and record: what a resumed sweep leaves out.
class SweepDone {
 public:
  explicit SweepDone(std::size_t areas) : keys_(areas) {}
  /// Marks the file of `line` as finished (a line of an area the sweep does not have is passed
  /// over).
  void Add(const SweepLine& line);
  /// Whether record `record` of area `area`, which lists `name`, is finished.
  bool Has(std::size_t area, std::uint64_t record, std::string_view name) const;

 private:
  // One key per record: a few bytes per file however many lines the state holds.
  std::vector<std::vector<std::uint32_t>> keys_;
};

}  // namespace kelvane::scanner
