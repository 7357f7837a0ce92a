#include "tests/tools/stand_in_harness.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

extern char** environ;

namespace kelvane::test {
namespace fs = std::filesystem;

StandInTest::StandInTest() {
  drive_.MakeDir("UP");
}

dos::Environment StandInTest::StandInEnvironment(
    const std::vector<std::pair<std::string, std::string>>& extra_env) const {
  dos::Environment env = dos::Environment::FromProcess();
  env.Set("KELVANE_DRIVES", drive_.DrivesSpec());
  env.Set("TMPDIR", drive_.Root('D'));
  // Applied last, so that a test's own pair has the last word, even over KELVANE_DRIVES and
  // TMPDIR.
  for (const auto& [name, value] : extra_env) env.Set(name, value);
  return env;
}

namespace {

// The program name, then the tail split at blanks, uncut (the tests' host paths run long).
std::vector<std::string> ArgumentsOf(std::string_view program, std::string_view tail) {
  std::vector<std::string> args{std::string(program)};
  std::size_t at = 0;
  while (at < tail.size()) {
    std::size_t end = tail.find(' ', at);
    if (end == std::string_view::npos) end = tail.size();
    // A leading or doubled blank gives end == at and adds nothing: " -t  X" becomes "-t" and "X".
    // There is no quoting, so an argument cannot hold a blank.
    if (end > at) args.emplace_back(tail.substr(at, end - at));
    at = end + 1;
  }
  return args;
}

}  // namespace

int StandInTest::RunStandIn(std::string_view program, std::string_view tail,
                            const std::vector<std::pair<std::string, std::string>>& extra_env) {
  return RunStandIn(program, tail, StandInEnvironment(extra_env));
}

int StandInTest::SpawnStandIn(std::string_view program, std::string_view tail,
                              const dos::Environment& env) {
  std::vector<std::string> args = ArgumentsOf(program, tail);
  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must neither change nor go away before the
  // spawn; the same holds for entries and envp below.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> entries = env.Envp();
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::string program_path =
      std::string(KELVANE_BUILD_DIR) + "/dosbin/" + std::string(program);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only stdin is redirected: the child reads end of file at once, and its output still goes where
  // the test's does.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  // The error number is the return value, not errno, and pid counts only when that is 0.
  const int error =
      posix_spawn(&pid, program_path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    ADD_FAILURE() << program << " did not start";
    return -1;
  }
  return pid;
}

int StandInTest::WaitFor(int pid) {
  int status = 0;
  // A signal can interrupt the wait while the child still runs, so EINTR means waiting again.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

namespace {

constexpr int kLooks = 2000;  // of 10 ms each

// The parent pid and state letter of a process, from /proc; nullopt when it is gone.
std::optional<std::pair<int, char>> ParentAndState(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return std::nullopt;
  // The command name is in parentheses and may hold blanks: read after the last ")".
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // From "42 (my tool) S 7 ..." this leaves " S 7 ...", giving state 'S' and parent 7.
  std::istringstream rest(text.substr(close + 1));
  char state = '?';
  int parent = 0;
  rest >> state >> parent;
  return std::make_pair(parent, state);
}

}  // namespace

int FirstChildOf(int parent) {
  for (int look = 0; look < kLooks; ++look) {
    std::error_code ec;
    // The error_code forms keep a failed listing from throwing; it just ends this look, and the
    // next one starts afresh.
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      // Skips entries such as "self", on which std::stoi would throw.
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const int pid = std::stoi(name);
      const auto info = ParentAndState(pid);
      // A match shows only that the child exists: it may not have reached its exec yet. With
      // several children, the directory order decides which is returned.
      if (info && info->first == parent) return pid;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

bool GoneSoon(int pid) {
  for (int look = 0; look < kLooks; ++look) {
    const auto info = ParentAndState(pid);
    // A zombie has stopped running but keeps its /proc entry until its parent reaps it, so waiting
    // for the entry to vanish could take longer.
    if (!info || info->second == 'Z' || info->second == 'X') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

int StandInTest::RunStandIn(std::string_view program, std::string_view tail,
                            const dos::Environment& env) {
  const std::string program_path =
      std::string(KELVANE_BUILD_DIR) + "/dosbin/" + std::string(program);
  dos::ExecResult result = dos::Exec(program_path, tail, dos::ChildOutput::kInherited, env);
  if (result.dos_error != dos::kOk) {
    ADD_FAILURE() << program << " did not start: DOS error " << result.dos_error;
    // ADD_FAILURE does not leave the function, so a value is still needed; 0xFFFF >> 8 is 0xFF,
    // which a test expecting termination kind 2 will not match.
    return 0xFFFF;
  }
  return result.StatusWord();
}

int StandInTest::RunHost(std::string_view program, std::string_view tail,
                         const std::string& host_cwd) {
  // Not through EXEC: the real packers get long host paths, past DOS's 126 characters.
  std::vector<std::string> args = ArgumentsOf(program, tail);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Changes the directory in the child alone, so relative names in the tail resolve there while
  // the test process stays where it is.
  posix_spawn_file_actions_addchdir_np(&actions, host_cwd.c_str());
  pid_t pid = -1;
  // Searches this process's PATH and passes its environment on unchanged, without the settings of
  // StandInEnvironment.
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    ADD_FAILURE() << program << " did not start";
    return -1;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Exit codes end at 255, so 0x200 (512) can only mean that the tool did not exit by itself.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 0x200;
}

std::vector<std::string> StandInTest::Entries(const std::string& host_dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(host_dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  // Directory order is unspecified; sorting lets tests compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> StandInTest::AllEntries() const {
  // One level above C:'s root, so that paths start with the drive's directory, as in
  // "C/WORK/A.TXT".
  const fs::path base = fs::path(drive_.Root('C')).parent_path();
  std::vector<std::string> entries;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(fs::relative(it->path(), base, ec).string());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::string NoisyText(std::size_t size, std::uint32_t seed) {
  std::string text;
  text.reserve(size);
  // Unsigned arithmetic wraps in a defined way, so the same size and seed give the same text on
  // each run.
  std::uint32_t state = seed * 2654435761u + 1;
  while (text.size() < size) {
    state = state * 1103515245u + 12345u;
    // The low bits of such a generator repeat quickly, hence the shift. The result lies in 32 to
    // 126: seed 0 gives state 1, then 1103527590, whose upper half 16838 % 95 is 23, so the text
    // starts with '7'.
    char c = static_cast<char>(' ' + (state >> 16) % 95);
    // Indexes 63, 127 and so on become newlines, which makes lines of 63 characters.
    text.push_back(text.size() % 64 == 63 ? '\n' : c);
  }
  return text;
}

}  // namespace kelvane::test
