#pragma once
// The environment handed to a `sorvel` child that a test starts with an environment of its own.

#include <cstdlib>
#include <map>
#include <string>

namespace sorvel::testing {

// The sanitizers' settings of this run, by name.
inline std::map<std::string, std::string> sanitizer_settings() {
  std::map<std::string, std::string> settings;
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) settings[name] = value;
  }
  return settings;
}

// Adds the sanitizers' settings of this run where `env` names none, so that a child obeys the
// same leak suppressions as the test itself: OpenSSL's state of a thread still ending when the
// child exits is otherwise reported as a leak, and the child's exit status with it.
inline void keep_sanitizer_settings(std::map<std::string, std::string>& env) {
  env.merge(sanitizer_settings());
}

}  // namespace sorvel::testing
