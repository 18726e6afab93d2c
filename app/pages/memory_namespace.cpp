/*
 * Checks a namespace name by its length in bytes and then byte by byte.
 */
#include "app/pages/memory_namespace.h"

namespace sorvel {

core::PageResult<void> validate_agent_namespace(std::string_view ns) {
  if (ns.empty() || ns.size() > kMaxAgentNamespaceBytes)
    return std::unexpected(
        core::PageError::invalid_folder_name("agent namespace must be 1-64 characters"));
  for (char c : ns) {
    // Explicit ASCII ranges, independent of locale: dots, slashes and bytes above 127 fail, so an
    // accepted name is always one path component.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok)
      return std::unexpected(core::PageError::invalid_folder_name(
          "agent namespace must contain only alphanumeric, hyphens, and underscores"));
  }
  return {};
}

}  // namespace sorvel
