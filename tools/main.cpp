// kelvane-dostool: one program for every stand-in DOS program, chosen by the name it was
// started under (PKUNZIP.EXE, ARJ.EXE, SCAN.EXE, ...). Started as kelvane-dostool itself, it
// takes that name as its first argument.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tools/process.h"
#include "tools/stand_ins.h"

int main(int argc, char** argv) {
  std::string_view name = argc > 0 ? argv[0] : "";
  if (std::size_t slash = name.rfind('/'); slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  int first = 1;
  if (name == "kelvane-dostool") {
    if (argc < 2) {
      std::fprintf(stderr, "usage: kelvane-dostool PROGRAM.EXE [command tail]\n");
      return 1;
    }
    name = argv[1];
    first = 2;
  }
  std::vector<std::string> args(argv + first, argv + argc);
  try {
    return kelvane::tools::RunStandIn(name, args);
  } catch (const kelvane::tools::NoAnswer& why) {
    // Unwound first, so that no staging directory stays behind.
    kelvane::tools::EndWithoutVerdict(why);
  }
}
