/*
 * Runs one of a fixed set of DOS programs by name and gives back its exit code. RunStandIn picks a
 * function from a table; most of these split their arguments with ParseTail, turn DOS paths into
 * host paths through a DosPaths of their own, and hand the host paths to the archiver, scanner,
 * GIF or ZIP comment code. Archivers differ in how a command is spelled but share Test, Extract
 * and Pack. Paths are resolved before any work starts, so a wrong name ends in a message on stderr
 * and a failure code. CommandCom is the exception, since it replaces the process with a shell.
 */
#include "tools/stand_ins.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/dos/find.h"
#include "platform/dos/path_text.h"
#include "tools/archivers.h"
#include "tools/dos_paths.h"
#include "tools/gif_tools.h"
#include "tools/process.h"
#include "tools/virus_scan.h"
#include "tools/zip_comment.h"

namespace kelvane::tools {
namespace fs = std::filesystem;

namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 1;

std::string Upper(std::string_view text) {
  return dos::path_text::UpperAscii(text);
}

int Fail(std::string_view program, std::string_view why) {
  // A string_view need not end in a NUL, so each is printed with its length as precision, which
  // printf takes as an int.
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(program.size()), program.data(),
               static_cast<int>(why.size()), why.data());
  return kFailure;
}

// Gives success without output; on failure `what` is completed to a sentence, so "test of A.ZIP"
// prints as "PKUNZIP: test of A.ZIP failed".
int Result(bool ok, std::string_view program, std::string_view what) {
  return ok ? kSuccess : Fail(program, std::string(what) + " failed");
}

// A lone "-" or "/" counts as a path. A host-style path such as "/tmp/a.zip" counts as a switch,
// so paths must come in DOS form.
bool IsSwitch(std::string_view arg) {
  return arg.size() > 1 && (arg[0] == '-' || arg[0] == '/');
}

// A command tail: an optional command word, switches ("-y", "/WA") and DOS paths, in order.
struct Tail {
  std::string command;  // upper case, without its leading "-" or "/"
  std::vector<std::string> switches;
  std::vector<std::string> paths;
};

// Tells ParseTail whether the first argument is a command word, as in "LHA E A.LZH", or already a
// switch or path, as in "PKUNZIP A.ZIP".
enum class HasCommand { kYes, kNo };

// With kYes, "a", "-a" and "/a" all give the command "A", and the first argument then appears in
// neither list. With no arguments the command stays empty, which the callers report as unknown.
Tail ParseTail(const std::vector<std::string>& args, HasCommand has_command) {
  Tail tail;
  std::size_t first = 0;
  if (has_command == HasCommand::kYes && !args.empty()) {
    std::string_view command = args[0];
    if (IsSwitch(command)) command.remove_prefix(1);
    tail.command = Upper(command);
    first = 1;
  }
  // Order is kept within each list, but not between switches and paths. Switches keep their
  // leading character and their case, so callers fold them before comparing.
  for (std::size_t i = first; i < args.size(); ++i) {
    (IsSwitch(args[i]) ? tail.switches : tail.paths).push_back(args[i]);
  }
  return tail;
}

// Turns "W\*.*" (or a single file name) into the regular files it names, in name order.
std::optional<std::vector<std::string>> ExpandFiles(const DosPaths& dos,
                                                    const std::vector<std::string>& patterns) {
  std::vector<std::string> files;
  for (const std::string& pattern : patterns) {
    // Wildcards count only in the last component; one in the directory part is not expanded.
    const std::string name = DosNameOf(pattern);
    if (name.find_first_of("*?") == std::string::npos) {
      std::optional<std::string> file = dos.Existing(pattern);
      std::error_code ec;
      // symlink_status does not follow links, so a symbolic link is refused here even when it
      // points to a regular file. One bad plain name fails the whole list.
      if (!file || fs::symlink_status(*file, ec).type() != fs::file_type::regular) {
        return std::nullopt;
      }
      files.push_back(*file);
      continue;
    }
    std::string dir_text = DosDirectoryOf(pattern);
    // A pattern without a directory, such as "*.TXT", searches the current one.
    std::optional<std::string> dir = dos.Existing(dir_text.empty() ? "." : dir_text);
    if (!dir) return std::nullopt;
    // "*.*" is every file, also one without a dot in its name.
    const bool everything = name == "*.*" || name == "*";
    std::vector<std::string> matched;
    std::error_code ec;
    for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
      // Kept apart from `ec`, so that an entry whose type cannot be read is skipped and does not
      // end the walk as a failure of the directory itself.
      std::error_code type_ec;
      if (it->symlink_status(type_ec).type() != fs::file_type::regular) continue;
      const std::string entry = it->path().filename().string();
      // A DOS search passes over hidden entries: the mark of a held work directory is not one
      // of the files to pack.
      if (entry.empty() || entry[0] == '.') continue;
      if (everything || dos::MatchesDosPattern(name, entry)) matched.push_back(it->path().string());
    }
    // An error also ends the loop, so it is checked here: a list cut short would make an archive
    // that lacks files without saying so.
    if (ec) return std::nullopt;
    // Directory order is unspecified. Sorting is per pattern, so the patterns' own order stands,
    // and a file matched by two patterns is listed twice.
    std::sort(matched.begin(), matched.end());
    files.insert(files.end(), matched.begin(), matched.end());
  }
  return files;
}

// The three operations shared by every archiver stand-in.
int Test(std::string_view program, Format format, const DosPaths& dos, const Tail& tail) {
  if (tail.paths.empty()) return Fail(program, "no archive named");
  std::optional<std::string> archive = dos.Existing(tail.paths[0]);
  if (!archive) return Fail(program, "archive not found: " + tail.paths[0]);
  return Result(TestArchive(format, *archive), program, "test of " + tail.paths[0]);
}

int Extract(std::string_view program, Format format, const DosPaths& dos, const Tail& tail) {
  if (tail.paths.empty()) return Fail(program, "no archive named");
  std::optional<std::string> archive = dos.Existing(tail.paths[0]);
  if (!archive) return Fail(program, "archive not found: " + tail.paths[0]);
  // The second path is the target directory, the current one if it is left out. Further paths are
  // ignored.
  std::optional<std::string> target =
      dos.Existing(tail.paths.size() > 1 ? WithoutTrailingSeparator(tail.paths[1]) : ".");
  std::error_code ec;
  // With an error code, is_directory gives false instead of throwing, so a target that cannot be
  // examined is refused like a missing one.
  if (!target || !fs::is_directory(*target, ec)) return Fail(program, "no target directory");
  return Result(ExtractArchive(format, *archive, *target), program,
                "extraction of " + tail.paths[0]);
}

int Pack(std::string_view program, Format format, const DosPaths& dos, const Tail& tail) {
  if (tail.paths.size() < 2) return Fail(program, "no archive or no files named");
  // Resolved with ForCreate, not Existing as in Test and Extract, because packing may make a new
  // archive.
  std::optional<std::string> archive = dos.ForCreate(tail.paths[0]);
  if (!archive) return Fail(program, "bad archive path: " + tail.paths[0]);
  std::optional<std::vector<std::string>> files =
      ExpandFiles(dos, std::vector<std::string>(tail.paths.begin() + 1, tail.paths.end()));
  // A bad name gives no list and a wildcard without matches gives an empty one; both stop here,
  // before the archiver runs.
  if (!files || files->empty()) return Fail(program, "no files to pack");
  return Result(PackArchive(format, *archive, *files), program, "packing of " + tail.paths[0]);
}

int Unknown(std::string_view program, const Tail& tail) {
  return Fail(program, "unknown command " + tail.command);
}

int Pkunzip(const std::vector<std::string>& args) {
  DosPaths dos;
  Tail tail = ParseTail(args, HasCommand::kNo);
  for (const std::string& sw : tail.switches) {
    // Matches "-t" and "-T" anywhere in the tail, but not "/T". Other switches have no effect, and
    // without this one the archive is extracted.
    if (Upper(sw) == "-T") return Test("PKUNZIP", Format::kZip, dos, tail);
  }
  return Extract("PKUNZIP", Format::kZip, dos, tail);
}

int Pkzip(const std::vector<std::string>& args) {
  DosPaths dos;
  return Pack("PKZIP", Format::kZip, dos, ParseTail(args, HasCommand::kNo));
}

int Lha(const std::vector<std::string>& args) {
  DosPaths dos;
  Tail tail = ParseTail(args, HasCommand::kYes);
  if (tail.command == "T") return Test("LHA", Format::kLzh, dos, tail);
  // Both letters lead to the same extraction; any difference between them in the handling of
  // stored paths is not carried over.
  if (tail.command == "E" || tail.command == "X") return Extract("LHA", Format::kLzh, dos, tail);
  if (tail.command == "A") return Pack("LHA", Format::kLzh, dos, tail);
  return Unknown("LHA", tail);
}

int Pkxarc(const std::vector<std::string>& args) {
  DosPaths dos;
  Tail tail = ParseTail(args, HasCommand::kNo);
  for (const std::string& sw : tail.switches) {
    if (Upper(sw) == "-T") return Test("PKXARC", Format::kArc, dos, tail);
  }
  return Extract("PKXARC", Format::kArc, dos, tail);
}

int Pak(const std::vector<std::string>& args) {
  DosPaths dos;
  Tail tail = ParseTail(args, HasCommand::kYes);
  if (tail.command == "T") return Test("PAK", Format::kPak, dos, tail);
  if (tail.command == "E" || tail.command == "X") return Extract("PAK", Format::kPak, dos, tail);
  return Unknown("PAK", tail);
}

int Zoo(const std::vector<std::string>& args) {
  DosPaths dos;
  Tail tail = ParseTail(args, HasCommand::kYes);
  if (tail.command == "T" || tail.command == "TEST") return Test("ZOO", Format::kZoo, dos, tail);
  if (tail.command == "X" || tail.command == "E" || tail.command == "EXTRACT") {
    return Extract("ZOO", Format::kZoo, dos, tail);
  }
  return Unknown("ZOO", tail);
}

int Arj(const std::vector<std::string>& args) {
  DosPaths dos;
  Tail tail = ParseTail(args, HasCommand::kYes);
  if (tail.command == "T") return Test("ARJ", Format::kArj, dos, tail);
  if (tail.command == "E" || tail.command == "X") return Extract("ARJ", Format::kArj, dos, tail);
  if (tail.command == "A") return Pack("ARJ", Format::kArj, dos, tail);
  if (tail.command == "C") {
    if (tail.paths.empty()) return Fail("ARJ", "no archive named");
    std::optional<std::string> archive = dos.Existing(tail.paths[0]);
    if (!archive) return Fail("ARJ", "archive not found: " + tail.paths[0]);
    for (const std::string& sw : tail.switches) {
      // The length test demands a name right behind the letter: "-zNOTE.TXT" gives "NOTE.TXT",
      // while a bare "-z" is passed over. The first match decides.
      if (sw.size() > 2 && (sw[1] == 'z' || sw[1] == 'Z')) {
        std::optional<std::string> comment = dos.Existing(sw.substr(2));
        if (!comment) return Fail("ARJ", "comment file not found: " + sw.substr(2));
        return Result(CommentArj(*archive, *comment), "ARJ", "comment of " + tail.paths[0]);
      }
    }
    return Fail("ARJ", "no comment file (-z) named");
  }
  return Unknown("ARJ", tail);
}

int Scan(const std::vector<std::string>& args) {
  DosPaths dos;
  Tail tail = ParseTail(args, HasCommand::kNo);
  std::vector<std::string> paths;
  for (const std::string& path : tail.paths) {
    std::optional<std::string> host = dos.Existing(path);
    // A missing path ends the run before anything is scanned, with the scanner's own code for no
    // verdict instead of kFailure, so that a caller can tell it from a scan result.
    if (!host) return static_cast<int>(NoScanVerdict("the path to scan does not exist: " + path));
    paths.push_back(*host);
  }
  return static_cast<int>(ScanForViruses(paths));
}

// The GIF utilities get their switches first and the bare file name last.
std::optional<std::string> GifArgument(const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  return args.back();
}

int Giflite(const std::vector<std::string>& args) {
  DosPaths dos;
  std::optional<std::string> name = GifArgument(args);
  if (!name) return Fail("GIFLITE", "no file named");
  std::optional<std::string> gif = dos.Existing(*name);
  if (!gif) return Fail("GIFLITE", "not found: " + *name);
  return Result(CompressGif(*gif), "GIFLITE", "compression of " + *name);
}

int Gif2Jpg(const std::vector<std::string>& args) {
  DosPaths dos;
  std::optional<std::string> name = GifArgument(args);
  if (!name) return Fail("2JPG", "no file named");
  std::optional<std::string> gif = dos.Existing(*name);
  if (!gif) return Fail("2JPG", "not found: " + *name);
  // The scanner looks for the name less its last four characters, plus ".JPG".
  std::string base = *name;
  const std::string upper = Upper(base);
  // The length test keeps size() - 4 from wrapping below zero. Only the comparison is in upper
  // case: "pic.gif" becomes "pic.JPG", and "PIC" without the extension becomes "PIC.JPG".
  if (base.size() >= 4 && upper.compare(upper.size() - 4, 4, ".GIF") == 0) {
    base.resize(base.size() - 4);
  }
  std::optional<std::string> jpeg = dos.ForCreate(base + ".JPG");
  if (!jpeg) return Fail("2JPG", "bad path: " + base + ".JPG");
  return Result(GifToJpeg(*gif, *jpeg), "2JPG", "conversion of " + *name);
}

// ZN.EXE [-zCOMMENTFILE] ARCHIVE: the comment file's bytes become the ZIP's archive comment.
int Zn(const std::vector<std::string>& args) {
  DosPaths dos;
  Tail tail = ParseTail(args, HasCommand::kNo);
  if (tail.paths.empty()) return Fail("ZN", "no archive named");
  std::optional<std::string> comment_path;
  for (const std::string& sw : tail.switches) {
    // No early exit, so the last -z switch wins, unlike in Arj.
    if (sw.size() > 2 && (sw[1] == 'z' || sw[1] == 'Z')) comment_path = sw.substr(2);
  }
  if (!comment_path) return Fail("ZN", "no comment file (-z) named");
  std::optional<std::string> comment_file = dos.Existing(*comment_path);
  if (!comment_file) return Fail("ZN", "comment file not found: " + *comment_path);
  std::optional<std::string> archive = dos.Existing(tail.paths.back());
  if (!archive) return Fail("ZN", "archive not found: " + tail.paths.back());

  std::error_code ec;
  const std::uintmax_t size = fs::file_size(*comment_file, ec);
  // The ZIP end record stores the comment's length in 16 bits, so 65535 bytes is the most it can
  // hold.
  if (ec || size > 0xFFFF) return Fail("ZN", "comment file unreadable or over 65535 bytes");
  std::string comment(size, '\0');
  std::FILE* file = std::fopen(comment_file->c_str(), "rb");
  if (file == nullptr) return Fail("ZN", "comment file unreadable");
  // The buffer was sized beforehand, so a file that has shrunk since gives a short read and is
  // refused. An empty file reads 0 of 0 bytes and passes as an empty comment.
  const bool read_all = std::fread(comment.data(), 1, comment.size(), file) == comment.size();
  std::fclose(file);
  if (!read_all) return Fail("ZN", "comment file unreadable");
  // Only an archive that tests sound gets a comment: a damaged one is not ours to touch.
  if (!TestArchive(Format::kZip, *archive)) return Fail("ZN", "archive is not a sound ZIP");
  return Result(SetZipComment(*archive, comment), "ZN", "comment of " + tail.paths.back());
}

// COMMAND.COM /C cmd runs cmd with /bin/sh; without arguments it is an interactive shell.
int CommandCom(const std::vector<std::string>& args) {
  if (args.empty()) {
    const char* shell = std::getenv("SHELL");
    // ExecReplacing comes back only when the shell could not be started, with the reason as text.
    // An unset or empty SHELL means /bin/sh.
    std::string why = ExecReplacing({shell != nullptr && *shell ? shell : "/bin/sh"});
    return Fail("COMMAND", "cannot start the shell: " + why);
  }
  if (Upper(args[0]) != "/C") return Fail("COMMAND", "only /C is understood");
  std::string command;
  // sh -c takes its script from a single argument, so the words are joined with one blank each:
  // "/C", "echo", "hi" runs "echo hi". The shell splits the text again, so earlier word boundaries
  // are not kept.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (i > 1) command += ' ';
    command += args[i];
  }
  std::string why = ExecReplacing({"/bin/sh", "-c", command});
  return Fail("COMMAND", "cannot start /bin/sh: " + why);
}

}  // namespace

int RunStandIn(std::string_view program_name, const std::vector<std::string>& args) {
  // What a stand-in killed outright left in TMPDIR goes now.
  SweepAbandonedDirs();
  std::string name = Upper(program_name);
  // Cuts at the last dot, so "pkunzip.exe" and "PKUNZIP" find the same entry. A directory in front
  // is not removed and would match nothing.
  if (std::size_t dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
  struct Entry {
    const char* name;
    int (*run)(const std::vector<std::string>&);
  };
  // Names must be upper case and without extension, because they are compared with the folded,
  // shortened name. A new program needs a function of this signature and an entry here.
  static constexpr Entry kPrograms[] = {
      {"PKUNZIP", Pkunzip}, {"PKZIP", Pkzip},  {"LHA", Lha}, {"PKXARC", Pkxarc},
      {"PAK", Pak},         {"ZOO", Zoo},      {"ARJ", Arj}, {"SCAN", Scan},
      {"GIFLITE", Giflite}, {"2JPG", Gif2Jpg}, {"ZN", Zn},   {"COMMAND", CommandCom},
  };
  for (const Entry& entry : kPrograms) {
    if (name == entry.name) return entry.run(args);
  }
  return Fail(program_name, "not a program of this tool");
}

}  // namespace kelvane::tools
