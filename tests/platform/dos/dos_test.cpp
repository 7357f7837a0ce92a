/*
 * Runs the DOS file layer against temporary host directories mapped as drives, and compares both
 * the DOS result code and what is left on the host. DOS paths go through case-insensitive lookup
 * to a host path, and the operations on directories, files, attributes and free space build on
 * that. The current directory is state shared with the process: changing it on the current drive
 * moves the host working directory too, and relative names depend on it. Symbolic links recur
 * throughout, because each operation has to choose between the link and its target.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dos/dos.h"
#include "platform/dos/files.h"
#include "platform/dos/find.h"
#include "tests/support/temp_drive.h"

namespace kelvane::dos {
namespace {

namespace fs = std::filesystem;
using test::TempDrive;

// fs::status follows links, so for a link this answers for the target, which is what the link
// tests need to know.
bool OwnerWritable(const std::string& host_path) {
  return (fs::status(host_path).permissions() & fs::perms::owner_write) != fs::perms::none;
}

// The remove option takes away just these three bits; without it the call would replace the whole
// mode and the file would lose its read permission too.
void MakeReadOnly(const std::string& host_path) {
  fs::permissions(host_path,
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

TEST(DosResolvePath, MatchesCaseInsensitivelyAndNamesNewEntriesInUpperCase) {
  TempDrive drive("D");
  drive.WriteFile("Upload/File.Zip", "zip");
  drive.MakeDir("Upload/sub");
  drive.MakeDir("dup");
  drive.MakeDir("DUP");
  // Case twins of a program's name: a mixed-case lookup takes the first in byte order.
  drive.WriteFile("Prog/PKunzip.EXE", "");
  drive.WriteFile("Prog/PKUNZIP.EXE", "");
  // Upper-case letters sort before lower-case ones, so the order is PKUNZIP.EXE, PKunzip.EXE,
  // pkUNZIP.exe. "Pkunzip.exe" equals none of them and gets the first; "pkUNZIP.exe" is an exact
  // match and gets the last.
  drive.WriteFile("Prog/pkUNZIP.exe", "");
  drive.WriteFile("Prog/Arj.Exe", "");
  Dos& dos = drive.Dos();
  struct Case {
    std::string_view dos_path;
    PathUse use;
    IoResult error;
    std::string_view host_relative;  // checked when error is 0 or 2
  };
  // Trailing blanks and a trailing dot are dropped from a component, a component of blanks alone
  // vanishes, and ".." at the root stays there. The path with a NUL needs its explicit length of
  // 7, or the literal would end at the NUL and the case would test "C:\UP" instead.
  const Case cases[] = {
      {"C:\\UPLOAD\\FILE.ZIP", PathUse::kExisting, kOk, "Upload/File.Zip"},
      {"c:/upload//file.zip", PathUse::kExisting, kOk, "Upload/File.Zip"},
      {"\\UPLOAD\\.\\SUB\\..\\FILE.ZIP", PathUse::kExisting, kOk, "Upload/File.Zip"},
      {"C:\\..\\..\\UPLOAD\\FILE.ZIP", PathUse::kExisting, kOk, "Upload/File.Zip"},
      {"UPLOAD\\FILE.ZIP.", PathUse::kExisting, kOk, "Upload/File.Zip"},
      {"C:\\UPLOAD\\FILE.ZIP ", PathUse::kExisting, kOk, "Upload/File.Zip"},
      {"C:\\UPLOAD \\FILE.ZIP  ", PathUse::kExisting, kOk, "Upload/File.Zip"},
      {"C:\\UPLOAD\\NEW.TXT ", PathUse::kCreate, kOk, "Upload/NEW.TXT"},
      {"C:\\UPLOAD\\   \\FILE.ZIP", PathUse::kExisting, kOk, "Upload/File.Zip"},
      {"C:\\UPLOAD\\new.txt", PathUse::kCreate, kOk, "Upload/NEW.TXT"},
      {"C:\\UPLOAD\\new.txt", PathUse::kExisting, kFileNotFound, "Upload/NEW.TXT"},
      {"C:\\UPLOAD\\SUB", PathUse::kExisting, kOk, "Upload/sub"},
      {"C:\\dup", PathUse::kExisting, kOk, "dup"},  // the exact name wins over a case twin
      {"C:\\DUP", PathUse::kExisting, kOk, "DUP"},
      {"C:\\PROG\\Pkunzip.exe", PathUse::kExisting, kOk, "Prog/PKUNZIP.EXE"},
      {"C:\\PROG\\pkunzip.EXE", PathUse::kExisting, kOk, "Prog/PKUNZIP.EXE"},
      {"C:\\PROG\\pkUNZIP.exe", PathUse::kExisting, kOk, "Prog/pkUNZIP.exe"},
      {"C:\\PROG\\aRJ.eXE", PathUse::kExisting, kOk, "Prog/Arj.Exe"},
      {"C:\\", PathUse::kExisting, kOk, ""},
      {"D:\\", PathUse::kExisting, kOk, ""},
      {"C:\\MISSING\\X", PathUse::kCreate, kPathNotFound, ""},
      {"C:\\UPLOAD\\FILE.ZIP\\X", PathUse::kCreate, kPathNotFound, ""},
      {"E:\\X", PathUse::kCreate, kPathNotFound, ""},
      {"C:\\UPLOAD\\*.ZIP", PathUse::kCreate, kPathNotFound, ""},
      {std::string_view("C:\\UP\0X", 7), PathUse::kCreate, kPathNotFound, ""},
  };
  for (const auto& c : cases) {
    const Resolved resolved = dos.ResolvePath(c.dos_path, c.use);
    EXPECT_EQ(resolved.error, c.error) << "path " << c.dos_path;
    // A missing directory leaves no host path to compare. kFileNotFound does: "C:\UPLOAD\new.txt"
    // looked up as existing still yields Upload/NEW.TXT, the place where it would be created.
    if (c.error == kPathNotFound) continue;
    // A path without a drive letter belongs to the current drive, which is C: here.
    const char host_drive = c.dos_path.starts_with("D:") ? 'D' : 'C';
    const std::string expected = c.host_relative.empty()
                                     ? drive.Root(host_drive)
                                     : drive.HostPath(c.host_relative, host_drive);
    EXPECT_EQ(resolved.host_path, expected) << "path " << c.dos_path;
  }
  // FullPath works on the text alone: neither X nor anything else has to exist. "upload\.."
  // cancels out, the trailing backslash goes and the rest is upper-cased.
  EXPECT_EQ(dos.FullPath("c:upload\\..\\x\\"), "C:\\X");
}

// A directory on the way is taken as the lookup found it: a real one in any case, a link only
// when it leads to a directory.
TEST(DosResolvePath, DirectoriesOnTheWayMayBeLinksToDirectoriesOnly) {
  TempDrive drive("D");
  drive.WriteFile("Upload/File.Zip", "zip");
  drive.WriteFile("lower/Inner/A.TXT", "a");
  drive.WriteFile("Mixed/B.TXT", "b");
  // A relative link target is resolved from the directory that holds the link, so these point to
  // entries next to them in the drive's root.
  fs::create_directory_symlink("Upload", drive.HostPath("ULINK"));
  fs::create_symlink("Upload/File.Zip", drive.HostPath("FLINK"));
  fs::create_symlink("Gone", drive.HostPath("DANGLE"));
  struct Case {
    std::string_view dos_path;
    IoResult error;
    std::string_view host_relative;  // checked when error is 0
  };
  // The expected host path keeps ULINK as a component instead of replacing it with Upload: the
  // link is accepted, not expanded.
  const Case cases[] = {
      {"C:\\ULINK\\FILE.ZIP", kOk, "ULINK/File.Zip"},
      {"C:\\LOWER\\INNER\\A.TXT", kOk, "lower/Inner/A.TXT"},
      {"C:\\MIXED\\B.TXT", kOk, "Mixed/B.TXT"},
      {"C:\\FLINK\\X", kPathNotFound, ""},
      {"C:\\DANGLE\\X", kPathNotFound, ""},
      {"C:\\LOWER\\INNER\\A.TXT\\X", kPathNotFound, ""},
  };
  for (const auto& c : cases) {
    // The intended use matters only for the last component. A bad directory on the way fails for
    // both uses, and a file that exists resolves for both.
    for (PathUse use : {PathUse::kExisting, PathUse::kCreate}) {
      const Resolved resolved = drive.Dos().ResolvePath(c.dos_path, use);
      EXPECT_EQ(resolved.error, c.error) << "path " << c.dos_path;
      if (c.error == kOk) {
        EXPECT_EQ(resolved.host_path, drive.HostPath(c.host_relative)) << "path " << c.dos_path;
      }
    }
  }
}

TEST(DosResolvePath, MixedCaseLookupsFollowChangesToTheDirectory) {
  TempDrive drive;
  drive.WriteFile("W/ReadMe.Txt", "1");
  drive.WriteFile("W/Setup.Exe", "2");
  Dos& dos = drive.Dos();
  // This first lookup matters for the rest of the test: names remembered from it must not hide the
  // later changes.
  EXPECT_EQ(dos.ResolvePath("C:\\W\\README.TXT", PathUse::kExisting).host_path,
            drive.HostPath("W/ReadMe.Txt"));
  // An entry that another program adds after a lookup is found, and one it removes is gone.
  drive.WriteFile("W/Later.Doc", "3");
  EXPECT_EQ(dos.ResolvePath("C:\\W\\LATER.DOC", PathUse::kExisting).host_path,
            drive.HostPath("W/Later.Doc"));
  // Removed behind the DOS layer's back, so the lookup has to notice it from the host directory
  // itself.
  fs::remove(drive.HostPath("W/Setup.Exe"));
  EXPECT_EQ(dos.ResolvePath("C:\\W\\SETUP.EXE", PathUse::kExisting).error, kFileNotFound);
  // Erasing through DOS keeps the other names reachable.
  EXPECT_EQ(dos.Erase("C:\\W\\README.TXT"), kOk);
  EXPECT_FALSE(drive.Exists("W/ReadMe.Txt"));
  EXPECT_EQ(dos.ResolvePath("C:\\W\\README.TXT", PathUse::kExisting).error, kFileNotFound);
  // The file added after the first lookup must still be found once an erase has changed the same
  // directory.
  EXPECT_EQ(dos.ResolvePath("C:\\W\\later.doc", PathUse::kExisting).host_path,
            drive.HostPath("W/Later.Doc"));
}

TEST(DosDirectories, CurrentDirectoryPerDriveFollowsChDirAndTheHostWorkingDirectory) {
  TempDrive drive("D");
  drive.MakeDir("Upload/sub");
  drive.MakeDir("data", 'D');
  drive.WriteFile("Upload/FILE.ZIP", "");
  Dos& dos = drive.Dos();
  EXPECT_EQ(dos.CurrentDirectory(), "C:\\");

  ASSERT_EQ(dos.ChangeDirectory("upload"), kOk);
  EXPECT_EQ(dos.CurrentDirectory(), "C:\\UPLOAD");
  // The DOS name is upper-cased, while the host directory keeps its own spelling.
  EXPECT_EQ(fs::current_path(), drive.HostPath("Upload"));

  ASSERT_EQ(dos.ChangeDirectory("D:\\DATA"), kOk);  // a drive in the path changes drive too
  EXPECT_EQ(dos.CurrentDrive(), 'D');
  EXPECT_EQ(dos.CurrentDirectory(), "D:\\DATA");
  // Drives are numbered from 1 for A:, so 3 is C:. Its directory is remembered while D: is
  // current.
  EXPECT_EQ(dos.CurrentDirectoryOf(3), "C:\\UPLOAD");
  EXPECT_EQ(fs::current_path(), drive.HostPath("data", 'D'));

  // Another drive's directory can change without making it current.
  ASSERT_EQ(dos.ChangeDirectory("C:SUB", DriveChange::kKeepDrive), kOk);
  // "C:SUB" has no backslash after the colon, so it starts from C:'s own directory: C:\UPLOAD plus
  // SUB. With kKeepDrive the host working directory stays on D:, as it follows the current drive
  // only.
  EXPECT_EQ(dos.CurrentDirectoryOf(3), "C:\\UPLOAD\\SUB");
  EXPECT_EQ(dos.CurrentDrive(), 'D');
  EXPECT_EQ(fs::current_path(), drive.HostPath("data", 'D'));

  // Failures change nothing.
  for (const std::string_view bad : {"C:\\NOPE", "C:\\UPLOAD\\FILE.ZIP", "E:\\", "\\NOPE\\X"}) {
    EXPECT_EQ(dos.ChangeDirectory(bad), kPathNotFound) << bad;
  }
  // The list above holds a missing directory, a file, an unmapped drive and a path on the current
  // drive; a failure half way must not leave the drive or directory changed.
  EXPECT_EQ(dos.CurrentDirectory(), "D:\\DATA");
  // Drive 5 is E:, which is not mapped, and this is reported as an empty string instead of an
  // error code.
  EXPECT_EQ(dos.CurrentDirectoryOf(5), "");

  // The two ".." climb from SUB to UPLOAD and on to the root. The drive in the path also makes C:
  // current again.
  ASSERT_EQ(dos.ChangeDirectory("C:\\UPLOAD\\SUB\\..\\.."), kOk);
  EXPECT_EQ(dos.CurrentDirectory(), "C:\\");
  EXPECT_EQ(fs::current_path(), drive.Root());
}

TEST(DosDirectories, FromHostTakesTheHostWorkingDirectory) {
  TempDrive drive;
  drive.MakeDir("Upload/Sub");
  fs::current_path(drive.HostPath("Upload/Sub"));
  // The host path is turned back into DOS form by way of the drive map, upper-cased on the way.
  EXPECT_EQ(Dos::FromHost(drive.Drives()).CurrentDirectory(), "C:\\UPLOAD\\SUB");

  // Outside every drive: the root of the first drive, and the host follows.
  fs::current_path(fs::path(drive.Root()).parent_path());
  // Building the object has a side effect on the process: when no drive covers the working
  // directory, it is moved to the first drive's root.
  const Dos outside = Dos::FromHost(drive.Drives());
  EXPECT_EQ(outside.CurrentDirectory(), "C:\\");
  EXPECT_EQ(fs::current_path(), drive.Root());
}

TEST(DosDirectories, CurrentDirectoryGuardRestoresUnlessKept) {
  TempDrive drive;
  drive.MakeDir("Upload");
  drive.MakeDir("Work");
  Dos& dos = drive.Dos();
  ASSERT_EQ(dos.ChangeDirectory("C:\\UPLOAD"), kOk);
  {
    // The guard notes the directory at construction, so it must be made before the change. Its
    // destructor puts back the DOS directory and the host one.
    const CurrentDirectoryGuard guard(dos);
    ASSERT_EQ(dos.ChangeDirectory("C:\\WORK"), kOk);
  }
  EXPECT_EQ(dos.CurrentDirectory(), "C:\\UPLOAD");
  EXPECT_EQ(fs::current_path(), drive.HostPath("Upload"));
  {
    CurrentDirectoryGuard guard(dos);
    ASSERT_EQ(dos.ChangeDirectory("C:\\WORK"), kOk);
    // After Keep the destructor leaves the new directory in place, for callers whose change should
    // outlast the scope.
    guard.Keep();
  }
  EXPECT_EQ(dos.CurrentDirectory(), "C:\\WORK");
  EXPECT_EQ(fs::current_path(), drive.HostPath("Work"));
}

TEST(DosDirectories, MakeAndRemove) {
  TempDrive drive;
  Dos& dos = drive.Dos();
  EXPECT_EQ(dos.MakeDirectory("C:\\work"), kOk);
  // New entries get upper-case names on the host, whatever case the caller used.
  EXPECT_TRUE(fs::is_directory(drive.HostPath("WORK")));
  // An existing name is access denied, while a missing parent or drive is path not found, so a
  // caller can tell "already there" from "cannot be there".
  EXPECT_EQ(dos.MakeDirectory("C:\\WORK"), kAccessDenied);
  EXPECT_EQ(dos.MakeDirectory("C:\\NOPE\\X"), kPathNotFound);
  EXPECT_EQ(dos.MakeDirectory("E:\\X"), kPathNotFound);

  drive.WriteFile("WORK/A.TXT", "a");
  EXPECT_EQ(dos.RemoveDirectory("C:\\WORK"), kAccessDenied);  // not empty
  EXPECT_TRUE(drive.Exists("WORK/A.TXT"));
  // A file is treated as no directory at all: path not found, not access denied.
  EXPECT_EQ(dos.RemoveDirectory("C:\\WORK\\A.TXT"), kPathNotFound);
  EXPECT_EQ(dos.RemoveDirectory("C:\\NOPE"), kPathNotFound);
  EXPECT_EQ(dos.RemoveDirectory("C:\\"), kAccessDenied);

  drive.MakeDir("EMPTY");
  ASSERT_EQ(dos.ChangeDirectory("C:\\EMPTY"), kOk);
  EXPECT_EQ(dos.RemoveDirectory("C:\\EMPTY"), kCurrentDirectory);
  // A current directory cannot be removed, so the caller has to step out before the same removal
  // succeeds.
  ASSERT_EQ(dos.ChangeDirectory(".."), kOk);
  EXPECT_EQ(dos.RemoveDirectory("empty"), kOk);
  EXPECT_FALSE(drive.Exists("EMPTY"));
}

TEST(DosFiles, EraseRefusesDirectoriesAndReadOnlyFilesAndNeverFollowsALink) {
  TempDrive drive;
  Dos& dos = drive.Dos();
  drive.WriteFile("A.TXT", "a");
  drive.WriteFile("RO.TXT", "r");
  MakeReadOnly(drive.HostPath("RO.TXT"));
  drive.MakeDir("DIR");
  drive.WriteFile("OUTSIDE/TARGET.TXT", "keep");
  // The target lies in another directory, so following the link would show up as a changed or
  // missing file there.
  fs::create_symlink(drive.HostPath("OUTSIDE/TARGET.TXT"), drive.HostPath("LINK.TXT"));

  EXPECT_EQ(dos.Erase("a.txt"), kOk);
  EXPECT_FALSE(drive.Exists("A.TXT"));
  EXPECT_EQ(dos.Erase("A.TXT"), kFileNotFound);
  // The result separates a missing directory from a missing file in a directory that exists.
  EXPECT_EQ(dos.Erase("NOPE\\A.TXT"), kPathNotFound);
  // On POSIX the host would allow this, because unlinking depends on the directory's permissions
  // and not on the file's. The refusal has to come from the DOS layer looking at the mode.
  EXPECT_EQ(dos.Erase("RO.TXT"), kAccessDenied);
  EXPECT_TRUE(drive.Exists("RO.TXT"));
  EXPECT_EQ(dos.Erase("DIR"), kAccessDenied);
  // The link itself goes; its target must keep its content.
  EXPECT_EQ(dos.Erase("LINK.TXT"), kOk);
  EXPECT_FALSE(drive.Exists("LINK.TXT"));
  EXPECT_EQ(drive.ReadFile("OUTSIDE/TARGET.TXT"), "keep");
}

TEST(DosFiles, Rename) {
  TempDrive drive("D");
  Dos& dos = drive.Dos();
  drive.WriteFile("UP/A.ZIP", "a");
  drive.WriteFile("UP/B.ZIP", "b");
  drive.MakeDir("BAD");
  // A rename may move between directories of one drive. The new name is upper-cased, hence C.ZIP
  // below.
  EXPECT_EQ(dos.Rename("UP\\a.zip", "C:\\BAD\\c.zip"), kOk);
  EXPECT_EQ(drive.ReadFile("BAD/C.ZIP"), "a");
  // A plain POSIX rename would silently replace the target, so the existing name has to be
  // detected and refused.
  EXPECT_EQ(dos.Rename("UP\\B.ZIP", "BAD\\C.ZIP"), kAccessDenied);  // never replaces
  EXPECT_EQ(drive.ReadFile("UP/B.ZIP"), "b");
  EXPECT_EQ(dos.Rename("UP\\NONE.ZIP", "X.ZIP"), kFileNotFound);
  // Different drive letters count as different devices, and the caller has to copy instead.
  EXPECT_EQ(dos.Rename("UP\\B.ZIP", "D:\\B.ZIP"), kNotSameDevice);
}

TEST(DosAttributes, MapTheHostModeAndNameAndNeverTouchALinkTarget) {
  TempDrive drive;
  Dos& dos = drive.Dos();
  drive.WriteFile("PLAIN.TXT", "");
  drive.WriteFile("RO.TXT", "");
  MakeReadOnly(drive.HostPath("RO.TXT"));
  drive.WriteFile(".hidden", "");
  drive.MakeDir("SUB");
  struct Case {
    std::string_view path;
    std::uint8_t attr;
  };
  for (const Case& c :
       {Case{"plain.txt", kAttrArchive}, Case{"RO.TXT", kAttrArchive | kAttrReadOnly},
        Case{".HIDDEN", kAttrArchive | kAttrHidden}, Case{"SUB", kAttrDirectory},
        Case{"C:\\", kAttrDirectory}}) {
    // Starting from 0xFF makes an output that was never written differ from every expected value.
    std::uint8_t attr = 0xFF;
    EXPECT_EQ(dos.GetAttributes(c.path, attr), kOk) << c.path;
    EXPECT_EQ(attr, c.attr) << c.path;
  }
  std::uint8_t attr = 0;
  drive.MakeDir(".bbs");
  // The leading dot makes .HIDDEN hidden, but a drive root has no name in DOS: mapped to a host
  // directory called .bbs, it must still be a plain directory.
  DriveMap dotted;
  dotted.Map('E', drive.HostPath(".bbs"));
  EXPECT_EQ(Dos(dotted).GetAttributes("E:\\", attr), kOk);
  EXPECT_EQ(attr, kAttrDirectory);
  EXPECT_EQ(dos.GetAttributes("NONE.TXT", attr), kFileNotFound);
  EXPECT_EQ(dos.GetAttributes("NONE\\X.TXT", attr), kPathNotFound);

  // Attributes are replaced as a whole: leaving out kAttrReadOnly gives the owner write permission
  // back.
  EXPECT_EQ(dos.SetAttributes("RO.TXT", kAttrArchive), kOk);
  EXPECT_TRUE(OwnerWritable(drive.HostPath("RO.TXT")));
  EXPECT_EQ(dos.SetAttributes("PLAIN.TXT", kAttrReadOnly | kAttrArchive), kOk);
  EXPECT_FALSE(OwnerWritable(drive.HostPath("PLAIN.TXT")));
  // The directory bit describes what an entry is and cannot be set on a file.
  EXPECT_EQ(dos.SetAttributes("PLAIN.TXT", kAttrDirectory), kAccessDenied);
  EXPECT_EQ(dos.SetAttributes("NONE.TXT", kAttrArchive), kFileNotFound);

  // A link planted in a work directory must not let an attribute change reach its target.
  drive.WriteFile("OUTSIDE/TARGET.TXT", "");
  MakeReadOnly(drive.HostPath("OUTSIDE/TARGET.TXT"));
  fs::create_symlink(drive.HostPath("OUTSIDE/TARGET.TXT"), drive.HostPath("LINK.TXT"));
  // The call reports success although nothing changes on the target, which must stay read-only.
  EXPECT_EQ(dos.SetAttributes("LINK.TXT", kAttrArchive), kOk);
  EXPECT_FALSE(OwnerWritable(drive.HostPath("OUTSIDE/TARGET.TXT")));
}

TEST(DosAttributes, FileSizeIsTheSizeOfARegularFileOnly) {
  TempDrive drive;
  Dos& dos = drive.Dos();
  drive.WriteFile("Up/File.Zip", "12345");
  drive.WriteFile("Up/EMPTY.ZIP", "");
  drive.WriteFile("Up/RO.ZIP", "123");
  MakeReadOnly(drive.HostPath("Up/RO.ZIP"));
  drive.MakeDir("Up/SUB.ZIP");
  fs::create_symlink(drive.HostPath("Up/File.Zip"), drive.HostPath("Up/LINK.ZIP"));
  fs::create_symlink(drive.HostPath("Up/GONE.ZIP"), drive.HostPath("Up/DANGLING.ZIP"));
  struct Case {
    std::string_view path;
    std::optional<std::int64_t> size;
  };
  // A link gives its target's 5 bytes, not the length of the link. An empty file gives 0, whereas
  // a directory, a dangling link, a missing file and a root give no value, so callers must not
  // treat the two alike.
  for (const Case& c :
       {Case{"C:\\UP\\FILE.ZIP", 5}, Case{"C:\\UP\\EMPTY.ZIP", 0}, Case{"C:\\UP\\RO.ZIP", 3},
        Case{"C:\\UP\\LINK.ZIP", 5}, Case{"C:\\UP\\SUB.ZIP", std::nullopt},
        Case{"C:\\UP\\DANGLING.ZIP", std::nullopt}, Case{"C:\\UP\\NONE.ZIP", std::nullopt},
        Case{"C:\\NONE\\FILE.ZIP", std::nullopt}, Case{"C:\\", std::nullopt}}) {
    EXPECT_EQ(dos.FileSize(c.path), c.size) << c.path;
  }
}

// The primitives a work directory is emptied and removed with: a listing of ordinary files,
// each made writable, cut to zero length and erased, then the directory itself.
TEST(DosDirectories, EmptyingAWorkDirectoryClearsReadOnlyAndLeavesLinkTargetsAlone) {
  TempDrive drive;
  Dos& dos = drive.Dos();
  drive.WriteFile("WORK/A.EXE", "payload");
  drive.WriteFile("WORK/RO.TXT", "ro");
  MakeReadOnly(drive.HostPath("WORK/RO.TXT"));
  drive.WriteFile("OUTSIDE/KEEP.TXT", "keep");
  MakeReadOnly(drive.HostPath("OUTSIDE/KEEP.TXT"));
  fs::create_symlink(drive.HostPath("OUTSIDE/KEEP.TXT"), drive.HostPath("WORK/LINK.TXT"));
  fs::create_directory_symlink(drive.HostPath("OUTSIDE"), drive.HostPath("WORK/DIRLINK"));

  // The search returns bare names, which resolve against the current directory, so the loop works
  // only from inside WORK.
  ASSERT_EQ(dos.ChangeDirectory("C:\\WORK"), kOk);
  FindSearch search;
  SearchRec rec;
  // The removal at the end succeeds only on an empty directory, so this listing must offer RO.TXT
  // and both links as well as A.EXE, although the mask names just the archive bit.
  for (IoResult r = search.First(dos, "*.*", kAttrArchive, rec); r == kOk; r = search.Next(rec)) {
    // This comes first because creating over or erasing a read-only file is refused. On a link it
    // leaves the target as it was.
    dos.SetAttributes(rec.name, kAttrArchive);
    RecordFile cut;
    // Creating cuts an ordinary file to zero length. For LINK.TXT the target must keep its
    // content, so a failure here is tolerated and only an opened file is closed.
    if (cut.Create(dos, rec.name, 1) == kOk) cut.Close();
    dos.Erase(rec.name);
  }
  // The current directory cannot be removed, so WORK is left first.
  ASSERT_EQ(dos.ChangeDirectory(".."), kOk);
  EXPECT_EQ(dos.RemoveDirectory("C:\\WORK"), kOk);
  EXPECT_FALSE(drive.Exists("WORK"));
  EXPECT_EQ(drive.ReadFile("OUTSIDE/KEEP.TXT"), "keep");
  EXPECT_FALSE(OwnerWritable(drive.HostPath("OUTSIDE/KEEP.TXT")));
}

TEST(DosFreeSpace, ByDriveNumber) {
  TempDrive drive;
  const Dos& dos = drive.Dos();
  // Number 0 means the current drive and 3 means C:, so both ask about the same place here.
  EXPECT_GT(dos.FreeSpace(0), 0);
  EXPECT_GT(dos.FreeSpace(3), 0);
  EXPECT_EQ(dos.FreeSpace(4), -1);  // D: is not mapped
  // Z: is 26, so 27 is the first number past the alphabet. Out-of-range numbers give -1, just like
  // an unmapped drive.
  EXPECT_EQ(dos.FreeSpace(27), -1);
  EXPECT_EQ(dos.FreeSpace(-1), -1);
}

// A drive mapped to / spans every mount; the figure must be the one of the file system that
// holds the directory asked about, not the root's.
// The last component of a path is judged by what is there: a link by where it leads for a
// directory change and for the free-space figure, never for creating, erasing or removing.
TEST(DosDirectories, ALinkAsTheLastComponent) {
  TempDrive drive;
  Dos& dos = drive.Dos();
  drive.MakeDir("REAL");
  drive.WriteFile("FILE.TXT", "");
  fs::create_symlink(drive.HostPath("REAL"), drive.HostPath("TODIR"));
  fs::create_symlink(drive.HostPath("FILE.TXT"), drive.HostPath("TOFILE"));
  // GONE is never created. A check that follows links would take DANGLING for a free name,
  // although the entry exists.
  fs::create_symlink(drive.HostPath("GONE"), drive.HostPath("DANGLING"));
  EXPECT_EQ(dos.ChangeDirectory("C:\\TOFILE"), kPathNotFound);
  EXPECT_EQ(dos.ChangeDirectory("C:\\DANGLING"), kPathNotFound);
  EXPECT_EQ(dos.ChangeDirectory("C:\\TODIR"), kOk);
  // The current directory carries the link's name, not that of REAL.
  EXPECT_EQ(dos.CurrentDirectory(), "C:\\TODIR");
  EXPECT_EQ(dos.ChangeDirectory("C:\\"), kOk);
  EXPECT_GE(dos.FreeSpaceAt("C:\\DANGLING"), 0);  // the figure of the directory it lies in
  EXPECT_GE(dos.FreeSpaceAt("C:\\TODIR"), 0);
  // The dangling link occupies the name, so neither a directory nor, further down, a renamed file
  // may take it.
  EXPECT_EQ(dos.MakeDirectory("C:\\DANGLING"), kAccessDenied);
  // The same link was accepted for a directory change above, but removal looks at the link itself,
  // which is no directory.
  EXPECT_EQ(dos.RemoveDirectory("C:\\TODIR"), kPathNotFound);
  EXPECT_TRUE(fs::is_directory(drive.HostPath("REAL")));
  EXPECT_EQ(dos.Rename("C:\\FILE.TXT", "C:\\DANGLING"), kAccessDenied);
  EXPECT_TRUE(fs::exists(drive.HostPath("FILE.TXT")));
}

TEST(DosFreeSpace, IsTheFigureOfTheFileSystemHoldingThePath) {
  struct stat root_info {};
  struct stat shm_info {};
  // Equal device numbers mean one file system, and then the two figures could not show which path
  // was measured.
  if (stat("/", &root_info) != 0 || stat("/dev/shm", &shm_info) != 0 ||
      root_info.st_dev == shm_info.st_dev) {
    GTEST_SKIP() << "/dev/shm is not a file system of its own here";
  }
  const auto free_of = [](const char* path) {
    struct statvfs vfs {};
    statvfs(path, &vfs);
    // Available blocks times the fragment size give bytes. Doubles keep the later subtraction
    // signed.
    return static_cast<double>(vfs.f_bavail) * static_cast<double>(vfs.f_frsize);
  };
  Dos dos(*DriveMap::Parse("C=/"));
  const double shm = free_of("/dev/shm");
  const double root = free_of("/");
  // With 64 MiB between the figures and 16 MiB of tolerance around each, no value can pass for
  // both.
  ASSERT_GT(std::abs(shm - root), 64.0 * 1024 * 1024) << "the two figures are too close to tell";
  // Other processes write meanwhile: near the right figure is enough.
  const auto near = [](double a, double b) { return std::abs(a - b) < 16.0 * 1024 * 1024; };
  EXPECT_TRUE(near(static_cast<double>(dos.FreeSpaceAt("C:\\DEV\\SHM")), shm));
  // The last component need not exist; its directory then decides. When that directory is missing
  // too, as at the end of this test, the result is -1.
  EXPECT_TRUE(near(static_cast<double>(dos.FreeSpaceAt("C:\\DEV\\SHM\\NOT-MADE.YET")), shm));
  ASSERT_EQ(dos.ChangeDirectory("C:\\DEV\\SHM"), kOk);
  // Number 0 measures the current directory, not the drive's root, so the figure changes with the
  // directory although the drive stays C:.
  EXPECT_TRUE(near(static_cast<double>(dos.FreeSpace(0)), shm));
  ASSERT_EQ(dos.ChangeDirectory("C:\\"), kOk);
  EXPECT_TRUE(near(static_cast<double>(dos.FreeSpace(0)), root));
  EXPECT_EQ(dos.FreeSpaceAt("C:\\NO\\SUCH\\DIR"), -1);
}

}  // namespace
}  // namespace kelvane::dos
