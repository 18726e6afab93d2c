#pragma once
// One field line of a secret block ("key: value"), as the page store reads it and as a shared
// secret carries it.

#include <string>

namespace sorvel::core {

struct SecretField {
  std::string key;
  std::string value;
  friend bool operator==(const SecretField&, const SecretField&) = default;
};

}  // namespace sorvel::core
