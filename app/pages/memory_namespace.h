#pragma once
// The agent-memory namespace rule: the folder under "ai/memory" that holds one agent's (or one
// project's) memory pages, and the namespaces a client is limited to. Checked wherever a
// namespace arrives from outside: client registration, the memory routes, the command line.

#include <cstddef>
#include <string_view>

#include "core/pages/page_error.h"

namespace sorvel {

inline constexpr std::size_t kMaxAgentNamespaceBytes = 64;

// 1 to 64 bytes of ASCII letters, digits, "-" and "_". Otherwise InvalidFolderName with
// "agent namespace must be 1-64 characters" or "agent namespace must contain only
// alphanumeric, hyphens, and underscores" (the length is checked first).
core::PageResult<void> validate_agent_namespace(std::string_view ns);

}  // namespace sorvel
