#include "setup/list_editors.h"

namespace kelvane::setup {

void EditCommentDirList(Setup& /*setup*/) {}

}  // namespace kelvane::setup
