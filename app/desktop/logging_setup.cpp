/*
 * Sets up logging in a fixed order: directory, levels, files, then standard output and the
 * engine's sink. The first failure returns its text at once, so the last two are switched on only
 * after both files are open.
 */
#include "app/desktop/logging_setup.h"

#include <system_error>

#include "app/context/app_context.h"
#include "app/xdg/xdg_dirs.h"
#include "core/util/log.h"
#include "quernix/common/log.h"

namespace sorvel::desktop {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kLogFileMax = 2'000'000;

}  // namespace

std::expected<void, std::string> start_logging(const context::AppContext& ctx) {
  auto dir = app_log_dir(ctx.config.identifier);
  if (!dir) return std::unexpected(std::string("cannot determine the log directory"));
  std::error_code ec;
  // A directory that is already there is not an error, so later starts pass here too.
  fs::create_directories(*dir, ec);
  if (ec) return std::unexpected("cannot create the log directory " + dir->string() + ": " + ec.message());
  log::set_level("", log::Level::Info);
  for (const char* t : {"quernix", "quernix::indexer", "quernix::directory"}) log::set_level(t, log::Level::Warn);
  // With the product name "Sorvel" the names are Sorvel.log and sorvel.log, which differ only in
  // case.
  for (const std::string& name : {ctx.config.product_name + ".log", std::string("sorvel.log")}) {
    if (!log::open_log_file(*dir / name, kLogFileMax)) {
      return std::unexpected("cannot open the log file " + (*dir / name).string());
    }
  }
  log::enable_stdout();
  quernix::log::set_sink([](quernix::log::Level level, std::string_view target, std::string_view text) {
    using Q = quernix::log::Level;
    // A level that is none of the four named becomes Error.
    log::Level l = level == Q::Trace   ? log::Level::Trace
                   : level == Q::Debug ? log::Level::Debug
                   : level == Q::Info  ? log::Level::Info
                   : level == Q::Warn  ? log::Level::Warn
                                       : log::Level::Error;
    log::write(l, target, text);
  });
  return {};
}

}  // namespace sorvel::desktop
