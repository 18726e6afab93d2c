#pragma once
// Local API tokens: a 5-character scope prefix ("srvn_" Notes, "srvs_" Secrets) and the 64
// lowercase hex digits of 32 bytes from the OS random source (69 characters).

#include <string>

#include "core/util/secret.h"

namespace sorvel {

enum class TokenScope { Notes, Secrets };

// Never fails: a random source that cannot deliver is an unrecoverable fault of the system.
core::SecretString generate_api_token(TokenScope scope);

}  // namespace sorvel
