/*
 * Gives a test its own disk: one host directory per DOS drive letter inside a fresh temporary
 * directory, with a Dos machine on the map of them. The constructor's order matters, because the
 * base directory, the letters, the map and the machine are each built from the step before. The
 * file helpers bypass that machine and reach the host directly through HostPath. The destructor
 * restores the process's working directory, then deletes the tree.
 */
#include "tests/support/temp_drive.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace kelvane::test {

namespace fs = std::filesystem;

TempDrive::TempDrive(std::string_view extra_drives) {
  saved_cwd_ = fs::current_path().string();
  std::string pattern = (fs::temp_directory_path() / "kelvane-drive-XXXXXX").string();
  // mkdtemp replaces the X characters in the string's own buffer, so afterwards pattern holds the
  // name of the directory it created.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // Canonical, so that the host working directory (always canonical) lies inside the drives.
  base_ = fs::canonical(pattern).string();
  drive_letters_ = "C";
  for (const char c : extra_drives) {
    const char upper = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    // A letter already present, C included, is dropped, so each root is created and mapped once:
    // "dcD" gives "CD".
    if (drive_letters_.find(upper) == std::string::npos) drive_letters_ += upper;
  }
  for (const char drive : drive_letters_) {
    const std::string root = base_ + "/" + std::string(1, drive);
    fs::create_directory(root);
    drives_.Map(drive, root);
  }
  dos_ = std::make_unique<dos::Dos>(dos::Dos::FromHost(drives_));
  if (dos_->ChangeDirectory("C:\\") != dos::kOk) throw std::runtime_error("cannot enter C:\\");
}

TempDrive::~TempDrive() {
  std::error_code ignored;
  fs::current_path(saved_cwd_, ignored);
  // Tests leave read-only files and directories behind; make everything removable first.
  for (auto it = fs::recursive_directory_iterator(base_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // Setting permissions follows links, so links are skipped to leave their targets, which may
    // lie outside the tree, unchanged. A directory is visited before its contents, so it gains
    // owner rights before increment has to open it.
    if (!it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(base_, ignored);
}

std::string TempDrive::DrivesSpec() const {
  std::string spec;
  for (const char drive : drive_letters_) {
    if (!spec.empty()) spec += ';';
    spec += std::string(1, drive) + "=" + Root(drive);
  }
  return spec;
}

std::string TempDrive::Root(char drive) const {
  return drives_.HostRootOf(drive).value_or("");
}

std::string TempDrive::HostPath(std::string_view relative, char drive) const {
  return Root(drive) + "/" + std::string(relative);
}

void TempDrive::WriteFile(std::string_view relative, std::string_view bytes, char drive) const {
  const fs::path path = HostPath(relative, drive);
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string TempDrive::ReadFile(std::string_view relative, char drive) const {
  std::ifstream in(HostPath(relative, drive), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool TempDrive::Exists(std::string_view relative, char drive) const {
  std::error_code ignored;
  return fs::symlink_status(HostPath(relative, drive), ignored).type() != fs::file_type::not_found;
}

void TempDrive::MakeDir(std::string_view relative, char drive) const {
  fs::create_directories(HostPath(relative, drive));
}

std::map<std::string, std::string> TempDrive::Tree(std::string_view relative, char drive) const {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> tree;
  const fs::path top = HostPath(relative, drive);
  // The iterator would throw on a missing top; an absent directory gives an empty map instead.
  if (!fs::exists(fs::symlink_status(top))) return tree;
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path& path = it->path();
    const std::string name = fs::relative(path, top).string();
    const fs::file_status st = fs::symlink_status(path);
    if (fs::is_symlink(st)) {
      tree[name] = "-> " + fs::read_symlink(path).string();
    } else if (fs::is_directory(st)) {
      tree[name] = "<dir>";
    } else {
      // ReadFile counts from the drive's root, so the part cut from the name is put back: with
      // relative "UP", the entry "A/B.TXT" is read as "UP/A/B.TXT".
      std::string bytes = ReadFile((fs::path(std::string(relative)) / name).string(), drive);
      // The mark makes a change of the write bit alone show up when two trees are compared.
      if ((st.permissions() & fs::perms::owner_write) == fs::perms::none) bytes += " ro";
      tree[name] = bytes;
    }
  }
  return tree;
}

}  // namespace kelvane::test
