#include "platform/dos/dos.h"

#include <vector>

#include "platform/dos/entry_attributes.h"
#include "platform/dos/host_fs.h"
#include "platform/dos/path_text.h"

namespace kelvane::dos {

namespace {

using host::EntryType;
using host::FollowLink;

constexpr std::string_view kDosSeparators = "\\/";

bool IsDriveLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool HasDrivePrefix(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' && IsDriveLetter(path[0]);
}

// DOS ignores trailing blanks and dots of a name ("FOO." and "VIRIUSER.BUL " name FOO and
// VIRIUSER.BUL: its directory entries are blank-padded). A name of blanks only is no name; one
// of dots (and blanks) only stays as it is, so that no ".." appears that was not folded.
std::string WithoutTrailingBlanksAndDots(std::string name) {
  if (name.find_first_not_of(' ') == std::string::npos) return {};
  if (name.find_first_not_of(". ") == std::string::npos) return name;
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  return name;
}

// An entry found in a directory, with what the lookup learnt of it (type kMissing: unknown).
struct FoundEntry {
  std::string name;
  host::EntryInfo info;
};

// The entry of `dir` that `name` names: the exact name first, then the name in lower case
// (what archives from Unix hosts hold, found without reading the directory), else the first
// (in byte order) that equals it without regard to case. Of all the spellings of a name the
// upper-case one comes first in byte order, so when it exists it is that first one, and a
// mixed-case name ("Pkunzip.exe") for an upper-case entry is found without reading either.
std::optional<FoundEntry> FindEntry(const std::string& dir, const std::string& name) {
  if (host::EntryInfo info = host::Stat(path_text::HostChild(dir, name), FollowLink::kNo);
      info.type != EntryType::kMissing) {
    return FoundEntry{name, info};
  }
  std::string lower = name;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower != name) {
    if (host::EntryInfo info = host::Stat(path_text::HostChild(dir, lower), FollowLink::kNo);
        info.type != EntryType::kMissing) {
      return FoundEntry{lower, info};
    }
  }
  const std::string upper = path_text::UpperAscii(name);
  if (upper != name) {
    if (host::EntryInfo info = host::Stat(path_text::HostChild(dir, upper), FollowLink::kNo);
        info.type != EntryType::kMissing) {
      return FoundEntry{upper, info};
    }
  }
  if (auto found = host::FindNameNoCase(dir, name)) return FoundEntry{std::move(*found), {}};
  return std::nullopt;
}

int DriveIndex(char drive) {
  return path_text::UpperAscii(drive) - 'A';
}

}  // namespace

Dos::Dos(DriveMap drives) : drives_(std::move(drives)), current_drive_(drives_.FirstDrive()) {
  EnterHostDirectory(current_drive_);
}

Dos Dos::FromHost(DriveMap drives) {
  const auto cwd = host::WorkingDirectory();
  const auto dos_form = cwd ? drives.DosFormOf(*cwd) : std::nullopt;
  if (!dos_form) return Dos(std::move(drives));
  Dos dos(DriveMap{});
  dos.drives_ = std::move(drives);
  dos.current_drive_ = (*dos_form)[0];
  dos.current_dirs_[DriveIndex(dos.current_drive_)] = dos_form->substr(3);
  return dos;
}

std::string Dos::CurrentDirectory() const {
  return CurrentDirectoryOf(0);
}

std::string Dos::CurrentDirectoryOf(int drive_number) const {
  if (drive_number < 0 || drive_number > 26) return {};
  const char drive = drive_number == 0 ? current_drive_ : static_cast<char>('A' + drive_number - 1);
  if (!drives_.IsMapped(drive)) return {};
  std::string out(1, drive);
  out += ":\\";
  out += current_dirs_[DriveIndex(drive)];
  return out;
}

bool Dos::Normalize(std::string_view dos_path, char& drive, std::string& components) const {
  if (dos_path.find('\0') != std::string_view::npos) return false;
  drive = current_drive_;
  if (HasDrivePrefix(dos_path)) {
    drive = path_text::UpperAscii(dos_path[0]);
    dos_path.remove_prefix(2);
  }
  if (!drives_.IsMapped(drive)) return false;
  std::vector<std::string> parts;
  if (dos_path.empty() || kDosSeparators.find(dos_path.front()) == std::string_view::npos) {
    path_text::FoldComponents(current_dirs_[DriveIndex(drive)], "\\", parts);
  }
  path_text::FoldComponents(dos_path, kDosSeparators, parts);
  for (auto& part : parts) part = WithoutTrailingBlanksAndDots(std::move(part));
  // A component of blanks only is no name at all.
  std::erase_if(parts, [](const std::string& part) { return part.empty(); });
  components = path_text::Join(parts, '\\');
  return true;
}

std::string Dos::FullPath(std::string_view dos_path) const {
  char drive = 0;
  std::string components;
  if (!Normalize(dos_path, drive, components)) return {};
  std::string out(1, drive);
  out += ":\\";
  out += path_text::UpperAscii(components);
  return out;
}

Resolved Dos::ResolvePath(std::string_view dos_path, PathUse use) const {
  return ResolveEntry(dos_path, use, nullptr);
}

Resolved Dos::ResolveEntry(std::string_view dos_path, PathUse use,
                           host::EntryInfo* last_info) const {
  if (last_info) *last_info = {};
  char drive = 0;
  std::string joined;
  if (!Normalize(dos_path, drive, joined)) return {kPathNotFound, {}};
  std::vector<std::string> components;
  path_text::FoldComponents(joined, "\\", components);
  std::string host_path = *drives_.HostRootOf(drive);
  // Most paths are spelled as their entries are on the host: one look at the whole path finds
  // what the walk below, which tries each name as written first, would find.
  if (!components.empty()) {
    std::string whole = host_path;
    for (const std::string& component : components) {
      whole = path_text::HostChild(whole, component);
    }
    if (const host::EntryInfo info = host::Stat(whole, FollowLink::kNo);
        info.type != EntryType::kMissing) {
      if (last_info) *last_info = info;
      return {kOk, std::move(whole)};
    }
  }
  for (std::size_t i = 0; i < components.size(); ++i) {
    const bool last = i + 1 == components.size();
    const auto entry = FindEntry(host_path, components[i]);
    if (!last) {
      if (!entry) return {kPathNotFound, {}};
      host_path = path_text::HostChild(host_path, entry->name);
      // A directory the lookup has just seen needs no second look; a link is followed.
      if (entry->info.type != EntryType::kDirectory &&
          host::Stat(host_path, FollowLink::kYes).type != EntryType::kDirectory) {
        return {kPathNotFound, {}};
      }
      continue;
    }
    if (entry) {
      std::string found = path_text::HostChild(host_path, entry->name);
      // What the lookup saw of the entry saves the caller a second look.
      if (last_info) {
        *last_info = entry->info.type != EntryType::kMissing ? entry->info
                                                             : host::Stat(found, FollowLink::kNo);
      }
      return {kOk, std::move(found)};
    }
    // DOS cannot make a name with a wildcard in it; a literal "*.ZIP" file would later match
    // every search.
    if (components[i].find_first_of("*?") != std::string::npos) return {kPathNotFound, {}};
    // The parent must be a directory we can look into, or the name cannot be created either.
    if (host::Stat(host_path, FollowLink::kYes).type != EntryType::kDirectory) {
      return {kPathNotFound, {}};
    }
    const std::string created =
        path_text::HostChild(host_path, path_text::UpperAscii(components[i]));
    return {use == PathUse::kExisting ? kFileNotFound : kOk, created};
  }
  if (last_info) *last_info = host::Stat(host_path, FollowLink::kNo);
  return {kOk, host_path};
}

IoResult Dos::EnterHostDirectory(char drive) {
  const auto root = drives_.HostRootOf(drive);
  if (!root) return kPathNotFound;
  const std::string dos_dir = std::string(1, drive) + ":\\" + current_dirs_[DriveIndex(drive)];
  const Resolved resolved = ResolvePath(dos_dir, PathUse::kExisting);
  if (resolved.error != kOk) return kPathNotFound;
  const int error = host::ChangeDirectory(resolved.host_path);
  return error == 0 ? kOk : DosErrorFromErrno(error);
}

IoResult Dos::ChangeDirectory(std::string_view dos_path, DriveChange drive_change) {
  char drive = 0;
  std::string components;
  if (!Normalize(dos_path, drive, components)) return kPathNotFound;
  host::EntryInfo info;
  const Resolved resolved = ResolveEntry(dos_path, PathUse::kExisting, &info);
  if (resolved.error != kOk) return kPathNotFound;
  if (info.type != EntryType::kDirectory &&
      host::Stat(resolved.host_path, FollowLink::kYes).type != EntryType::kDirectory) {
    return kPathNotFound;
  }
  const bool becomes_current =
      drive == current_drive_ ||
      (drive_change == DriveChange::kFollowPath && HasDrivePrefix(dos_path));
  if (becomes_current) {
    const int error = host::ChangeDirectory(resolved.host_path);
    if (error != 0) return DosErrorFromErrno(error);
    current_drive_ = drive;
  }
  current_dirs_[DriveIndex(drive)] = path_text::UpperAscii(components);
  return kOk;
}

IoResult Dos::MakeDirectory(std::string_view dos_path) {
  host::EntryInfo info;
  const Resolved resolved = ResolveEntry(dos_path, PathUse::kCreate, &info);
  if (resolved.error != kOk) return resolved.error;
  if (info.type != EntryType::kMissing) return kAccessDenied;
  const int error = host::MakeDirectory(resolved.host_path);
  return error == 0 ? kOk : DosErrorFromErrno(error);
}

IoResult Dos::RemoveDirectory(std::string_view dos_path) {
  char drive = 0;
  std::string components;
  if (!Normalize(dos_path, drive, components)) return kPathNotFound;
  if (components.empty()) return kAccessDenied;
  host::EntryInfo info;
  const Resolved resolved = ResolveEntry(dos_path, PathUse::kExisting, &info);
  if (resolved.error != kOk) return kPathNotFound;
  if (info.type != EntryType::kDirectory) return kPathNotFound;
  const Resolved current = ResolvePath(
      std::string(1, drive) + ":\\" + current_dirs_[DriveIndex(drive)], PathUse::kExisting);
  if (current.error == kOk && current.host_path == resolved.host_path) return kCurrentDirectory;
  const int error = host::RemoveDirectory(resolved.host_path);
  return error == 0 ? kOk : DosErrorFromErrno(error);
}

IoResult Dos::Erase(std::string_view dos_path) {
  host::EntryInfo info;
  const Resolved resolved = ResolveEntry(dos_path, PathUse::kExisting, &info);
  if (resolved.error != kOk) return resolved.error;
  if (info.type == EntryType::kMissing) return kFileNotFound;
  if (info.type == EntryType::kDirectory) return kAccessDenied;
  // DOS refuses to erase a read-only file; the host would not ask (and root never would).
  if (info.type != EntryType::kSymlink && !info.owner_writable) return kAccessDenied;
  const int error = host::Unlink(resolved.host_path);
  return error == 0 ? kOk : DosErrorFromErrno(error);
}

IoResult Dos::Rename(std::string_view from_dos_path, std::string_view to_dos_path) {
  char from_drive = 0;
  char to_drive = 0;
  std::string from_components;
  std::string to_components;
  if (!Normalize(from_dos_path, from_drive, from_components)) return kPathNotFound;
  if (!Normalize(to_dos_path, to_drive, to_components)) return kPathNotFound;
  const Resolved from = ResolvePath(from_dos_path, PathUse::kExisting);
  if (from.error != kOk) return from.error;
  if (from_drive != to_drive) return kNotSameDevice;
  host::EntryInfo to_info;
  const Resolved to = ResolveEntry(to_dos_path, PathUse::kCreate, &to_info);
  if (to.error != kOk) return to.error;
  if (to_info.type != EntryType::kMissing) return kAccessDenied;
  const int error = host::RenameNoReplace(from.host_path, to.host_path);
  return error == 0 ? kOk : DosErrorFromErrno(error);
}

IoResult Dos::GetAttributes(std::string_view dos_path, std::uint8_t& attributes) const {
  attributes = 0;
  host::EntryInfo info;
  const Resolved resolved = ResolveEntry(dos_path, PathUse::kExisting, &info);
  if (resolved.error != kOk) return resolved.error;
  // DOS has no FIFOs, sockets or devices: such an entry is no file at all.
  if (info.type == EntryType::kMissing || info.type == EntryType::kOther) return kFileNotFound;
  // A drive's root is never hidden, whatever the host calls its directory.
  const bool is_root = FullPath(dos_path).size() == 3;
  const std::string name =
      is_root ? std::string() : resolved.host_path.substr(resolved.host_path.rfind('/') + 1);
  attributes = EntryAttributes(info, name);
  return kOk;
}

std::optional<std::int64_t> Dos::FileSize(std::string_view dos_path) const {
  host::EntryInfo info;
  const Resolved resolved = ResolveEntry(dos_path, PathUse::kExisting, &info);
  if (resolved.error != kOk) return std::nullopt;
  if (info.type == EntryType::kSymlink) info = host::Stat(resolved.host_path, FollowLink::kYes);
  if (info.type != EntryType::kFile) return std::nullopt;
  return info.size_bytes;
}

IoResult Dos::SetAttributes(std::string_view dos_path, std::uint8_t attributes) {
  if ((attributes & (kAttrDirectory | kAttrVolumeId)) != 0) return kAccessDenied;
  host::EntryInfo info;
  const Resolved resolved = ResolveEntry(dos_path, PathUse::kExisting, &info);
  if (resolved.error != kOk) return resolved.error;
  if (info.type == EntryType::kMissing) return kFileNotFound;
  // A link has no mode of its own, and a directory's write bit would stop files being made in
  // it, which DOS's read-only bit on a directory never does.
  if (info.type == EntryType::kSymlink || info.type == EntryType::kDirectory) return kOk;
  const auto write =
      (attributes & kAttrReadOnly) != 0 ? host::OwnerWrite::kClear : host::OwnerWrite::kSet;
  const int error = host::SetOwnerWrite(resolved.host_path, write);
  return error == 0 ? kOk : DosErrorFromErrno(error);
}

std::int64_t Dos::FreeSpace(int drive_number) const {
  if (drive_number < 0 || drive_number > 26) return -1;
  const char drive = drive_number == 0 ? current_drive_ : static_cast<char>('A' + drive_number - 1);
  const auto root = drives_.HostRootOf(drive);
  if (!root) return -1;
  // A host drive may span several file systems: the figure is the one of the file system that
  // holds the drive's current directory, where DOS programs write.
  const Resolved current = ResolvePath(
      std::string(1, drive) + ":\\" + current_dirs_[DriveIndex(drive)], PathUse::kExisting);
  return host::FreeBytes(current.error == kOk ? current.host_path : *root);
}

std::int64_t Dos::FreeSpaceAt(std::string_view dos_path) const {
  host::EntryInfo info;
  const Resolved resolved = ResolveEntry(dos_path, PathUse::kCreate, &info);
  if (resolved.error != kOk) return -1;
  // A file not made yet lands in its parent directory's file system; so does one a dangling
  // link stands for.
  std::string host_path = resolved.host_path;
  const bool missing = info.type == EntryType::kMissing ||
                       (info.type == EntryType::kSymlink &&
                        host::Stat(host_path, FollowLink::kYes).type == EntryType::kMissing);
  if (missing) {
    host_path = host_path.substr(0, host_path.rfind('/'));
    if (host_path.empty()) host_path = "/";
  }
  return host::FreeBytes(host_path);
}

}  // namespace kelvane::dos
