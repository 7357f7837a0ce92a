/*
 * Refuses an upload whose bytes the board already holds, and keeps the content index in step with
 * the uploads it lets in. HoldDuplicateUpload hashes the upload and claims the digest; a claim
 * that names another file goes to RefuseDuplicate, otherwise the entry's id, name and stamp are
 * kept in run.IndexedUpload. RecordIndexedFile depends on that record: without it nothing is done,
 * and with it the upload is compared to see whether the entry must be updated. Index faults are
 * logged and leave RunOk alone, so they do not refuse an upload.
 */
#include "scanner/transforms/duplicates.h"

#include <array>
#include <optional>
#include <string>

#include "scanner/core/activity_output.h"
#include "scanner/core/content_index.h"
#include "scanner/core/hold.h"
#include "scanner/core/remote_output.h"
#include "scanner/transforms/trashcan.h"

namespace kelvane::scanner {
namespace {

// TAG's ten colours as the nearest of the caller's eight ANSI colours (AnsiSeq 0..7): grey,
// cyan, yellow, magenta, white, green, red, blue, blue, cyan, the colours of TAG's own texts.
constexpr std::array<int, 10> kTagColourToAnsi = {7, 6, 3, 5, 7, 2, 1, 4, 4, 6};

void ReportIndexFault(RunContext& run, const std::string& path, const std::string& what) {
  LogLine(run, run.C(7) + "  Content index " + run.C(2) + path + run.C(7) + " " + what + run.C(3) +
                   ", no duplicate check");
}

// Sets path even on failure, because the callers name it in later fault lines. Without a usable
// location, the KELVANE_INDEX text or the file in StartDir serves only for the message; nothing is
// opened there.
std::optional<ContentIndex> OpenIndex(RunContext& run, std::string& path) {
  const std::optional<std::string> where = ContentIndexPath(run.env, run.dos, run.StartDir.view());
  path =
      where.value_or(run.env.Get("KELVANE_INDEX").value_or(run.StartDir.str() + "\\KELVANE.IDX"));
  if (!where) {
    ReportIndexFault(run, path, "is no absolute host path, or cannot be reached");
    return std::nullopt;
  }
  std::string error;
  std::optional<ContentIndex> index =
      ContentIndex::Open(path, ContentIndex::Access::kReadWrite, error);
  if (!index) ReportIndexFault(run, path, "cannot be used: " + error);
  return index;
}

// RunOk alone is not enough: an unfinished scan, an unverified result or an unreachable identity
// also keeps the upload out of the index, where it would count against later copies.
bool VerifiedClean(const RunContext& run) {
  return run.RunOk && run.ScanFinishedClean && !run.Unverified && !run.VirusFound &&
         run.Findings.empty() && run.UploadIdentity != RunContext::Identity::kUnreachable;
}

void RefuseDuplicate(RunContext& run, const std::string& duplicate_of) {
  LogLine(run, run.C(7) + "  " + run.UploadName.str() + run.C(3) + " has the same contents as " +
                   run.C(2) + duplicate_of + run.C(3) + ", it is not added");
  RemoteLine(run, CallerTrashCanText(run));
  RefreshStatus(run);
  SayLine(run, run.UploadName.str() + " is a duplicate of " + duplicate_of);
  run.RunOk = false;
  HoldDuplicate(run, duplicate_of);
  AppendTrashCan(run);
}

}  // namespace

std::string CallerTrashCanText(const RunContext& run) {
  const std::string& text = run.cfg.TrashcanText.str();
  std::string shown;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Both forms are accepted because AppendTrashCan writes the converted text back into
    // cfg.TrashcanText, after which the marks are control bytes.
    if (c == '~' || c == '\x07') {
      shown += '\x07';
    } else if (c == '^' || c == '\x03') {
      // A colour code takes its digit along; a lone code shows nothing.
      if (i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') {
        // The increment consumes the digit as well: "^6Gone" looks up index 6, emits Ansi(1) and
        // then shows "Gone".
        shown += run.Ansi(kTagColourToAnsi[static_cast<std::size_t>(text[++i] - '0')]);
      }
    } else {
      shown += c;
    }
  }
  return shown;
}

void HoldDuplicateUpload(RunContext& run) {
  if (!DuplicatesHeld(run.env) || !VerifiedClean(run)) return;
  const std::optional<std::string> area = AreaHostDir(run.dos, run.UploadDir.view());
  const std::optional<ContentHash> hash = HashFile(run.dos, run.UploadPath());
  if (!area || !hash) {
    LogLine(run, run.C(7) + "  " + run.UploadName.str() + run.C(3) +
                     " could not be read for the duplicate check");
    return;
  }
  std::string path;
  std::optional<ContentIndex> index = OpenIndex(run, path);
  if (!index) return;
  IndexEntry entry;
  entry.hash = *hash;
  entry.stored = *hash;
  entry.area = *area;
  entry.name = run.UploadName.str();
  entry.dir_file = run.DirFilePath.str();
  entry.time = NoteTime(run.clock);
  std::string error;
  const std::optional<ContentClaim> claim = index->Claim(entry, LookAtEntryContents, error);
  if (!claim) {
    ReportIndexFault(run, path, "cannot be used: " + error);
    return;
  }
  if (claim->duplicate_of) {
    RefuseDuplicate(run, EntryHostPath(*claim->duplicate_of));
    return;
  }
  run.IndexedUpload = RunContext::IndexedFile{claim->recorded_id, entry.name,
                                              dos::StampOf(run.dos, run.UploadPath())};
}

void RecordIndexedFile(RunContext& run) {
  if (!run.IndexedUpload) return;
  RunContext::IndexedFile& indexed = *run.IndexedUpload;
  const std::optional<dos::EntryStamp> now = dos::StampOf(run.dos, run.UploadPath());
  // A missing stamp must not count as unchanged: two empty optionals compare equal, so
  // indexed.stamp is tested first and the file is hashed again.
  if (indexed.name == run.UploadName.str() && indexed.stamp && now == indexed.stamp) return;
  // Unreadable now, the entry keeps the bytes uploaded: a later copy finds them no longer there
  // and is let in, which is the side to err on.
  const std::optional<ContentHash> stored = HashFile(run.dos, run.UploadPath());
  if (!stored) return;
  std::string path;
  std::optional<ContentIndex> index = OpenIndex(run, path);
  if (!index) return;
  std::string error;
  if (!index->UpdateFile(indexed.id, run.UploadName.str(), *stored, error)) {
    ReportIndexFault(run, path, "cannot be used: " + error);
    return;
  }
  // Only a successful update moves the record on, so a failed one is tried again on the next call.
  // The stamp was taken before hashing, so a change made since then can still show as a
  // difference.
  indexed.name = run.UploadName.str();
  indexed.stamp = now;
}

}  // namespace kelvane::scanner
