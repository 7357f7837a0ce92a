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

namespace {

void PutLe16(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void PutLe32(std::string& out, std::uint32_t value) {
  PutLe16(out, value & 0xFFFF);
  PutLe16(out, value >> 16);
}

std::uint32_t Crc32(std::string_view data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

}  // namespace

StandInTest::StandInTest() {
  drive_.MakeDir("UP");
}

dos::Environment StandInTest::StandInEnvironment(
    const std::vector<std::pair<std::string, std::string>>& extra_env) const {
  dos::Environment env = dos::Environment::FromProcess();
  env.Set("KELVANE_DRIVES", drive_.DrivesSpec());
  env.Set("TMPDIR", drive_.Root('D'));
  for (const auto& [name, value] : extra_env) env.Set(name, value);
  return env;
}

int StandInTest::RunStandIn(std::string_view program, std::string_view tail,
                            const std::vector<std::pair<std::string, std::string>>& extra_env) {
  return RunStandIn(program, tail, StandInEnvironment(extra_env));
}

int StandInTest::SpawnStandIn(std::string_view program, std::string_view tail,
                              const dos::Environment& env) {
  std::vector<std::string> args{std::string(program)};
  std::size_t at = 0;
  while (at < tail.size()) {
    std::size_t end = tail.find(' ', at);
    if (end == std::string_view::npos) end = tail.size();
    if (end > at) args.emplace_back(tail.substr(at, end - at));
    at = end + 1;
  }
  std::vector<char*> argv;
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
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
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
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const int pid = std::stoi(name);
      const auto info = ParentAndState(pid);
      if (info && info->first == parent) return pid;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

bool GoneSoon(int pid) {
  for (int look = 0; look < kLooks; ++look) {
    const auto info = ParentAndState(pid);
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
    return 0xFFFF;
  }
  return result.StatusWord();
}

int StandInTest::RunHost(std::string_view program, std::string_view tail,
                         const std::string& host_cwd) {
  // Not through EXEC: the real packers get long host paths, past DOS's 126 characters.
  std::vector<std::string> args{std::string(program)};
  std::size_t at = 0;
  while (at < tail.size()) {
    std::size_t end = tail.find(' ', at);
    if (end == std::string_view::npos) end = tail.size();
    if (end > at) args.emplace_back(tail.substr(at, end - at));
    at = end + 1;
  }
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, host_cwd.c_str());
  pid_t pid = -1;
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    ADD_FAILURE() << program << " did not start";
    return -1;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 0x200;
}

std::vector<std::string> StandInTest::Entries(const std::string& host_dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(host_dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> StandInTest::AllEntries() const {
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
  std::uint32_t state = seed * 2654435761u + 1;
  while (text.size() < size) {
    state = state * 1103515245u + 12345u;
    char c = static_cast<char>(' ' + (state >> 16) % 95);
    text.push_back(text.size() % 64 == 63 ? '\n' : c);
  }
  return text;
}

std::string MakeStoredZip(const std::vector<ZipMember>& members) {
  std::string archive;
  std::string directory;
  for (const ZipMember& member : members) {
    const std::uint32_t offset = static_cast<std::uint32_t>(archive.size());
    const std::uint32_t crc = Crc32(member.data);
    const auto size = static_cast<std::uint32_t>(member.data.size());
    auto common = [&](std::string& out) {
      PutLe16(out, 10);    // version needed
      PutLe16(out, 0);     // flags
      PutLe16(out, 0);     // stored
      PutLe16(out, 0);     // time
      PutLe16(out, 0x21);  // date 1980-01-01
      PutLe32(out, crc);
      PutLe32(out, size);
      PutLe32(out, size);
      PutLe16(out, static_cast<std::uint32_t>(member.name.size()));
      PutLe16(out, 0);  // extra length
    };
    archive += "PK\x03\x04";
    common(archive);
    archive += member.name;
    archive += member.data;

    directory += "PK\x01\x02";
    PutLe16(directory, 0x0314);  // made by Unix, 2.0
    common(directory);
    PutLe16(directory, 0);  // comment length
    PutLe16(directory, 0);  // disk
    PutLe16(directory, 0);  // internal attributes
    const std::uint32_t mode = member.symlink ? 0120777u : 0100644u;
    PutLe32(directory, mode << 16);
    PutLe32(directory, offset);
    directory += member.name;
  }
  const auto directory_offset = static_cast<std::uint32_t>(archive.size());
  archive += directory;
  archive += "PK\x05\x06";
  PutLe16(archive, 0);
  PutLe16(archive, 0);
  PutLe16(archive, static_cast<std::uint32_t>(members.size()));
  PutLe16(archive, static_cast<std::uint32_t>(members.size()));
  PutLe32(archive, static_cast<std::uint32_t>(directory.size()));
  PutLe32(archive, directory_offset);
  PutLe16(archive, 0);
  return archive;
}

std::string MakeBloatedGif(int width, int height) {
  std::string gif = "GIF89a";
  PutLe16(gif, static_cast<std::uint32_t>(width));
  PutLe16(gif, static_cast<std::uint32_t>(height));
  gif += std::string("\x80\x00\x00", 3);  // global table of 2 colours
  gif += std::string("\x00\x00\x00\xFF\xFF\xFF", 6);
  gif += ',';
  PutLe16(gif, 0);
  PutLe16(gif, 0);
  PutLe16(gif, static_cast<std::uint32_t>(width));
  PutLe16(gif, static_cast<std::uint32_t>(height));
  gif.push_back('\0');
  gif.push_back('\x02');  // LZW minimum code size
  // 3-bit codes: clear (4) then the pixel, for every pixel; then end (5).
  std::string data;
  std::uint32_t bits = 0;
  int count = 0;
  auto emit = [&](std::uint32_t code) {
    bits |= code << count;
    count += 3;
    while (count >= 8) {
      data.push_back(static_cast<char>(bits & 0xFF));
      bits >>= 8;
      count -= 8;
    }
  };
  for (int i = 0; i < width * height; ++i) {
    emit(4);
    emit(static_cast<std::uint32_t>((i / 3 + i / width) % 2));
  }
  emit(5);
  if (count > 0) data.push_back(static_cast<char>(bits & 0xFF));
  for (std::size_t at = 0; at < data.size(); at += 255) {
    const std::string block = data.substr(at, 255);
    gif.push_back(static_cast<char>(block.size()));
    gif += block;
  }
  gif.push_back('\0');
  gif.push_back(';');
  return gif;
}

}  // namespace kelvane::test
