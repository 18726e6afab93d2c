#pragma once
// The logging facility of the desktop application: Info by default, Warn for the search
// engine's targets, standard output plus "<product>.log" and "sorvel.log" in the application's
// log directory (rotated over 2,000,000 bytes), and the engine's records routed into it.

#include <expected>
#include <string>

namespace sorvel::context {
struct AppContext;
}

namespace sorvel::desktop {

std::expected<void, std::string> start_logging(const context::AppContext& ctx);

}  // namespace sorvel::desktop
