#pragma once
// Advice on how well the fields of a stored credential suit autofill: a value holding both an
// identity and a secret, several credentials in one block, a password without an identity
// field (or the reverse), and keys that look like credential fields but are not the names
// autofill looks for. Advice only: a store never fails on it.

#include <string>
#include <vector>

#include "core/pages/secret_field.h"

namespace sorvel {

// The fields in key order; the warning texts in the order of the findings.
std::vector<std::string> autofill_warnings(const std::vector<core::SecretField>& fields);

}  // namespace sorvel
