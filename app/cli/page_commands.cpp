/*
 * Maps a page command to one request to the local API and prints the reply, and holds the input
 * and output helpers that the memory commands share. run_page_command passes the command to
 * run_one, which gets any missing text through given_or_stdin before it sends. A failure at either
 * point comes back as a string and leaves standard output empty.
 */
#include "app/cli/page_commands.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/terminal/output.h"
#include "core/pages/page_error.h"
#include "core/util/utf8.h"

namespace sorvel::cli {
namespace {

using Reply = ApiResult;

// Tests the alternatives one after another. Whatever matches none of them is answered with the
// folder list, so callers must pass page commands only.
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
    auto content =
        given_or_stdin(c->content, "no content read from standard input; use -c '' for an empty page");
    if (!content) return std::unexpected(content.error());
    body["content"] = std::move(*content);
    return api_post_json(api, "/api/pages", body);
  }
  if (auto* c = std::get_if<Update>(&command)) {
    nlohmann::ordered_json body;
    auto content =
        given_or_stdin(c->content, "no content read from standard input; use -c '' to empty the page");
    if (!content) return std::unexpected(content.error());
    body["content"] = std::move(*content);
    return api_put_json(api, "/api/pages/" + percent_encode_component(c->path), body);
  }
  if (auto* c = std::get_if<List>(&command)) {
    // Without the option the folder parameter is left out altogether, which is a different request
    // from one with an empty folder.
    if (!c->folder) return api_get(api, "/api/pages");
    return api_get(api, "/api/pages?folder=" + percent_encode_component(*c->folder));
  }
  return api_get(api, "/api/folders");
}

}  // namespace

// Appends to `text` without clearing it, so the caller passes an empty string to get the input
// alone.
bool read_stdin_bytes(std::string& text, std::string& error) {
  char buf[65536];
  while (true) {
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    // A signal can interrupt the read before any byte arrives; that is no failure, so it is tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Taken at once, since a later call could change errno.
      error = std::strerror(errno);
      return false;
    }
    // Zero bytes mean the end of input. A short read does not, so the loop goes on after one.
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

std::expected<std::string, std::string> given_or_stdin(const std::optional<std::string>& given,
                                                       std::string_view nothing_read) {
  // A set but empty option counts as given: `-c ''` returns "" here and standard input is not
  // touched.
  if (given) return *given;
  std::string text, error;
  // The system's description is dropped in favour of the caller's message, which tells the user
  // which option to use.
  if (!read_stdin_bytes(text, error)) return std::unexpected(std::string(nothing_read));
  // Empty input has no bad sequence and passes on to the next check.
  if (auto bad = core::first_invalid_utf8(text))
    return std::unexpected("standard input is not valid UTF-8 (byte " + std::to_string(*bad) + ")");
  if (text.empty()) return std::unexpected(std::string(nothing_read));
  // No page takes it (the vault refuses it with these words too): said before anything is sent.
  if (text.find('\0') != std::string::npos)
    return std::unexpected(std::string(core::kNulContentMessage));
  return text;
}

void print_json(const nlohmann::ordered_json& value) {
  std::string text = value.dump(2);
  text += '\n';
  write_stdout(text);
}

std::expected<void, std::string> run_page_command(const ApiConnection& api, const CliCommand& command) {
  // The full reply is in hand before anything is printed, so a failed request leaves no partial
  // JSON.
  auto reply = run_one(api, command);
  if (!reply) return std::unexpected(reply.error());
  print_json(*reply);
  return {};
}

}  // namespace sorvel::cli
