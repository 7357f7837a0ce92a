#pragma once
// The run context: the working settings, the run-wide state every stage reads and writes, and
// the platform services of this run. One is made per run and passed to every stage.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/scan_config.h"
#include "common/str.h"
#include "platform/dos/clock.h"
#include "platform/dos/dos.h"
#include "platform/dos/environment.h"
#include "platform/dos/exec.h"
#include "platform/dos/file_identity.h"
#include "platform/dos/files.h"
#include "platform/dos/held_directory.h"
#include "platform/pc/multitasker.h"
#include "platform/pc/screen.h"

namespace kelvane::scanner {

class SerialDriver;
struct ProgramEnd;

/// Why the host line of a COM port could not be attached (that port then has no UART).
struct PortLineFault {
  int port_number = 0;
  std::string setting;  ///< the host setting as given
  std::string reason;   ///< the host's error text
};

/// One start of a program: what EXEC is given.
struct ProgramStart {
  std::string host_path;
  std::string_view tail;
  dos::ChildOutput output;
  const dos::Environment& env;
  dos::ExecOptions options;
};

/// Starts a program and returns how it ended; empty: EXEC. A test gives its own, so that a stage
/// meets a child that ends as the test needs without any program being run.
using ProgramStarter = std::function<dos::ExecResult(const ProgramStart&)>;

/// Told of each program the runner started (its name, its command tail) and how it ended, so
/// that a driver can report the programs a check ran.
using ProgramWatcher =
    std::function<void(std::string_view program, std::string_view tail, const ProgramEnd& end)>;

/// The services a run uses; the program entry makes them from the host, tests make their own.
struct RunServices {
  dos::Dos& dos;
  pc::Screen& screen;
  dos::Clock& clock;
  dos::Environment& env;
  pc::MultitaskerChecks& multitasker;
  SerialDriver& port;
  /// The host lines that could not be attached, for the start-up's port report.
  std::span<const PortLineFault> line_faults = {};
  /// The COM numbers whose line is a serial port with a modem behind it; the modem's commands
  /// go to these only.
  std::span<const int> modem_ports = {};
  /// How programs are started (EXEC when empty).
  ProgramStarter start_program = {};
  /// Told of every program started (nothing when empty).
  ProgramWatcher program_ended = {};
};

/// The exit code of a run that ended without a verdict on its upload; the closing log lines
/// never overwrite it.
inline constexpr std::int32_t kUnverifiedExitCode = 3;

/// What a run is for: one upload the board hands over, a held upload checked once more, whose
/// verdict only decides whether it goes back, or a file another program received, checked for
/// its verdict alone. Outside kUpload nothing is quarantined, wiped or penalised.
enum class RunMode { kUpload, kRecheck, kCheck };

/// A signature the virus scanner found in the upload or in a member unpacked from it.
struct Finding {
  std::string member;     ///< the member's name inside the work directory, or "the upload itself"
  std::string signature;  ///< the scanner's name for what it found
};

/// A member the unpacking of the upload placed in the work directory.
struct PlacedMember {
  std::string stored_path;  ///< its path in the archive, as the archive holds it
  std::string placed_name;  ///< the plain DOS name it arrived under in the work directory
};

/// Everything a run knows. Member names are the system's run-wide names.
struct RunContext {
  explicit RunContext(const RunServices& run_services) : services(run_services) {
    for (std::size_t n = 0; n < ColourCode.size(); ++n) {
      ColourCode[n] = std::string{'\x03', static_cast<char>('0' + n)};
    }
  }

  /// The platform services of this run; they outlive it.
  const RunServices services;
  // The services under their short names, so that a stage writes run.dos, run.screen, ...
  dos::Dos& dos = services.dos;
  pc::Screen& screen = services.screen;
  dos::Clock& clock = services.clock;
  dos::Environment& env = services.env;
  pc::MultitaskerChecks& multitasker = services.multitasker;
  SerialDriver& port = services.port;

  RunMode Mode = RunMode::kUpload;

  /// The working settings: a copy of KELVN690.DAT's record, some fields changed at start-up.
  ScanConfig cfg;

  // The command line and the run state.
  Str<128> StartDir;
  Str<255> TransferSpeed;
  Str<255> PortText;
  std::int16_t PortNumber = 0;
  Str<255> UserNumberText;
  Str<255> UploadDir;
  Str<255> UploadName;
  Str<12> OriginalUploadName;
  /// The upload's name exactly as the board passed it, before any folding.
  Str<255> UploadNameAsPassed;
  /// Whether the upload's DOS name is its own. kShared: another entry of the directory folds to
  /// it too (UploadName is then the host spelling, which reaches the upload alone, and the
  /// listing record is the other file's as much as the upload's). kUnreachable: the name has no
  /// plain DOS form, and UploadPath() may reach another file or none: nothing is done to it.
  enum class Identity { kOwn, kShared, kUnreachable };
  Identity UploadIdentity = Identity::kOwn;
  Str<255> DirFilePath;
  bool RunOk = true;
  std::int32_t ScanExitCode = 0;
  bool Gif2JpgMode = false;
  bool UploadIsGif = false;
  bool UploadNotArchive = true;
  bool VirusFound = false;
  /// Set once the infected upload has been quarantined and its uploader told and penalised, so
  /// that a later verdict never does it a second time.
  bool VirusHandled = false;
  /// Set when a check that must finish before the upload may be called clean did not finish
  /// (its program missing, refused, crashed, killed or out of time, an unexpected status, an
  /// inner archive left unpacked, the nesting bound reached). The upload then stays where it is,
  /// nothing calls it clean, and the run ends with kUnverifiedExitCode.
  bool Unverified = false;
  /// Why the upload was not verified, each cause once, for the note beside a held upload.
  std::vector<std::string> UnverifiedCauses;
  /// Set only where SCAN.EXE returned "clean" for the upload; with Unverified still clear it is
  /// the one thing that lets the run call the upload clean.
  bool ScanFinishedClean = false;
  /// Every signature the virus scans of this run found, each (member, signature) once, for the
  /// side files of the quarantine and the hold and the run's journal line.
  std::vector<Finding> Findings;
  /// What the unpacking of the upload into the empty work directory placed there; empty for an
  /// upload that is no archive.
  std::vector<PlacedMember> UploadMembers;
  /// Set where the archive's own description replaced UploadDescription: the DIR record gets
  /// it when it is rewritten at the end.
  bool DescriptionFromArchive = false;
  /// Set where the DIR file has a record of the upload (its description is the uploader's, not
  /// the area's header of record 0).
  bool UploadListed = false;
  /// Set where the CRC test found the archive damaged.
  bool ArchiveDamaged = false;
  /// The DOS path of the copy of the upload put out of the file area (in VirusDir, BadCrcDir
  /// or the hold directory); empty while there is none.
  std::string SavedCopyPath;
  /// How many findings the note beside SavedCopyPath holds; nullopt when no note was written.
  std::optional<std::size_t> SavedNoteFindings;
  /// Set once the scan has said clean or infected (or the CRC test damaged): from then on a
  /// request to stop lets the upload's handling finish instead of calling the run unverified.
  bool VerdictGiven = false;

  /// The content index's entry of this upload, once the duplicate check has recorded it: its
  /// number, the name it was recorded under and the file's stamp then, so that the entry is
  /// brought up to date when the run renames or rewrites the file.
  struct IndexedFile {
    std::int64_t id = 0;
    std::string name;
    std::optional<dos::EntryStamp> stamp;
  };
  std::optional<IndexedFile> IndexedUpload;

  /// The work directories this run made and holds, so that no other run uses them meanwhile;
  /// only these are ever emptied or removed.
  std::vector<dos::HeldDirectory> HeldWorkDirs;

  // Status screen and date.
  std::int16_t StageRow = 2;
  Str<20> MultitaskerText;
  Str<10> DayName;
  Str<10> MonthName;
  dos::DosDate Date;

  // The uploader, from USER.LST, and the upload's description from the DIR file.
  Str<36> UserHandle = "UnKnown User";
  std::uint8_t UserSL = 0;
  std::uint8_t UserDSL = 0;
  Str<255> UserListPath;
  Str<75> UploadDescription;

  /// TAG's colour codes ^C0..^C9 for log lines (empty when switched off).
  std::array<Str<3>, 10> ColourCode;

  // The program runner's last start.
  Str<128> ExtProgram;
  Str<128> ExtParams;
  Str<128> FoundProgram;

  // The caller's terminal.
  std::array<Str<255>, 19> AnsiSeq;
  bool CarrierLostHandled = false;

  /// The log file while a stage writes to it directly (LogAppendOpen .. LogClose).
  dos::TextFile LogHandle;

  /// Colour code n as text.
  const std::string& C(int n) const { return ColourCode[static_cast<std::size_t>(n)].str(); }
  /// ANSI sequence i for the caller as text.
  const std::string& Ansi(int i) const { return AnsiSeq[static_cast<std::size_t>(i)].str(); }
  /// The upload's full DOS path.
  std::string UploadPath() const { return UploadDir.str() + UploadName.str(); }
};

}  // namespace kelvane::scanner
