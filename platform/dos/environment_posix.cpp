/*
 * Builds an Environment from the process's environ list, splitting each string at its first "=",
 * so A=b=c yields the value b=c.
 */
#include <unistd.h>

#include "platform/dos/environment.h"

namespace kelvane::dos {

Environment Environment::FromProcess() {
  Environment env;
  if (environ == nullptr) return env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text{*entry};
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    const std::string_view name = text.substr(0, equals);
    // Appending directly, not through Set, preserves duplicate names.
    env.entries_.emplace_back(std::string{name}, std::string{text.substr(equals + 1)});
  }
  return env;
}

}  // namespace kelvane::dos
