#pragma once
// Pascal's Halt: ends a program with an exit code from anywhere in its run.

namespace kelvane::dos {

/// Thrown by EndProcess and caught only by a program's entry, which lets the owners of the
/// port and the terminal release them (their destructors) before it returns the code.
struct ProcessEnd {
  int code;
};

/// Ends the program at once with `code` as the process's exit code.
[[noreturn]] inline void EndProcess(int code) {
  throw ProcessEnd{code};
}

}  // namespace kelvane::dos
