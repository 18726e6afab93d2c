#include "app/cli/page_commands.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/terminal/output.h"
#include "core/util/utf8.h"

namespace sorvel::cli {
namespace {

using Reply = ApiResult;

Reply run_one(const ApiConnection& api, const CliCommand& command) {
  if (std::holds_alternative<Status>(command)) return api_get(api, "/api/status");
  if (auto* c = std::get_if<Search>(&command))
    return api_get(api, "/api/search?q=" + percent_encode_component(c->query));
  if (auto* c = std::get_if<Read>(&command))
    return api_get(api, "/api/pages/" + percent_encode_component(c->path));
  if (auto* c = std::get_if<Create>(&command)) {
    nlohmann::ordered_json body;
    body["title"] = c->title;
    body["folder"] = c->folder;
    body["content"] = c->content ? *c->content : read_stdin_text();
    return api_post_json(api, "/api/pages", body);
  }
  if (auto* c = std::get_if<Update>(&command)) {
    nlohmann::ordered_json body;
    if (c->content) {
      body["content"] = *c->content;
    } else {
      // Unlike a new page, an existing one would lose its text to input that never came:
      // only a whole, readable, non-empty input replaces it.
      std::string text, error;
      if (!read_all_stdin(text, error) || text.empty())
        return std::unexpected(
            std::string("no content read from standard input; use -c '' to empty the page"));
      body["content"] = std::move(text);
    }
    return api_put_json(api, "/api/pages/" + percent_encode_component(c->path), body);
  }
  if (auto* c = std::get_if<List>(&command)) {
    if (!c->folder) return api_get(api, "/api/pages");
    return api_get(api, "/api/pages?folder=" + percent_encode_component(*c->folder));
  }
  return api_get(api, "/api/folders");
}

}  // namespace

bool read_stdin_bytes(std::string& text, std::string& error) {
  char buf[65536];
  while (true) {
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::strerror(errno);
      return false;
    }
    if (n == 0) return true;
    text.append(buf, static_cast<std::size_t>(n));
  }
}

bool read_all_stdin(std::string& text, std::string& error) {
  if (!read_stdin_bytes(text, error)) return false;
  if (!core::is_valid_utf8(text)) {
    error = "stream did not contain valid UTF-8";
    return false;
  }
  return true;
}

std::string read_stdin_text() {
  std::string text, error;
  if (!read_all_stdin(text, error) && !core::is_valid_utf8(text)) return {};
  return text;
}

void print_json(const nlohmann::ordered_json& value) {
  std::string text = value.dump(2);
  text += '\n';
  write_stdout(text);
}

std::expected<void, std::string> run_page_command(const ApiConnection& api, const CliCommand& command) {
  auto reply = run_one(api, command);
  if (!reply) return std::unexpected(reply.error());
  print_json(*reply);
  return {};
}

}  // namespace sorvel::cli
