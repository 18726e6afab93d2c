// Tests of the scripts under scripts/ replace the programs those call with small shell stubs
// that record how they were called, one line each, in a log the test reads back.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/sync/git_test_util.h"

namespace sorvel::testing {

// An executable /bin/sh script at `path` (its folder is made).
inline void write_stub(const std::filesystem::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}

// The lines of a log the stubs appended to, in order; none when it does not exist.
inline std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  const std::string text = std::filesystem::exists(path) ? read_file(path) : std::string();
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

}  // namespace sorvel::testing
