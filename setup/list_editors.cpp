#include "setup/list_editors.h"

#include <string>
#include <string_view>
#include <vector>

#include "common/pascal.h"
#include "common/text_lines.h"
#include "platform/dos/files.h"
#include "setup/line_editor.h"

namespace kelvane::setup {
namespace {

constexpr std::size_t kEntryMax = 34;

// What differs between the two lists.
struct ListKind {
  std::string_view file_name;
  std::string_view making_new;
  std::vector<std::string> first_lines;  ///< written into a new file without asking
  std::vector<std::string> new_intro;    ///< shown while the file is new
  bool backslash_hint;
};

// The lists are shared with the scanner and the SysOp: only a missing file is made, and
// nothing already in one is ever cut off. A failure is shown until the SysOp has read it.
void ReportListFailure(Setup& setup, std::string_view what, const std::string& path,
                       dos::IoResult error) {
  setup.screen.Write("\r\n");
  setup.screen.Write(std::string(what) + " " + path + " - DOS error " + DecimalText(error) +
                     "\r\n");
  setup.screen.Write("<Return> to continue");
  setup.input.ReadLine(255);
}

// The part of a text file that Append adds after: an end-of-file mark in the last 128 bytes
// ends it there.
std::string_view TextBeforeEndOfFile(std::string_view bytes) {
  const std::size_t tail = bytes.size() > 128 ? bytes.size() - 128 : 0;
  const std::size_t mark = bytes.find('\x1a', tail);
  return mark == std::string_view::npos ? bytes : bytes.substr(0, mark);
}

// A list open for adding at its end.
struct OpenedList {
  int lines = 0;  ///< the lines it held
  /// Its last line has no line end, which the first new entry must not run on from.
  bool needs_line_end = false;
};

// Opens the list for adding at its end; nullopt (reported) when it can be neither appended to
// nor made.
std::optional<OpenedList> OpenList(Setup& setup, const ListKind& kind, const std::string& path,
                                   dos::TextFile& file, bool& existed) {
  dos::IoResult error = dos::kOk;
  const std::optional<std::string> bytes = dos::ReadWholeFile(setup.dos, path, &error);
  if (bytes) {
    existed = true;
    const std::string_view kept = TextBeforeEndOfFile(*bytes);
    // Every reader stops at the first end-of-file mark; lines added behind an earlier one
    // would be in the file and yet never read.
    if (kept.find('\x1a') != std::string_view::npos) {
      setup.screen.Write("\r\n");
      setup.screen.Write(path + " ends at an end-of-file mark (1Ah) before its last line;" +
                         " nothing was added.\r\n");
      setup.screen.Write("<Return> to continue");
      setup.input.ReadLine(255);
      return std::nullopt;
    }
    const dos::IoResult appended = file.Append(setup.dos, path);
    if (appended != dos::kOk) {
      ReportListFailure(setup, "Could not add to", path, appended);
      return std::nullopt;
    }
    return OpenedList{
        .lines = static_cast<int>(SplitDosLines(*bytes).size()),
        .needs_line_end = !kept.empty() && kept.back() != '\n' && kept.back() != '\r'};
  }
  // Only a file that is not there is made anew: one that is there but cannot be read (or is
  // a directory) is the SysOp's to look at, never to be replaced by an empty one.
  std::uint8_t attributes = 0;
  if (setup.dos.GetAttributes(path, attributes) == dos::kOk) {
    ReportListFailure(setup, "Could not read", path, error);
    return std::nullopt;
  }
  existed = false;
  const dos::IoResult created = file.Rewrite(setup.dos, path);
  if (created != dos::kOk) {
    ReportListFailure(setup, "Could not create", path, created);
    return std::nullopt;
  }
  setup.screen.Write(std::string(kind.making_new) + "\r\n");
  for (const std::string& line : kind.first_lines) file.WriteLine(line);
  return OpenedList{};
}

void EditList(Setup& setup, const ListKind& kind) {
  pc::Screen& screen = setup.screen;
  const std::string path = StartDirFile(setup, kind.file_name);
  dos::TextFile file;
  bool existed = false;
  std::optional<OpenedList> opened = OpenList(setup, kind, path, file, existed);
  if (!opened) return;
  int counter = 1 + opened->lines;
  for (;;) {
    QuestionHeader(setup);
    if (existed) {
      const int count = counter - 1;
      screen.Write(std::string(kind.file_name) + " already exist with " + DecimalText(count) +
                   (count == 1 ? " directory in it but you can now add to it."
                               : " directories in it but you can now add to it.") +
                   "\r\n");
    } else {
      for (const std::string& line : kind.new_intro) screen.Write(line + "\r\n");
    }
    if (kind.backslash_hint) {
      screen.Write("Please end each entry with a trailing backslash ('\\').\r\n");
    }
    screen.Write("Just hit \"<ENTER>\" on a Blank line when you are done.\r\n");
    screen.Write("Directory #" + DecimalText(counter) + " = ");
    const std::string answer = setup.input.ReadLine(kEntryMax);
    if (answer.empty()) break;
    if (opened->needs_line_end) file.Write("\r\n");
    opened->needs_line_end = false;
    file.WriteLine((StripTrailingBackslashes(answer) + "\\").substr(0, kEntryMax));
    ++counter;
  }
  const dos::IoResult closed = file.Close();
  if (closed != dos::kOk) ReportListFailure(setup, "Could not write", path, closed);
}

}  // namespace

void EditNoScanList(Setup& setup) {
  if (!setup.cfg.UseNoScan) return;
  const ScanConfig& cfg = setup.cfg;
  EditList(
      setup,
      {.file_name = "NoScan.Lst",
       .making_new = "Making a NEW NoScan.Lst File...",
       .first_lines = {"C:\\", cfg.BbsPath.str() + "\\", cfg.GfilesDir.str(), cfg.AltfileDir.str()},
       .new_intro = {"Because you have chosen to utilize the NOSCAN feature you will now",
                     "need to enter the \"Upload Directories\" that Kelvane should NOT "
                     "process"},
       .backslash_hint = true});
}

void EditCommentDirList(Setup& setup) {
  if (!setup.cfg.ZipComments && !setup.cfg.ArjComments) return;
  EditList(setup,
           {.file_name = "ComntDir.Lst",
            .making_new = "Making a NEW \"COMNTDIR.LST\" File...",
            .first_lines = {},
            .new_intro = {"Because you have chosen to add ZIP or ARJ comments to files uploaded",
                          "to \"" + setup.cfg.BoardName.str() +
                              "\", Kelvane will now need to know what directories",
                          "will allow Comments. If there are some directories that should be",
                          "excluded please don't list them here, otherwise list them now."},
            .backslash_hint = false});
}

}  // namespace kelvane::setup
