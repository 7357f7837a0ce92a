// The demo's helper: writes the demo BBS tree below a host directory (drive C:), or prints a
// frame of a screen log as text.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/pc/cp437.h"
#include "tests/support/bbs_tree.h"

namespace {

int WriteTree(const char* root) {
  kelvane::test::BbsTree tree(root);
  tree.config.BoardName = "The Lumbrix";
  tree.users = {{0, "Arlo Pennick", 255, 255}, {1, "Demo Caller", 50, 50}};
  tree.dir_entries = {{"NOTES   .TXT", "Release notes of the demo board", 1},
                      {"GAMES   .ZIP", "Two games for the demo", 1},
                      {"EVIL    .ZIP", "Something that looks like a game", 1}};
  tree.Write();
  tree.WriteFile("UP/NOTES.TXT", "Kelvane demo upload: a plain text file.\r\n");
  tree.WriteFile("KELVANE/NOVIRI.MSG", "Your upload was scanned and found clean.\r\n");
  tree.WriteFile("KELVANE/YESVIRI.MSG", "Your upload held a virus; it was quarantined.\r\n");
  // The board's list of names already taken, which the trash-can stage appends to.
  tree.WriteFile("BBS/GFILES/TRASHCAN.FIL", "");
  std::printf("demo tree written below %s\n", root);
  return 0;
}

// Prints frame `index` (from 0; negative counts from the end) of a screen log, row by row.
int ShowFrame(const char* path, int index) {
  std::ifstream in(path, std::ios::binary);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const int frames = static_cast<int>(log.size() / 4000);
  if (index < 0) index += frames;
  if (index < 0 || index >= frames) {
    std::fprintf(stderr, "%s holds %d frames\n", path, frames);
    return 1;
  }
  for (int row = 0; row < 25; ++row) {
    std::string line;
    for (int col = 0; col < 80; ++col) {
      const auto ch = static_cast<std::uint8_t>(log[static_cast<std::size_t>(index) * 4000 +
                                                    static_cast<std::size_t>(row * 80 + col) * 2]);
      line += ch < 0x20 ? std::string(" ") : kelvane::pc::Cp437ToUtf8(ch);
    }
    std::printf("%s\n", line.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A directory is never an option: "kelvane-mkdemo --help" must not make a tree of that name.
  if (argc == 2 && argv[1][0] != '-') return WriteTree(argv[1]);
  if (argc == 4 && std::string(argv[1]) == "--screen") {
    return ShowFrame(argv[2], std::atoi(argv[3]));
  }
  std::fprintf(stderr,
               "usage: kelvane-mkdemo HOST_DIR_FOR_DRIVE_C\n"
               "       kelvane-mkdemo --screen SCREEN_LOG FRAME\n");
  return 2;
}
