// Prints the configured content security policy of the interface's entry page (no asset hashes:
// the interface's test server adds those of the files it serves, as the window shell does).

#include <cstdio>

#include "app/context/app_context.h"

int main() {
  sorvel::context::AppContext ctx = sorvel::context::build_generated_context({});
  std::puts(sorvel::context::csp_header(ctx, "/index.html").c_str());
  return 0;
}
