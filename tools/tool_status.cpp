#include "tools/tool_status.h"

#include <algorithm>
#include <initializer_list>

namespace kelvane::tools {

namespace {

bool OneOf(int status, std::initializer_list<int> statuses) {
  return std::find(statuses.begin(), statuses.end(), status) != statuses.end();
}

}  // namespace

StatusMeaning MeaningOfStatus(Tester tester, int status, std::string_view output) {
  if (status == 0) return StatusMeaning::kSound;
  bool damaged = false;
  switch (tester) {
    case Tester::kUnzip:
      // 2 and 3: a generic and a severe error in the ZIP format; 9: no ZIP end record in a file
      // that exists; 51: the archive ends too early. 1 is only a warning, and also what unzip
      // gives for a member skipped for its method or its password; 81 and 82 are those alone.
      damaged = OneOf(status, {2, 3, 9, 51});
      break;
    case Tester::kArj:
      // 3: a header or file CRC error (the password case is ruled out before any test: a
      // garbled archive is never tested); 9: not an ARJ archive. 2 is "fatal error", whatever
      // the cause.
      damaged = OneOf(status, {3, 9});
      break;
    case Tester::kSevenZip:
      // 2 is "fatal error" of any kind; only the data errors it names are damage.
      damaged = status == 2 &&
                (output.find("CRC Failed") != std::string_view::npos ||
                 output.find("Data Error") != std::string_view::npos ||
                 output.find("Headers Error") != std::string_view::npos) &&
                output.find("Wrong password") == std::string_view::npos;
      break;
    case Tester::kLhasa:
    case Tester::kLsar:
    case Tester::kNomarch:
    case Tester::kUnar:
      // They document no statuses and give 1 for a test or an unpacking that failed.
      damaged = status == 1;
      break;
  }
  return damaged ? StatusMeaning::kDamaged : StatusMeaning::kNoVerdict;
}

}  // namespace kelvane::tools
