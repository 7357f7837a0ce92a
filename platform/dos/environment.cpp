/*
 * Keeps an environment as an ordered list of name and value pairs and derives the DOS search path
 * from it. Lookup, replacement and removal are linear scans that compare names exactly; only Get
 * tries a second spelling. DosPath reads both of its variables through Get and walks the host path
 * from left to right, so the search order survives the conversion.
 */
#include "platform/dos/environment.h"

#include "common/ascii.h"

#include <algorithm>

namespace kelvane::dos {
namespace {

std::string UpperCased(std::string_view text) {
  return UpperAscii(text);
}

}  // namespace

std::optional<std::string> Environment::Get(std::string_view name) const {
  const auto find = [this](std::string_view wanted) -> std::optional<std::string> {
    for (const auto& [entry_name, value] : entries_) {
      if (entry_name == wanted) return value;
    }
    return std::nullopt;
  };
  if (auto exact = find(name)) return exact;
  const std::string upper = UpperCased(name);
  // A name already in upper case has just been searched for, so a second scan could find nothing
  // new.
  if (upper == name) return std::nullopt;
  return find(upper);
}

bool Environment::Set(std::string_view name, std::string_view value) {
  // The explicit length 2 keeps the NUL in the search set; a view built from the bare literal
  // would end after "=".
  if (name.empty() || name.find_first_of(std::string_view{"=\0", 2}) != std::string_view::npos ||
      value.find('\0') != std::string_view::npos) {
    return false;
  }
  auto first = std::find_if(entries_.begin(), entries_.end(),
                            [name](const auto& entry) { return entry.first == name; });
  if (first == entries_.end()) {
    entries_.emplace_back(std::string{name}, std::string{value});
    return true;
  }
  first->second = std::string{value};
  // Starting behind the first match spares the entry just updated: with A=1, B=2, A=3, setting A
  // to 9 leaves A=9, B=2.
  entries_.erase(std::remove_if(std::next(first), entries_.end(),
                                [name](const auto& entry) { return entry.first == name; }),
                 entries_.end());
  return true;
}

void Environment::Unset(std::string_view name) {
  std::erase_if(entries_, [name](const auto& entry) { return entry.first == name; });
}

std::vector<std::string> Environment::Envp() const {
  std::vector<std::string> envp;
  envp.reserve(entries_.size());
  for (const auto& [name, value] : entries_) envp.push_back(name + "=" + value);
  return envp;
}

std::string DosPath(const Environment& env, const HostToDos& to_dos) {
  if (auto dos_path = env.Get("KELVANE_PATH")) return *dos_path;
  const std::optional<std::string> host_path = env.Get("PATH");
  if (!host_path) return {};

  std::string joined;
  std::string_view rest = *host_path;
  while (true) {
    const std::size_t colon = rest.find(':');
    // Without a colon the count is npos, which takes the whole remainder, so the last entry passes
    // the same checks.
    const std::string_view entry = rest.substr(0, colon);
    // An empty or relative entry means a directory relative to wherever the program happens
    // to be; the DOS search already tries the current directory first.
    if (!entry.empty() && entry.front() == '/') {
      const std::optional<std::string> dos_dir = to_dos(entry);
      // A ";" inside one directory's name would split it into bogus entries.
      if (dos_dir && !dos_dir->empty() && dos_dir->find(';') == std::string::npos) {
        if (!joined.empty()) joined += ';';
        joined += *dos_dir;
      }
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return joined;
}

}  // namespace kelvane::dos
