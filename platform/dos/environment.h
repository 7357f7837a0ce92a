#pragma once
// The environment a program runs with and passes to its children, and the DOS PATH built
// from it.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvane::dos {

/// A snapshot of name=value pairs. Changing it never changes the process's own environment;
/// it is what `Exec` hands to a child.
class Environment {
 public:
  /// An empty environment (tests build theirs with `Set`).
  Environment() = default;

  /// A copy of the process's environment as it is now. Entries without "=" are skipped.
  static Environment FromProcess();

  /// The value of `name`. DOS keeps names in upper case, so a name that is not present exactly
  /// as written is looked up once more upper-cased (a..z only): Get("Path") finds PATH.
  /// nullopt when neither is present. A name present twice yields its first value.
  std::optional<std::string> Get(std::string_view name) const;

  /// Sets `name` to `value`, replacing every entry of exactly that name (in the place of the
  /// first one) or appending a new entry. Returns false, and changes nothing, when `name` is
  /// empty or holds "=" or a NUL byte, or `value` holds a NUL byte: such an entry could not
  /// be passed on intact.
  bool Set(std::string_view name, std::string_view value);

  /// Removes every entry of exactly that name; nothing happens when there is none.
  void Unset(std::string_view name);

  /// The entries as "name=value" strings, in order, for a child's environment.
  std::vector<std::string> Envp() const;

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

/// Converts a host directory (absolute path) into its DOS form, or nullopt when it lies
/// outside every mapped drive.
using HostToDos = std::function<std::optional<std::string>(std::string_view host_dir)>;

/// The DOS PATH that program searches use: KELVANE_PATH, taken as it is (DOS form, entries
/// separated by ";"), when it is set, even when empty; otherwise the host PATH with each
/// entry turned into DOS form by `to_dos`, joined with ";". Host entries that are empty or
/// relative, that `to_dos` cannot convert, or whose DOS form would hold a ";" are dropped.
/// Empty when neither variable is set.
std::string DosPath(const Environment& env, const HostToDos& to_dos);

}  // namespace kelvane::dos
