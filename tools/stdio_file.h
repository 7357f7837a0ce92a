#pragma once
// A C stdio file that closes itself.

#include <cstdio>
#include <memory>

namespace kelvane::tools {

/// Closes a FILE* (for std::unique_ptr).
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

/// An open stdio file, closed when it goes.
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace kelvane::tools
