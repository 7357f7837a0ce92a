// Writes the demo BBS tree below the directory given as the only argument (drive C:).

#include <cstdio>

#include "tests/support/bbs_tree.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kelvane-mkdemo HOST_DIR_FOR_DRIVE_C\n");
    return 2;
  }
  kelvane::test::BbsTree tree(argv[1]);
  tree.config.BoardName = "The Lumbrix";
  tree.users = {{0, "Arlo Pennick", 255, 255}, {1, "Demo Caller", 50, 50}};
  tree.dir_entries = {{"NOTES   .TXT", "Release notes of the demo board", 1}};
  tree.Write();
  tree.WriteFile("UP/NOTES.TXT", "Kelvane demo upload: a plain text file.\r\n");
  tree.WriteFile("KELVANE/NOVIRI.MSG", "Your upload was scanned and found clean.\r\n");
  std::printf("demo tree written below %s\n", argv[1]);
  return 0;
}
