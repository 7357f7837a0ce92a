#pragma once
// A TCP port of 127.0.0.1 for a test's own daemon to listen on.

namespace kelvane::test {

/// A port that nothing listens on now (bound to port 0, read back, let go); -1 when none could
/// be had.
int FreeLoopbackPort();

}  // namespace kelvane::test
