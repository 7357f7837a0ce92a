/*
 * Turns the result for one file of a sweep into a tab-separated line and back, names the state
 * after its areas, and remembers which records are finished. SweepLineText and ParseSweepLine
 * share the word tables, the separator and the end mark, so a change to the format has to suit
 * both. A parsed line can be given to SweepDone::Add, and Has then compares names through the same
 * SweepNameKey.
 */
#include "scanner/driver/rescan_state.h"

#include <array>
#include <charconv>
#include <string>
#include <vector>

#include "common/ascii.h"

namespace kelvane::scanner {
namespace {

constexpr char kSeparator = '\t';

struct OutcomeWord {
  SweepOutcome outcome;
  std::string_view word;
};
// These words are the stored format: after a rename, ParseSweepLine rejects the lines already
// written with the old word.
constexpr std::array<OutcomeWord, 5> kOutcomeWords = {{{SweepOutcome::kClean, "clean"},
                                                       {SweepOutcome::kMoved, "moved"},
                                                       {SweepOutcome::kLeft, "left"},
                                                       {SweepOutcome::kAbsent, "absent"},
                                                       {SweepOutcome::kRecent, "recent"}}};

struct VerdictWord {
  CheckVerdict verdict;
  std::string_view word;
};
constexpr std::array<VerdictWord, 4> kVerdictWords = {{{CheckVerdict::kClean, "clean"},
                                                       {CheckVerdict::kVirus, "virus"},
                                                       {CheckVerdict::kDamaged, "damaged"},
                                                       {CheckVerdict::kUnverified, "unverified"}}};
constexpr std::string_view kNoVerdict = "-";
// Ends every line, so that a line a killed worker left half written is never taken as whole.
constexpr std::string_view kEndMark = "end";

// Keeps empty fields, so "a", two tabs and "b" give three fields. The views point into `text`,
// which must outlive them.
std::vector<std::string_view> Split(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t tab = text.find(kSeparator, start);
    fields.push_back(text.substr(start, tab == std::string_view::npos ? tab : tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

template <typename Number>
std::optional<Number> NumberOf(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit, so the end is compared as well:
  // "12x" is refused, not read as 12.
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::uint32_t Fnv1a(std::string_view text, std::uint32_t hash = 2166136261u) {
  for (const char c : text) {
    // Without the cast, a byte above 0x7F would be sign-extended where char is signed, and the key
    // would differ between platforms.
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

}  // namespace

std::string SweepLineText(const SweepLine& line) {
  std::string outcome;
  for (const OutcomeWord& word : kOutcomeWords) {
    if (word.outcome == line.outcome) outcome = word.word;
  }
  std::string verdict(kNoVerdict);
  for (const VerdictWord& word : kVerdictWords) {
    if (line.verdict && word.verdict == *line.verdict) verdict = word.word;
  }
  const std::string tab(1, kSeparator);
  return std::to_string(line.area) + tab + std::to_string(line.record) + tab +
         ControlsShownAsQuestionMarks(line.name) + tab + outcome + tab + verdict + tab +
         ControlsShownAsQuestionMarks(line.where) + tab + ControlsShownAsQuestionMarks(line.why) +
         tab + std::string(kEndMark);
}

std::optional<SweepLine> ParseSweepLine(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  const std::vector<std::string_view> fields = Split(text);
  // Seven values and the end mark; empty `where` and `why` still count as fields.
  if (fields.size() != 8 || fields[7] != kEndMark) return std::nullopt;
  SweepLine line;
  const std::optional<std::size_t> area = NumberOf<std::size_t>(fields[0]);
  const std::optional<std::uint64_t> record = NumberOf<std::uint64_t>(fields[1]);
  if (!area || !record || fields[2].empty()) return std::nullopt;
  line.area = *area;
  line.record = *record;
  line.name = fields[2];
  bool known = false;
  for (const OutcomeWord& word : kOutcomeWords) {
    if (word.word == fields[3]) {
      line.outcome = word.outcome;
      known = true;
    }
  }
  if (!known) return std::nullopt;
  if (fields[4] != kNoVerdict) {
    for (const VerdictWord& word : kVerdictWords) {
      if (word.word == fields[4]) line.verdict = word.verdict;
    }
    // An unknown verdict word rejects the line, as nullopt would pass for a file that was not
    // checked.
    if (!line.verdict) return std::nullopt;
  }
  line.where = fields[5];
  line.why = fields[6];
  return line;
}

std::string SweepStateName(const std::vector<SweepArea>& areas) {
  std::uint32_t hash = 2166136261u;
  for (const SweepArea& area : areas) {
    // The line ends keep the boundary between the two paths in the hash: "AB" with "C" differs
    // from "A" with "BC".
    hash = Fnv1a(area.upload_dir + '\n' + area.dir_file + '\n', hash);
  }
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string name = "KS";
  // Six digits from the low 24 bits fill the name up to eight characters: 0x12ABCDEF gives
  // "KSABCDEF".
  for (int shift = 20; shift >= 0; shift -= 4) name += kDigits[(hash >> shift) & 0xF];
  return name;
}

std::uint32_t SweepNameKey(std::string_view name) {
  const std::uint32_t key = Fnv1a(name);
  // 0 is kept for records without a finished line, which is what resize in SweepDone::Add fills
  // gaps with.
  return key == 0 ? 1 : key;
}

void SweepDone::Add(const SweepLine& line) {
  if (line.area >= keys_.size()) return;
  std::vector<std::uint32_t>& records = keys_[line.area];
  // A DIR file far longer than any board's would only cost a resumed sweep its memory.
  constexpr std::uint64_t kMostRecords = 1u << 24;
  // Such a record is not remembered, so Has reports it as unfinished.
  if (line.record >= kMostRecords) return;
  // Lines may come in any order: record 5 first makes six entries, 0 to 4 empty until their own
  // lines arrive.
  if (records.size() <= line.record) records.resize(static_cast<std::size_t>(line.record) + 1, 0);
  records[static_cast<std::size_t>(line.record)] = SweepNameKey(line.name);
}

bool SweepDone::Has(std::size_t area, std::uint64_t record, std::string_view name) const {
  if (area >= keys_.size() || record >= keys_[area].size()) return false;
  return keys_[area][static_cast<std::size_t>(record)] == SweepNameKey(name);
}

}  // namespace kelvane::scanner
