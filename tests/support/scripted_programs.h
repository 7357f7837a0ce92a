#pragma once
// Scripted stand-ins for the DOS programs the checks start: /bin/sh scripts in C:\BIN that
// record how they were called and exit as told. Tests point KELVANE_PATH at C:\BIN.

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos/environment.h"
#include "tests/support/temp_drive.h"

namespace kelvane::test {

/// One recorded start: the program's DOS name, its arguments joined by blanks, its host cwd.
struct ScriptCall {
  std::string program;
  std::string args;
  std::string cwd;
};

/// Writes scripts into C:\BIN of a temporary drive and reads back what they recorded.
class ScriptedPrograms {
 public:
  explicit ScriptedPrograms(const TempDrive& drive) : drive_(drive) { drive_.MakeDir("BIN"); }

  /// The KELVANE_PATH value that finds the scripts.
  static constexpr const char* kDosPath = "C:\\BIN";
  void UsePath(dos::Environment& env) const { env.Set("KELVANE_PATH", kDosPath); }

  /// Installs C:\BIN\<name>: it records its call, runs `body` (sh; $last is the last argument,
  /// $prev the one before, host_of turns a DOS path on C: into its host path), then exits
  /// with `exit_code`.
  void Install(const std::string& name, int exit_code, const std::string& body = "") const {
    std::ostringstream script;
    script << "#!/bin/sh\n"
           << "host_of() { printf '%s' \"$1\" | /usr/bin/sed -e 's|^[Cc]:|" << drive_.Root()
           << "|' -e 's|\\\\|/|g' -e 's|/*$||'; }\n"
           << "prev=; last=; for a; do prev=$last; last=$a; done\n"
           << "printf '%s|%s|%s\\n' '" << name << "' \"$*\" \"$(pwd -P)\" >> '" << CallLogPath()
           << "'\n"
           << body << "\nexit " << exit_code << "\n";
    drive_.WriteFile("BIN/" + name, script.str());
    std::filesystem::permissions(drive_.HostPath("BIN/" + name), std::filesystem::perms::owner_all);
  }

  /// An extractor that, for an archive whose name ends in `archive_suffix`, writes each of
  /// `files` (name, contents) into its target directory (the last argument).
  static std::string WritesFiles(
      const std::vector<std::pair<std::string, std::vector<std::string>>>& by_archive) {
    std::string body = "t=$(host_of \"$last\")\ncase \"$prev\" in\n";
    for (const auto& [suffix, files] : by_archive) {
      body += "  *" + suffix + ")";
      for (const std::string& file : files) body += " printf x > \"$t/" + file + "\";";
      body += " ;;\n";
    }
    return body + "esac\n";
  }

  /// Every call recorded so far, in order.
  std::vector<ScriptCall> Calls() const {
    std::vector<ScriptCall> calls;
    std::istringstream in(drive_.ReadFile("BIN/CALLS.LOG"));
    std::string line;
    while (std::getline(in, line)) {
      ScriptCall call;
      const auto first = line.find('|');
      const auto second = line.rfind('|');
      call.program = line.substr(0, first);
      call.args = line.substr(first + 1, second - first - 1);
      call.cwd = line.substr(second + 1);
      calls.push_back(call);
    }
    return calls;
  }

  /// The calls of one program.
  std::vector<ScriptCall> CallsOf(const std::string& program) const {
    std::vector<ScriptCall> of;
    for (const ScriptCall& call : Calls()) {
      if (call.program == program) of.push_back(call);
    }
    return of;
  }

  /// The host cwd a script records for a directory below C: ("" for the root).
  std::string HostDir(const std::string& relative) const {
    return std::filesystem::canonical(drive_.HostPath(relative)).string();
  }

 private:
  std::string CallLogPath() const { return drive_.HostPath("BIN/CALLS.LOG"); }
  const TempDrive& drive_;
};

/// A script body that writes `bytes` to the DOS path given as the argument before the last.
inline std::string WritesPrevArgument(const std::string& bytes) {
  return "printf '%s' '" + bytes + "' > \"$(host_of \"$prev\")\"\n";
}

/// A script body that ends the script by SIGKILL, as a crashed program ends.
inline const char* kCrashes = "kill -9 $$\n";

}  // namespace kelvane::test
