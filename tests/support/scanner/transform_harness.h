#pragma once
// What the tests of the transforms share: the checks' harness with scripted programs, a caller
// whose ANSI sequences are visible markers, the run's own log lines, and a snapshot of the
// whole drive for the attacks.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/scanner/checks_harness.h"
#include "tests/support/wait_for.h"

namespace kelvane::test {

inline constexpr std::uint8_t kRunningLabel = 0x9E;

/// A harness for one transform stage.
class TransformHarness : public ChecksHarness {
 public:
  /// A remote run for `name` whose ANSI sequence i reads "<i>", so that a caller text shows
  /// which sequence stands where.
  scanner::RunContext& RemoteUpload(const std::string& name, const std::string& contents) {
    f.AttachCaller();
    scanner::RunContext& run = Upload(name, contents, "2400", "1");
    for (std::size_t i = 0; i < run.AnsiSeq.size(); ++i) {
      run.AnsiSeq[i] = "<" + std::to_string(i) + ">";
    }
    sent_before_ = f.line.Sent().size();
    return run;
  }

  /// What the caller received since RemoteUpload, once it holds `last` (the line is drained by
  /// another thread).
  std::string CallerText(const std::string& last) {
    WaitFor([&] { return f.line.Sent().find(last, sent_before_) != std::string::npos; });
    return f.line.Sent().substr(sent_before_);
  }

  /// The log lines this stage wrote: everything after the run's header.
  std::string StageLog() const {
    const std::string log = f.Log();
    const std::string header_end = " File Description: \r\n";
    const std::size_t at = log.find(header_end);
    return at == std::string::npos ? log : log.substr(at + header_end.size());
  }

  /// The activity line (row 21, columns 4 to 78), trailing blanks cut.
  std::string Activity() const {
    std::string text = f.ScreenText(21, 4, 78);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }

  /// Every regular file below drive C: with its bytes, except the files a run writes anyway
  /// (the log, the error file, the scripts' call log).
  std::map<std::string, std::string> Tree() const {
    std::map<std::string, std::string> files;
    const std::filesystem::path root = f.drive.Root();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      const std::string relative = std::filesystem::relative(entry.path(), root).string();
      if (relative == "BBS/GFILES/SYSOP.LOG" || relative == "KELVANE/KELVANE.ERR" ||
          relative == "BIN/CALLS.LOG") {
        continue;
      }
      files[relative] = f.File(relative);
    }
    return files;
  }

 private:
  std::size_t sent_before_ = 0;
};

}  // namespace kelvane::test
