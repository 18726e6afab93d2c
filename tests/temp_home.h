#pragma once
// A HOME of its own for a child process: a fresh temporary folder, removed with everything in it
// when the test ends, so no test reads or writes the real user's settings, tokens or markers.

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>
#include <system_error>

namespace sorvel::testing {

struct TempHome {
  // `always` is added to every environment that env() makes, unless the call names it itself.
  explicit TempHome(std::map<std::string, std::string> always = {}) : always(std::move(always)) {
    std::string t = (std::filesystem::temp_directory_path() / "sorvel-home-XXXXXX").string();
    if (::mkdtemp(t.data())) path = t;
  }
  ~TempHome() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  // The child's whole environment: HOME, the fixed variables, then `more`.
  std::map<std::string, std::string> env(std::map<std::string, std::string> more = {}) const {
    more["HOME"] = path.string();
    more.insert(always.begin(), always.end());
    return more;
  }

  std::filesystem::path path;
  std::map<std::string, std::string> always;
};

}  // namespace sorvel::testing
