// KELVN690: the upload scanner, started by TAG's post-upload batch file with six parameters.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/clock.h"
#include "platform/dos/dos.h"
#include "platform/dos/drive_map.h"
#include "platform/dos/environment.h"
#include "platform/dos/termination.h"
#include "platform/host/console.h"
#include "platform/host/info_option.h"
#include "platform/host/line_config.h"
#include "platform/host/program_files.h"
#include "platform/host/terminal.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/multitasker.h"
#include "platform/pc/screen.h"
#include "scanner/driver/check.h"
#include "scanner/driver/doctor.h"
#include "scanner/driver/list_held.h"
#include "scanner/driver/recheck.h"
#include "scanner/driver/rescan.h"
#include "scanner/driver/run_driver.h"
#include "scanner/remote/serial_driver.h"

namespace {

// A BBS on Linux may pass the upload directory as a host path; the scanner sees DOS paths only.
std::string DosFormOfUploadDir(const kelvane::dos::DriveMap& drives, const std::string& param) {
  if (param.empty() || param[0] != '/') return param;
  const std::optional<std::string> dos_form = drives.DosFormOf(param);
  // A host path outside the mapped drives is no error here; it goes on as typed, and the code that
  // uses the directory has to deal with it.
  if (!dos_form) return param;
  return dos_form->back() == '\\' ? *dos_form : *dos_form + "\\";
}

}  // namespace

#ifndef KELVANE_BUILD_VERSION
// Must be a string literal, also when the build defines it: main joins it to the neighbouring
// literals of the version text, which a variable or a bare word would not allow.
#define KELVANE_BUILD_VERSION "unknown"
#endif

// One string made of adjacent literals, so every line carries its own \n and each backslash is
// doubled. main repeats the first usage line in its short hint on stderr; a change to the six
// parameters has to be made in both.
constexpr char kUsage[] =
    "Usage: kelvn690 SPEED PORT USER UPLOAD-DIR FILE DIR-FILE\n"
    "       kelvn690 --recheck | --doctor | --list-held\n"
    "       kelvn690 --check [--json] [--hold DIR] FILE...\n"
    "       kelvn690 --rescan [--jobs N] UPLOAD-DIR DIR-FILE [UPLOAD-DIR DIR-FILE ...]\n"
    "       kelvn690 --help | --version\n"
    "Kelvane 6.90 upload scanner for BBSes that keep TAG's files, started once per upload by\n"
    "the board's post-upload batch (\"Kelvn690 %1 %2 %3 %4 %5 %6\"), in the directory that\n"
    "holds KELVN690.DAT (written by kvconf).\n"
    "  SPEED       the caller's connection speed; 0 for a local upload\n"
    "  PORT        the COM port (1..4) the caller is on; 0 for local mode\n"
    "  USER        the uploader's user number (his record in USER.LST)\n"
    "  UPLOAD-DIR  the upload's directory with its trailing backslash (C:\\BBS\\UP\\), or a\n"
    "              host path (/srv/bbs/c/BBS/UP/)\n"
    "  FILE        the upload's file name, a bare DOS name\n"
    "  DIR-FILE    TAG's DIR file of the area: a name in UPLOAD-DIR, or @NAME in GFILES\n"
    "  --recheck   run every upload in the hold directory through the checks again; put\n"
    "              each one that now passes back into its directory (never over another\n"
    "              file) and list it again; one line per held upload; exit 0 when none\n"
    "              stays held, 3 when one does\n"
    "  --check     run each FILE (a host path) through the checks of an upload, for any\n"
    "              program that receives files: nothing is written beside it, no board,\n"
    "              caller or transform takes part; one line per file (--json: one JSON\n"
    "              object per line with the verdict, kind, members, findings, reasons,\n"
    "              tools and their times, scanners); --hold DIR (an existing directory)\n"
    "              moves a file that is not clean there with a .KVH note beside it; exit\n"
    "              0 every file clean, 1 a virus, 2 damaged, 3 not verified, for the worst\n"
    "              file (a virus before not verified before damaged), 64 a wrong --check\n"
    "              command line\n"
    "  --rescan    sweep whole file areas through the checks with today's signatures, run\n"
    "              like the scanner (in the directory of KELVN690.DAT); each pair as the\n"
    "              batch passes UPLOAD-DIR and DIR-FILE: every file the DIR file lists goes\n"
    "              through the checks of --check in N workers (--jobs, default one per\n"
    "              CPU); an infected one goes to VirusDir, a damaged one to BadCrcDir, one\n"
    "              not verified to the hold directory, each with a .KVH note; its DIR\n"
    "              record stays; nothing else changes and nobody is penalised; a stopped\n"
    "              sweep goes on where it stopped; a report at the end, a progress line\n"
    "              on a terminal; exit 0 all clean, 1 virus, 2 damaged, 3 not verified or\n"
    "              not finished, 64 a wrong command line, 75 another sweep of the same\n"
    "              areas is running\n"
    "  --doctor    check the set-up before the first caller: the drive map, KELVN690.DAT,\n"
    "              STATUS.DAT, the stand-ins on the DOS PATH and their host tools, one scan\n"
    "              of a clean file, every directory and file the settings name, the line\n"
    "              settings; one line per check, OK or FAIL with what to do; exit 0 when\n"
    "              all pass, 1 when one fails\n"
    "Settings (environment):\n"
    "  KELVANE_DRIVES          drive letters to host directories: C=/srv/bbs/c;D=/srv/d\n"
    "  KELVANE_PATH            DOS PATH of the archivers and SCAN.EXE: D:\\DOSBIN\n"
    "  KELVANE_COM1..4         the caller's line: tty:DEV, tcp:HOST:PORT, unix:PATH, fd:N, "
    "stdio\n"
    "  KELVANE_TOOL_TIMEOUT    seconds any started program may run (600)\n"
    "  KELVANE_SCREEN_LOG      file that receives every 4000-byte screen image\n"
    "  KELVANE_REBOOT_COMMAND  what runs (/bin/sh) where the DOS program rebooted after a "
    "virus\n"
    "  KELVANE_CLAMD_SOCKET    SCAN.EXE: clamd unix sockets or tcp:HOST:PORT, comma-separated\n"
    "  KELVANE_CLAMAV_DB       SCAN.EXE: the database for clamscan\n"
    "  KELVANE_EXTRACT_LIMIT   most bytes one extraction may unpack\n"
    "  KELVANE_DIZ             empty|always: a clean archive's FILE_ID.DIZ as its description\n"
    "  KELVANE_DUPES           hold: a clean upload whose bytes a file of the board has is\n"
    "                          held and refused (the content index, filled by --rescan too)\n"
    "  KELVANE_INDEX           the content index (a host path; default KELVANE.IDX in the\n"
    "                          start directory)\n"
    "  KELVANE_HOLD_DIR        where unverified uploads are held (DOS path; default HOLD in\n"
    "                          the start directory; empty: they stay where they are)\n"
    "  KELVANE_RESCAN_SETTLE   --rescan leaves alone a file changed fewer seconds ago\n"
    "                          than this (900), as an upload run may be working on it\n"
    "Exit codes: 0 done, 2 upload or KELVN690.DAT missing, 3 upload not verified, 24 after a\n"
    "virus, DOS and I/O errors (5, 100, 101, ...); a wrong command line sets 256, which the\n"
    "shell sees as 0.\n"
    "More: man kelvn690; README.md in /usr/share/doc/kelvane (or the source tree).\n";

// Picks one mode from the command line and returns that mode's exit code. The checks go from least
// to most set-up: information options, then --check, then the emulated machine with its lines and
// screen, and on top of that the other modes. What matches no mode is treated as an upload from
// the board.
int main(int argc, char** argv) {
  // --help or --version as the only parameter answers and ends before anything starts (no
  // screen, no configuration, no port); every other command line is the board's.
  if (const std::optional<int> answered = kelvane::host::AnswerInfoOption(
          argc, argv, kUsage, "kelvn690 (Kelvane) 6.90\nbuild " KELVANE_BUILD_VERSION "\n")) {
    return *answered;
  }
  using namespace kelvane;
  // The program name is dropped, so indexes start at the first real parameter: params[0] is SPEED
  // and params[3] is UPLOAD-DIR.
  std::vector<std::string> params(argv + 1, argv + argc);
  // These three modes count only as the sole parameter. "--recheck X" is none of them and ends up
  // in RunScanner like a board's command line.
  const bool recheck = params.size() == 1 && params[0] == "--recheck";
  const bool list_held = params.size() == 1 && params[0] == "--list-held";
  const bool doctor = params.size() == 1 && params[0] == "--doctor";
  // Only the first parameter is looked at, since a sweep has further ones after it.
  const bool rescan_worker = !params.empty() && params[0] == scanner::kRescanWorkerOption;
  // True for a worker as well, so that the conditions below (no path conversion, no lines, no
  // mirrored screen) hold for both. Code that must tell them apart has to test rescan_worker
  // first.
  const bool rescan = !params.empty() && (params[0] == "--rescan" || rescan_worker);
  // The bad-command screen is the emulated screen's; a SysOp trying the program by hand also
  // gets one line on his terminal.
  if ((params.empty() || (params.size() == 1 && params[0] == "-h")) && host::IsTerminal(2)) {
    // This does not end the run: the same parameters still go on to RunScanner, which deals with
    // them on the emulated screen.
    std::fputs("Usage: kelvn690 SPEED PORT USER UPLOAD-DIR FILE DIR-FILE (kelvn690 --help)\n",
               stderr);
  }
  // A stop request (SIGTERM) ends the run at its next check with the work directory removed;
  // a hang-up (SIGHUP) is the caller's carrier lost, never the end of the run.
  dos::InstallTerminationHandlers();
  // A file another program received is checked for its verdict alone: no board, no caller's
  // line, no screen.
  if (!params.empty() && params[0] == "--check") {
    // Makes a line writer for a stream. The inner lambda holds its own copy of the stream pointer,
    // so it stays valid after the outer call has returned.
    const auto to = [](std::FILE* stream) {
      return [stream](std::string_view line) {
        // Written by length, because a string_view need not end in a zero byte.
        std::fwrite(line.data(), 1, line.size(), stream);
        // A line end is added only where one is lacking: "a" and "a\n" both print one line, and an
        // empty text prints an empty line.
        if (line.empty() || line.back() != '\n') std::fputc('\n', stream);
        std::fflush(stream);
      };
    };
    return scanner::RunCheckCommand(params, to(stdout), to(stderr));
  }

  dos::DriveMap drives = dos::DriveMap::FromEnvironment();
  // Done before the map is moved into the machine, which leaves drives unusable. A sweep is left
  // out because index 3 has no fixed meaning there: in "--rescan A B C" it is the second area's
  // directory, in "--rescan --jobs 2 A B" the first one's.
  if (params.size() >= 4 && !rescan) params[3] = DosFormOfUploadDir(drives, params[3]);
  dos::Dos machine = dos::Dos::FromHost(std::move(drives));
  dos::SystemClock clock;
  dos::Environment env = dos::Environment::FromProcess();
  pc::PlainDos multitasker;

  // The host lines are attached to this bus and the serial driver reaches them through it. It is
  // declared before both, so it is destroyed after them; the driver's destructor still needs it
  // when the port is open.
  pc::IoBus bus;
  // The doctor only reads the line settings: it opens no line and calls nobody.
  const host::HostLines lines =
      doctor || rescan ? host::HostLines{}
                       : host::AttachLinesFromEnvironment(bus, host::ProcessEnvironment);
  host::WriteLineErrorsToStderr(lines, "kelvn690");
  std::vector<scanner::PortLineFault> line_faults;
  for (const host::LineError& error : lines.errors) {
    // Copied into the scanner's own type, one entry per error, so that the run can report the
    // faults too and not just stderr.
    line_faults.push_back({error.com_number, error.setting, error.reason});
  }
  // Construction touches no register; the UART is taken over only in OpenPort, which needs the
  // lines already on the bus, as an empty socket makes it return kNoUart.
  scanner::SerialDriver port(bus, clock);

  // The recheck's own lines go to stdout; the status screen is not drawn over them.
  host::Console console(
      {lines.mirror_screen_to_stdout && !recheck && !list_held && !doctor && !rescan
           ? host::Mirroring::kOn
           : host::Mirroring::kOff});
  pc::Screen& screen = console.Screen();

  // The values are matched to the members by position, so their order here must follow the
  // declaration of RunServices. The objects are locals of main and outlive every mode called
  // below.
  const scanner::RunServices services{machine,     screen, clock,       env,
                                      multitasker, port,   line_faults, lines.modem_ports};
  if (rescan) {
    const auto line_to = [](std::FILE* stream) {
      return [stream](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), stream);
        if (line.empty() || line.back() != '\n') std::fputc('\n', stream);
        std::fflush(stream);
      };
    };
    // Has to come before the sweep command: rescan is true here too, and a worker would otherwise
    // start a whole sweep of its own. It is given stderr only, which keeps stdout for the report.
    if (rescan_worker) return scanner::RunRescanWorker(services, params, line_to(stderr));
    // The progress callback starts out empty and stays so unless stderr is a terminal.
    scanner::RescanOutput output{line_to(stdout), line_to(stderr), {}};
    // The progress line is redrawn in place, for a SysOp watching; a log gets the report only.
    if (host::IsTerminal(2)) {
      output.progress = [](std::string_view text) {
        // Carriage return, then the terminal code that erases to the end of the line, so a shorter
        // text leaves no tail of the longer one before it. No line end follows.
        std::fputs("\r\x1b[K", stderr);
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
      };
    }
    // argv[0] is used when the program's own path cannot be found; it may be a bare name or a
    // relative path, depending on how the program was started.
    return scanner::RunRescanCommand(services, host::OwnProgramPath().value_or(argv[0]), params,
                                     output);
  }
  if (list_held) {
    return scanner::ListHeldFiles(services, [](std::string_view line) {
      std::fwrite(line.data(), 1, line.size(), stdout);
      // Unlike the writers above, this one adds the line end unconditionally, so a text that
      // already ended in one would print a blank line after it. The recheck and doctor writers do
      // the same.
      std::fputc('\n', stdout);
      std::fflush(stdout);
    });
  }
  if (recheck) {
    return scanner::RecheckHeldUploads(services, [](std::string_view line) {
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fputc('\n', stdout);
      std::fflush(stdout);
    });
  }
  if (doctor) {
    return scanner::CheckSetUp(services, [](std::string_view line) {
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fputc('\n', stdout);
      std::fflush(stdout);
    });
  }
  // Everything not taken above arrives here, wrong command lines included. Returning instead of
  // exiting lets the locals be destroyed, among them the serial driver, whose destructor removes
  // its interrupt handler if the port is still open.
  return scanner::RunScanner(services, params);
}
