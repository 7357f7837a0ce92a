/*
 * Turns the printed output of a ClamAV scan into a verdict and into words for the files it could
 * not read in full. ReadFindings cuts the output into lines and lets MeansSkipped choose the list
 * for each finding; VerdictOf then weighs both lists against the exit status. SkipReason explains
 * one skipped finding and tests the same names as MeansSkipped, so the two have to change
 * together.
 */
#include "tools/clamav_findings.h"

namespace kelvane::tools {

namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Both prefixes keep their final dot, so what follows is the bare detail, such as "MaxFileSize".
constexpr std::string_view kEncrypted = "Heuristics.Encrypted.";
constexpr std::string_view kLimit = "Heuristics.Limits.Exceeded.";

}  // namespace

bool MeansSkipped(std::string_view name) {
  if (StartsWith(name, kEncrypted) || StartsWith(name, kLimit)) return true;
  // ClamAV gives up on xz data whose dictionary is past its memory bound, and stops reading a
  // ZIP or a disk image whose parts overlap.
  static constexpr std::string_view kOthers[] = {
      "Heuristics.XZ.DicSizeLimit",          "Heuristics.Zip.OverlappingFiles",
      "Heuristics.APMPartitionIntersection", "Heuristics.GPTPartitionIntersection",
      "Heuristics.MBRPartitionnIntersect",
  };
  for (std::string_view other : kOthers) {
    if (name == other) return true;
  }
  return false;
}

Findings ReadFindings(std::string_view output) {
  constexpr std::string_view kFound = " FOUND";
  Findings findings;
  std::size_t at = 0;
  while (at < output.size()) {
    std::size_t end = output.find('\n', at);
    // A last line without a line break still counts; `at` then lands past the end and the loop
    // stops.
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The length test comes first because the subtraction would wrap around on a shorter line.
    if (line.size() < kFound.size() || line.substr(line.size() - kFound.size()) != kFound) {
      continue;
    }
    line.remove_suffix(kFound.size());
    // Signature names hold no ": ", paths may: the last one ends the path.
    const std::size_t colon = line.rfind(": ");
    // "a:  FOUND" is cut to "a: ", where colon + 2 equals the size: there is no name, so it is
    // counted as unreadable.
    if (colon == std::string_view::npos || colon == 0 || colon + 2 >= line.size()) {
      ++findings.unreadable;
      continue;
    }
    Finding finding{std::string(line.substr(0, colon)), std::string(line.substr(colon + 2))};
    (MeansSkipped(finding.name) ? findings.skipped : findings.signatures)
        .push_back(std::move(finding));
  }
  return findings;
}

Verdict VerdictOf(int exit_code, const Findings& findings) {
  if (!findings.signatures.empty()) return Verdict::kInfected;
  // Tested before the exit status, so a status of 0 cannot turn a partly read file into a clean
  // one.
  if (!findings.skipped.empty() || findings.unreadable > 0) return Verdict::kFailed;
  return exit_code == 0 ? Verdict::kClean : Verdict::kFailed;
}

std::string SkipReason(const Finding& finding) {
  const std::string& name = finding.name;
  const std::string& path = finding.path;
  if (StartsWith(name, kEncrypted)) {
    return "the content is encrypted (" + name + " in " + path + ")";
  }
  if (StartsWith(name, kLimit)) {
    const std::string_view limit = std::string_view(name).substr(kLimit.size());
    struct Words {
      std::string_view limit;
      std::string_view words;
    };
    static constexpr Words kWords[] = {
        {"MaxFileSize", "file-size limit"},          {"MaxScanSize", "scan-size limit"},
        {"MaxRecursion", "archive-recursion limit"}, {"MaxFiles", "limit of files per archive"},
        {"MaxScanTime", "scan-time limit"},
    };
    for (const Words& words : kWords) {
      if (limit == words.limit) {
        return "ClamAV's " + std::string(words.words) + " was reached in " + path;
      }
    }
    // A limit missing from the table is still reported, under ClamAV's own word for it.
    return "ClamAV's limit " + std::string(limit) + " was reached in " + path;
  }
  if (name == "Heuristics.XZ.DicSizeLimit") {
    return "ClamAV could not unpack xz data whose dictionary is too large in " + path;
  }
  // Reached by the overlap names of MeansSkipped; a new kind of name added there needs its own
  // branch above, or it gets these words.
  return "parts of the file overlap, so it reads differently to different tools (" + name + " in " +
         path + ")";
}

}  // namespace kelvane::tools
