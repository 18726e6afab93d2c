#pragma once
// The address of the hosted web application this process talks to: the compiled-in
// `kWebAppOrigin`, or, for a test of the whole program, a local stand-in named by the
// environment variable `kWebAppOriginTestVar`. Only a plain loopback origin is taken from it
// (http or https, a loopback host, a port, nothing after), so the variable cannot send the
// account's e-mail, codes or credentials anywhere but to this computer.

#include <expected>
#include <string>

#include "app/context/app_context.h"

namespace sorvel::context {

inline constexpr const char* kWebAppOriginTestVar = "SORVEL_TEST_WEB_APP_ORIGIN";

struct WebAppOrigin {
  std::string origin;
  bool stand_in = false;  // a loopback address from the test variable: plain http is allowed
};

// `test_value` is the variable's value (null or empty when unset).
std::expected<WebAppOrigin, std::string> web_app_origin_for_process(const char* test_value);

}  // namespace sorvel::context
