#include "app/terminal/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "core/util/utf8.h"

namespace sorvel {
namespace {

int g_stdout_error = 0;  // errno of the first failed write, 0 while none failed

void note_failure(int e) {
  if (g_stdout_error == 0) g_stdout_error = e != 0 ? e : EIO;
}

void append_hex_escape(std::string& out, unsigned value) {
  constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out.push_back(kHex[(value >> 4) & 0xF]);
  out.push_back(kHex[value & 0xF]);
}

}  // namespace

void write_stdout(std::string_view text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) note_failure(errno);
  errno = 0;
  if (std::fflush(stdout) != 0) note_failure(errno);
}

std::expected<void, std::string> finish_stdout() {
  errno = 0;
  if (std::fflush(stdout) != 0) note_failure(errno);
  if (std::ferror(stdout)) note_failure(0);
  // The close is where some file systems report what a write could not; the stream stays open
  // with nothing buffered, so a late flush of it does nothing.
  if (::close(STDOUT_FILENO) != 0 && errno != EBADF) note_failure(errno);
  if (g_stdout_error == 0) return {};
  if (g_stdout_error == EPIPE) return std::unexpected(std::string());
  return std::unexpected("write error: " + std::generic_category().message(g_stdout_error));
}

void print_failure(std::string_view message) {
  if (message.empty()) return;
  std::string line = "Error: " + std::string(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string terminal_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const core::Utf8Char c = core::decode_utf8(text, i);
    if (!c.valid) {
      for (std::size_t k = 0; k < c.size; ++k) append_hex_escape(out, static_cast<unsigned char>(text[i + k]));
    } else if (c.code < 0x20 || c.code == 0x7F || (c.code >= 0x80 && c.code <= 0x9F)) {
      append_hex_escape(out, static_cast<unsigned>(c.code));
    } else {
      out.append(text.substr(i, c.size));
    }
    i += c.size;
  }
  return out;
}

}  // namespace sorvel
