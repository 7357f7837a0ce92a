/*
 * Keeps one optional host root per drive letter and translates between letters and absolute host
 * paths. Parse feeds each entry through Map, which stores the root folded, so lookups just read a
 * slot. DosFormOf goes the other way and compares whole components, so a root /srv/c does not
 * claim /srv/cd.
 */
#include "platform/dos/drive_map.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "platform/dos/path_text.h"

namespace kelvane::dos {

namespace {

std::optional<int> DriveIndex(char drive) {
  const char upper = path_text::UpperAscii(drive);
  if (upper < 'A' || upper > 'Z') return std::nullopt;
  return upper - 'A';
}

// "/a/./b//c/../" -> "/a/b"; only absolute paths are accepted.
std::optional<std::vector<std::string>> HostComponents(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::vector<std::string> components;
  path_text::FoldComponents(path, "/", components);
  return components;
}

}  // namespace

std::optional<DriveMap> DriveMap::Parse(std::string_view spec) {
  DriveMap map;
  bool any = false;
  std::size_t start = 0;
  // At the last entry end is spec.size(), so start becomes size + 1 and the loop stops; "C=/a" has
  // size 4 and ends with start at 5.
  while (start <= spec.size()) {
    std::size_t end = spec.find(';', start);
    if (end == std::string_view::npos) end = spec.size();
    const std::string_view entry = spec.substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;
    if (entry.size() < 3 || entry[1] != '=') return std::nullopt;
    const auto index = DriveIndex(entry[0]);
    // A repeated letter must be caught here, because Map would replace the earlier root.
    if (!index || map.roots_[*index]) return std::nullopt;
    if (!map.Map(entry[0], entry.substr(2))) return std::nullopt;
    any = true;
  }
  if (!any) return std::nullopt;
  return map;
}

bool DriveMap::Map(char drive, std::string_view host_root) {
  const auto index = DriveIndex(drive);
  const auto components = HostComponents(host_root);
  if (!index || !components) return false;
  // The root "/" has no components, so the join is empty and "/" is stored.
  roots_[*index] = "/" + path_text::Join(*components, '/');
  return true;
}

std::optional<std::string> DriveMap::HostRootOf(char drive) const {
  const auto index = DriveIndex(drive);
  if (!index) return std::nullopt;
  return roots_[*index];
}

bool DriveMap::IsMapped(char drive) const {
  const auto index = DriveIndex(drive);
  return index && roots_[*index].has_value();
}

bool DriveMap::Empty() const {
  for (const auto& root : roots_) {
    if (root) return false;
  }
  return true;
}

char DriveMap::FirstDrive() const {
  for (int i = 0; i < 26; ++i) {
    if (roots_[i]) return static_cast<char>('A' + i);
  }
  return 'C';
}

std::optional<std::string> DriveMap::DosFormOf(std::string_view host_absolute_path) const {
  const auto path = HostComponents(host_absolute_path);
  if (!path) return std::nullopt;
  int best = -1;
  std::size_t best_length = 0;
  for (int i = 0; i < 26; ++i) {
    if (!roots_[i]) continue;
    const auto root = HostComponents(*roots_[i]);
    // The length test must come first: std::equal reads root->size() components from path.
    if (!root || root->size() > path->size()) continue;
    if (!std::equal(root->begin(), root->end(), path->begin())) continue;
    // A root of "/" has length 0 and can only win through best < 0. On equal lengths the earlier
    // letter stays.
    if (best < 0 || root->size() > best_length) {
      best = i;
      best_length = root->size();
    }
  }
  if (best < 0) return std::nullopt;
  // With C=/srv/c, /srv/c/up/x skips two components and leaves up and x, giving "C:\UP\X".
  const std::vector<std::string> rest(path->begin() + static_cast<std::ptrdiff_t>(best_length),
                                      path->end());
  std::string dos(1, static_cast<char>('A' + best));
  dos += ":\\";
  dos += path_text::UpperAscii(path_text::Join(rest, '\\'));
  return dos;
}

}  // namespace kelvane::dos
