#include "app/cli/cli.h"

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <iostream>
#include <vector>

namespace sorvel::cli {
namespace {

constexpr const char* kVersion = "sorvel 4.2.0";

[[noreturn]] void exit_with_usage_error(CLI::App& app, const CLI::ParseError& e) {
  std::cerr << "error: " << e.what() << "\n\n" << app.help() << std::flush;
  std::exit(2);
}

}  // namespace

CliOutcome run_cli(std::span<const std::string> args) {
  CLI::App app{"Sorvel: a personal notes vault with encrypted secret storage", "sorvel"};
  app.set_version_flag("-V,--version", kVersion, "Print version");
  bool tray = false;
  app.add_flag("--tray", tray, "Start in tray-only mode (no main window)");

  // CLI11 wants the program name first and the rest in reverse order.
  std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
  std::reverse(rest.begin(), rest.end());
  try {
    app.parse(rest);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help() << std::flush;
    std::exit(0);
  } catch (const CLI::CallForAllHelp&) {
    std::cout << app.help("", CLI::AppFormatMode::All) << std::flush;
    std::exit(0);
  } catch (const CLI::CallForVersion&) {
    std::cout << kVersion << '\n' << std::flush;
    std::exit(0);
  } catch (const CLI::ParseError& e) {
    exit_with_usage_error(app, e);
  }

  if (tray) {
    setenv("SORVEL_TRAY_ONLY", "1", 1);
    return false;
  }
  // No subcommand: the desktop application takes over.
  return false;
}

}  // namespace sorvel::cli
