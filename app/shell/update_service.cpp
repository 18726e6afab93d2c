// The updater as the interface calls it: check, download (with progress events), install.
// The network work runs on its own thread so the window stays responsive; answers and events
// go through the reply and the shell's emit, which both marshal onto the main loop.

#include <unistd.h>

#include <mutex>
#include <thread>

#include "app/shell/shell_impl.h"
#include "app/update/update_fetch.h"
#include "core/util/log.h"
#include "core/util/thread.h"

namespace sorvel::shell {

// What one running shell knows of the update in progress.
struct UpdaterState {
  std::mutex mu;
  std::optional<UpdateManifest> found;  // from the last check
  std::vector<std::uint8_t> verified;   // a downloaded file whose signature verified
  bool busy = false;
  Shell* shell = nullptr;  // cleared when the shell goes, so a late progress report goes nowhere
};

// Held by the shell; its end cuts the running step off from the shell.
struct UpdaterOwner {
  std::shared_ptr<UpdaterState> state = std::make_shared<UpdaterState>();
  ~UpdaterOwner() {
    std::lock_guard l(state->mu);
    state->shell = nullptr;
  }
};

namespace {

using nlohmann::json;
constexpr std::string_view kUpdateServiceLog = "sorvel_lib::shell";

std::expected<std::filesystem::path, std::string> running_executable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("cannot find the running program: " + ec.message());
  return p;
}

json manifest_json(const UpdateManifest& m) {
  return json{{"version", m.version}, {"notes", m.notes}, {"date", m.pub_date}};
}

}  // namespace

bool handle_updater_call(Shell::Impl& impl, std::string_view cmd, const nlohmann::json& args,
                         const ReplyPtr& reply) {
  (void)args;
  if (!cmd.starts_with("updater|")) return false;
  if (!impl.updater) {
    impl.updater = std::make_shared<UpdaterOwner>();
    impl.updater->state->shell = impl.self;
  }
  auto state = impl.updater->state;
  UpdaterSettings settings{impl.ctx.config.updater_endpoint, impl.ctx.config.updater_pubkey};
  std::string version = impl.ctx.config.version;
  UpdateFetchOptions opts = impl.options.updater_fetch;
  std::filesystem::path install_target = impl.options.update_install_target;

  bool check = cmd == "updater|check";
  bool download = cmd == "updater|download" || cmd == "updater|download_and_install";
  bool install = cmd == "updater|install" || cmd == "updater|download_and_install";
  if (!check && !download && !install) return false;
  {
    std::lock_guard l(state->mu);
    if (state->busy) {
      reply->answer(error_answer("an update step is already running"));
      return true;
    }
    state->busy = true;
  }
  std::thread([=] {
    core::set_thread_name("sorvel-updater");
    auto finish = [&](commands::IpcAnswer a) {
      {
        std::lock_guard l(state->mu);
        state->busy = false;
      }
      reply->answer(std::move(a));
    };
    if (check) {
      auto r = check_for_update(settings, version, opts);
      if (!r) {
        log::warn(kUpdateServiceLog, "[updater] check failed: {}", r.error());
        return finish(error_answer(r.error()));
      }
      std::lock_guard l(state->mu);
      state->found = *r;
      state->verified.clear();
      state->busy = false;
      return reply->answer(value_answer(*r ? manifest_json(**r) : json(nullptr)));
    }
    std::optional<UpdateManifest> found;
    {
      std::lock_guard l(state->mu);
      found = state->found;
    }
    if (!found) return finish(error_answer("no update was found by a check"));
    if (download) {
      auto data = download_update(
          settings, *found,
          [state](std::uint64_t received, std::uint64_t total) {
            std::lock_guard l(state->mu);
            if (state->shell)
              state->shell->emit("updater-download-progress", json{{"received", received}, {"total", total}});
          },
          opts);
      if (!data) {
        log::warn(kUpdateServiceLog, "[updater] download of {} refused: {}", found->version,
                  data.error());
        return finish(error_answer(data.error()));
      }
      std::lock_guard l(state->mu);
      state->verified = std::move(*data);
    }
    if (install) {
      std::vector<std::uint8_t> data;
      {
        std::lock_guard l(state->mu);
        data = state->verified;
      }
      if (data.empty()) return finish(error_answer("no verified update has been downloaded"));
      auto target = install_target.empty() ? running_executable()
                                           : std::expected<std::filesystem::path, std::string>(install_target);
      if (!target) return finish(error_answer(target.error()));
      // The signature is checked once more by the installer itself, on the very bytes it writes.
      auto done = install_update(settings, data, found->signature, *target);
      if (!done) return finish(error_answer(done.error()));
      log::info(kUpdateServiceLog, "[updater] installed version {}", found->version);
    }
    finish(value_answer(nullptr));
  }).detach();
  return true;
}

}  // namespace sorvel::shell
