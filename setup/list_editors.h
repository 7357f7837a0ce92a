#pragma once
// The list files the setup writes for the scanner: ComntDir.Lst.

#include "setup/setup_context.h"

namespace kelvane::setup {

/// The comment-directory list editor, run once after the main menu. Not built yet: it
/// returns without touching ComntDir.Lst.
void EditCommentDirList(Setup& setup);

}  // namespace kelvane::setup
