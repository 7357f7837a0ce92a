/*
 * Decides in which order several clamd daemons are tried, and remembers between runs which of them
 * failed lately. The setting is parsed into addresses, ReadDaemonState loads the remembered
 * failures, and DaemonOrder combines both into a list of indexes. After an attempt, RecordOutcome
 * derives the new failure list and WriteDaemonState stores it. Failures and addresses are matched
 * by the text of ClamdAddress::Where, so a change to that text makes stored failures match
 * nothing.
 */
#include "tools/clamd_pool.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

#include "tools/process.h"
#include "tools/stdio_file.h"

namespace kelvane::tools {
namespace fs = std::filesystem;

namespace {

// A value that ends up as a line of a clamd.conf, or as a field of the state file: a line
// break or control character in it would add lines of its own.
bool PlainValue(std::string_view value) {
  if (value.empty()) return false;
  // Read as unsigned, so that the bytes of UTF-8 letters in a path, negative where char is signed,
  // do not count as control characters.
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool PortNumber(std::string_view text) {
  // Five digits at most keep the value at or below 99999, so the sum below cannot overflow.
  if (text.empty() || text.size() > 5) return false;
  unsigned long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

// The reader demands this exact line, so a changed line format needs a new number here to keep old
// files from being misread.
constexpr std::string_view kStateHeader = "kelvane clamd state 1\n";
constexpr std::string_view kStateFailed = "FAILED\t";
// A state file holds a line per daemon of the list; one far bigger was not written by us.
constexpr std::size_t kMaxStateBytes = 64 * 1024;

// A failure dated in the future, as after the clock was set back, is not recent; nor is one
// exactly kPassOverTime old.
bool Recent(const DaemonFailure& failure, std::int64_t now_s) {
  return failure.failed_at_s <= now_s && now_s - failure.failed_at_s < kPassOverTime.count();
}

// FNV-1a: the same spread from every build, unlike std::hash.
std::uint64_t HashOf(const std::vector<std::string>& paths) {
  std::uint64_t hash = 14695981039346656037ull;
  const auto mix = [&hash](unsigned char byte) {
    hash ^= byte;
    hash *= 1099511628211ull;
  };
  for (const std::string& path : paths) {
    for (unsigned char c : path) mix(c);
    mix(0);  // so that "AB","C" and "A","BC" differ
  }
  return hash;
}

}  // namespace

// The host is held without brackets, so "tcp:[::1]:3310" and "tcp:::1:3310" both give the latter
// text and count as one daemon.
std::string ClamdAddress::Where() const {
  if (kind == Kind::kTcp) return "tcp:" + host + ":" + port;
  return "unix:" + socket;
}

std::optional<ClamdAddress> ParseClamdSetting(std::string_view setting) {
  // This also refuses an empty setting, which the call of front() further down relies on.
  if (!PlainValue(setting)) return std::nullopt;
  constexpr std::string_view kTcpPrefix = "tcp:";
  ClamdAddress address;
  if (setting.substr(0, kTcpPrefix.size()) == kTcpPrefix) {
    const std::string_view rest = setting.substr(kTcpPrefix.size());
    // The last colon is the one before the port, since an IPv6 host has colons of its own.
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string_view host = rest.substr(0, colon);
    // An IPv6 address is written in brackets, as in a URL: tcp:[::1]:3310.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
    }
    if (host.empty() || host.find_first_of(" \t") != std::string_view::npos) return std::nullopt;
    if (!PortNumber(rest.substr(colon + 1))) return std::nullopt;
    address.kind = ClamdAddress::Kind::kTcp;
    address.host = std::string(host);
    address.port = std::string(rest.substr(colon + 1));
    return address;
  }
  if (setting.front() != '/') return std::nullopt;
  address.socket = std::string(setting);
  return address;
}

std::optional<std::vector<ClamdAddress>> ParseClamdList(std::string_view setting) {
  std::vector<ClamdAddress> daemons;
  std::size_t at = 0;
  while (true) {
    const std::size_t comma = setting.find(',', at);
    // Without a further comma the count is huge and substr cuts it to the rest. An empty item, as
    // in "a,,b" or after a trailing comma, fails to parse and with it the whole list.
    const std::optional<ClamdAddress> address = ParseClamdSetting(setting.substr(at, comma - at));
    if (!address) return std::nullopt;
    daemons.push_back(*address);
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  return daemons;
}

// Writes the header and then one line per failure: the word, the time and the address, with tabs
// between, as ParseDaemonState expects them.
std::string DaemonStateText(const std::vector<DaemonFailure>& failures) {
  std::string text(kStateHeader);
  for (const DaemonFailure& failure : failures) {
    text += std::string(kStateFailed) + std::to_string(failure.failed_at_s) + "\t" + failure.where +
            "\n";
  }
  return text;
}

std::optional<std::vector<DaemonFailure>> ParseDaemonState(std::string_view text) {
  if (text.size() > kMaxStateBytes || text.substr(0, kStateHeader.size()) != kStateHeader) {
    return std::nullopt;
  }
  std::vector<DaemonFailure> failures;
  std::size_t at = kStateHeader.size();
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    // A line without its end is a file cut short: none of it is believed.
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (line.substr(0, kStateFailed.size()) != kStateFailed) return std::nullopt;
    const std::string_view rest = line.substr(kStateFailed.size());
    const std::size_t tab = rest.find('\t');
    // Up to 18 digits fit a signed 64-bit number, so the multiplication below cannot overflow.
    if (tab == std::string_view::npos || tab == 0 || tab > 18) return std::nullopt;
    DaemonFailure failure;
    for (char c : rest.substr(0, tab)) {
      if (c < '0' || c > '9') return std::nullopt;
      failure.failed_at_s = failure.failed_at_s * 10 + (c - '0');
    }
    const std::string_view where = rest.substr(tab + 1);
    // Refuses a further tab as well, so a line with an extra field spoils the whole file.
    if (!PlainValue(where)) return std::nullopt;
    failure.where = std::string(where);
    failures.push_back(std::move(failure));
  }
  return failures;
}

std::string DaemonStatePath() {
  return TempRoot() + "/kelvane-clamd-state";
}

// Whatever goes wrong here gives an empty list, which means no known failures: the daemons are
// then simply tried in their usual order.
std::vector<DaemonFailure> ReadDaemonState(const std::string& path) {
  // Only a regular file is opened: a FIFO put there would block the open.
  std::error_code ec;
  // symlink_status does not follow links, so a symbolic link is turned away too.
  if (fs::symlink_status(path, ec).type() != fs::file_type::regular) return {};
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) return {};
  std::string text;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    text.append(buffer, got);
    // Checked while reading, so a huge file is given up early instead of being loaded whole.
    if (text.size() > kMaxStateBytes) return {};
  }
  return ParseDaemonState(text).value_or(std::vector<DaemonFailure>{});
}

bool WriteDaemonState(const std::string& path, const std::vector<DaemonFailure>& failures) {
  std::error_code ec;
  // Nothing to remember: no file left behind in TMPDIR.
  if (failures.empty()) {
    // Removing a file that is not there sets no error, so this counts as success.
    fs::remove(path, ec);
    return !ec;
  }
  // A fresh name beside it, made exclusively ("x": never through a link someone put there).
  std::random_device random;
  const std::string fresh = path + ".new-" + std::to_string(random()) + std::to_string(random());
  const std::string text = DaemonStateText(failures);
  File file(std::fopen(fresh.c_str(), "wbx"));
  if (!file) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
  // Closing flushes the buffer, so a full disk may show up only here. release() hands the pointer
  // over, so that File does not close it a second time.
  const bool closed = std::fclose(file.release()) == 0;
  if (written && closed) {
    // On POSIX the rename replaces the old file in one step: a reader finds either the old list or
    // the new one, not half of one.
    fs::rename(fresh, path, ec);
    if (!ec) return true;
  }
  fs::remove(fresh, ec);
  return false;
}

// Returns each index once, starting at a place chosen by the paths. With three daemons and a hash
// remainder of 2 the order is 2, 0, 1; if daemon 2 failed recently it becomes 0, 1, 2. The same
// paths start at the same daemon as long as the list keeps its length.
std::vector<std::size_t> DaemonOrder(const std::vector<ClamdAddress>& daemons,
                                     const std::vector<std::string>& paths,
                                     const std::vector<DaemonFailure>& failures,
                                     std::int64_t now_s) {
  std::vector<std::size_t> order;
  if (daemons.empty()) return order;
  const std::size_t start = static_cast<std::size_t>(HashOf(paths) % daemons.size());
  for (std::size_t i = 0; i < daemons.size(); ++i) order.push_back((start + i) % daemons.size());
  const auto passed_over = [&](std::size_t index) {
    const std::string where = daemons[index].Where();
    return std::any_of(failures.begin(), failures.end(), [&](const DaemonFailure& failure) {
      return failure.where == where && Recent(failure, now_s);
    });
  };
  // Daemons that failed recently move to the back but stay in the list, so they can still be tried
  // when the others fail. The stable form keeps the rotation within both groups.
  std::stable_partition(order.begin(), order.end(),
                        [&](std::size_t index) { return !passed_over(index); });
  return order;
}

std::vector<DaemonFailure> RecordOutcome(std::vector<DaemonFailure> failures,
                                         const std::string& where, DaemonOutcome outcome,
                                         std::int64_t now_s) {
  // The daemon's earlier record goes whatever the outcome, so a success clears it and a new
  // failure does not add a duplicate. Expired records of other daemons go too, which keeps the
  // state file from growing.
  std::erase_if(failures, [&](const DaemonFailure& failure) {
    return failure.where == where || !Recent(failure, now_s);
  });
  if (outcome == DaemonOutcome::kFailed) failures.push_back({where, now_s});
  return failures;
}

}  // namespace kelvane::tools
