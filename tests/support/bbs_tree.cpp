/*
 * Turns a configuration and lists of users and directory entries into the files of a small BBS on
 * the host. The constructor only fills in the configuration; nothing reaches the disk until Write,
 * so a test can change the members in between. Write encodes each record and passes the bytes to
 * WriteFile, which resolves the place through HostPath.
 */
#include "tests/support/bbs_tree.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/tag_records.h"

namespace kelvane::test {
namespace {

template <std::size_t N>
std::string Bytes(const std::array<std::uint8_t, N>& record) {
  return std::string(reinterpret_cast<const char*>(record.data()), record.size());
}

}  // namespace

BbsTree::BbsTree(std::string root) : host_root(std::move(root)), config(DefaultScanConfig()) {
  config.BbsPath = "C:\\BBS";
  config.GfilesDir = "C:\\BBS\\GFILES\\";
  config.LogFile = "C:\\BBS\\GFILES\\SYSOP.LOG";
  config.BulletinFile = "C:\\KELVANE\\VIRIUSER.BUL";
  config.TrashcanFile = "C:\\BBS\\GFILES\\TRASHCAN.FIL";
  config.ArjCommentFile = "C:\\KELVANE\\BBS_AD.TXT";
}

std::string BbsTree::HostPath(const std::string& relative) const {
  return (std::filesystem::path(host_root) / relative).string();
}

void BbsTree::WriteFile(const std::string& relative, const std::string& bytes) const {
  const std::filesystem::path path = HostPath(relative);
  std::filesystem::create_directories(path.parent_path());
  // Binary mode keeps record bytes that look like line ends unchanged, and truncation removes the
  // tail of a longer old file.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string BbsTree::ReadFile(const std::string& relative) const {
  std::ifstream in(HostPath(relative), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void BbsTree::Write() const {
  std::array<std::uint8_t, kScanConfigSize> config_bytes{};
  EncodeScanConfig(config, config_bytes);
  WriteFile("KELVANE/KELVN690.DAT", Bytes(config_bytes));

  StatusRecord status;
  // These names are taken from the configuration, so STATUS.DAT and KELVN690.DAT agree even after
  // a test has changed them.
  status.GfilesDir = config.GfilesDir.view();
  status.BoardName = config.BoardName.view();
  status.SysOpName = config.SysOpName.view();
  std::array<std::uint8_t, kStatusRecordSize> status_bytes{};
  EncodeStatusRecord(status, status_bytes);
  WriteFile("BBS/STATUS.DAT", Bytes(status_bytes));

  // USER.LST holds a record for every number up to the highest user; gaps are empty records
  // whose number does not match their position.
  std::int16_t highest = 0;
  // Starting from 0 means that an empty user list still gives one record, and that users with
  // negative numbers are not written.
  for (const TreeUser& user : users) highest = std::max(highest, user.number);
  std::string user_list;
  for (std::int16_t n = 0; n <= highest; ++n) {
    UserRecord record;
    // Marks the slot as a gap until a user claims it. With user 1 alone, the file has two records:
    // position 0 with number -1 and position 1 with number 1.
    record.UserNumber = -1;
    // The search runs on after a match, so the last of several users with the same number wins.
    for (const TreeUser& user : users) {
      if (user.number != n) continue;
      record.UserNumber = n;
      record.Handle = user.handle;
      record.RealName = user.handle;
      record.SL = user.sl;
      record.DSL = user.dsl;
    }
    user_list += Bytes(EncodeUserRecord(record));
  }
  WriteFile("BBS/GFILES/USER.LST", user_list);

  std::string dir_file;
  DirRecord header;
  header.Name = "";
  header.Description = "Uploads";
  // The header takes position 0, so the first entry becomes record 1.
  dir_file += Bytes(EncodeDirRecord(header));
  for (const TreeDirEntry& entry : dir_entries) {
    DirRecord record;
    record.Name = entry.padded_name;
    record.Description = entry.description;
    record.SizeBlocks = entry.blocks;
    dir_file += Bytes(EncodeDirRecord(record));
  }
  WriteFile("UP/DIR1", dir_file);
  std::filesystem::create_directories(HostPath("BBS/GFILES"));
}

}  // namespace kelvane::test
