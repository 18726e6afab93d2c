// The local API over a vault (fresh, or holding the pages a benchmark wrote), for load runs
// beside other servers: the search index is built from the pages found, then it prints the port
// and a Secrets client's token (a Notes client's with --notes, whose page reads the secret-read
// limit does not count) on one line and serves until standard input closes. With --notes-too a
// second line holds a Notes client's token beside the first line's Secrets one.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include "app/local_api/clients.h"
#include "app/local_api/server.h"
#include "app/local_api/test_services.h"
#include "app/search/indexing.h"
#include "core/util/random.h"
#include "core/vault/settings_file.h"

int main(int argc, char** argv) {
  using namespace sorvel;
  const std::string_view flag = argc == 3 ? argv[2] : "";
  const bool notes = flag == "--notes", notes_too = flag == "--notes-too";
  if (argc != 2 && !notes && !notes_too) {
    std::fprintf(stderr, "usage: local_api_serve VAULT_DIR [--notes | --notes-too]\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  std::filesystem::create_directories(root / ".zuzovidodod");
  (void)core::write_config(root, core::VaultConfig::default_config());
  auto client = register_client(root, "Load", notes ? ClientScope::Notes : ClientScope::Secrets, {}, std::nullopt);
  if (!client) {
    std::fprintf(stderr, "%s\n", client.error().c_str());
    return 1;
  }
  std::string second_line;
  if (notes_too) {
    auto reader = register_client(root, "Load notes", ClientScope::Notes, {}, std::nullopt);
    if (!reader) {
      std::fprintf(stderr, "%s\n", reader.error().c_str());
      return 1;
    }
    second_line = std::string(reader->token.view()) + "\n";
  }
  AsyncRuntime runtime;  // the desktop's own size
  auto services = std::make_shared<testing::TestServices>(&runtime);
  (void)services->vault->set_root(root);
  core::SecretBytes key(32);
  (void)core::fill_random(key.span());
  (void)services->vault->store_master_key(std::move(key));
  if (auto opened = open_search_index(root, *services->search); !opened) {
    std::fprintf(stderr, "search index: %s\n", opened.error().message().c_str());
    return 1;
  }
  {
    auto lock = services->search->mutex.lock();
    if (auto built = rebuild_index_from_pages(*services->search->engine, collect_search_docs(root)); !built) {
      std::fprintf(stderr, "search index: %s\n", built.error().message().c_str());
      return 1;
    }
  }
  auto state = std::make_shared<LocalApiState>();
  auto started = start_server(
      state, ServerHost{&runtime.context(), [services] { return services; }, ServerLimits{}}, 0,
      nullptr);
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  // One write, so a reader that sees the file grow finds both lines.
  std::cout << (std::to_string(state->current_port()) + " " + std::string(client->token.view()) + "\n" +
                second_line)
            << std::flush;
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  stop_server(*state);
  while (state->is_running()) ::usleep(10'000);
  return 0;
}
