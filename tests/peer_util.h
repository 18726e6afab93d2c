#pragma once
// Running peer programs from the end-to-end tests.

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace sorvel::testing {

inline constexpr const char* kPython = "/usr/bin/python3";

// The command's standard output (through the shell).
inline std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  ::pclose(p);
  return out;
}

// Whether Debian's python3 can import every module of the comma-separated list.
inline bool python_has(const char* modules) {
  if (!std::filesystem::exists(kPython)) return false;
  std::string cmd = std::string(kPython) + " -c 'import " + modules + "' 2>/dev/null";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace sorvel::testing
