#pragma once
// The peer programs of the end-to-end tests. Without its peer a test is skipped on a
// developer's machine; under CI=true it fails, since the test set-up installs every peer there
// and a skip would hide a check that never ran.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace sorvel::testing {

inline bool peers_required() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

// Whether `name` (a fixed program name, not outside input) is on PATH.
inline bool have_program(std::string_view name) {
  std::string cmd = "command -v '" + std::string(name) + "' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace sorvel::testing

// Skips the test (fails it under CI=true) unless `available`; `what` names the missing peer.
// For the test body or a fixture's SetUp.
#define SORVEL_REQUIRE_PEER(available, what)                                                  \
  do {                                                                                        \
    if (!(available)) {                                                                       \
      if (::sorvel::testing::peers_required())                                                \
        GTEST_FAIL() << what << " is missing (CI=true: the test set-up installs every peer)"; \
      else                                                                                    \
        GTEST_SKIP() << what << " is missing";                                                \
    }                                                                                         \
  } while (0)
