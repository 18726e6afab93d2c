// Prints COUNT generated values, one a line, for the runs beside other generators
// (generator_peers.sh): 20-character passwords of capitals, small letters and digits, or
// six-word passphrases of the EFF long list joined by spaces, drawn from the operating system
// as the desktop's generator draws them.
//
// `generate_values requests COUNT` prints what one request to the operating system costs,
// ours beside pwgen's, timed in one process: COUNT passwords through a source that times each
// request it passes on to getrandom, each followed by one read of four bytes from /dev/urandom
// (pwgen's request for each random number), timed the same way. Lines: "ours REQUESTS NS_PER_REQUEST
// BYTES_PER_REQUEST" and "pwgen-read REQUESTS NS_PER_REQUEST 4".

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/generator/passphrase.h"
#include "app/generator/password.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Timed {
  std::uint64_t requests = 0, bytes = 0;
  Clock::duration spent{};
};

class TimedOsRandom final : public sorvel::RandomSource {
 public:
  bool fill(std::span<std::uint8_t> out) override {
    const auto start = Clock::now();
    const bool ok = sorvel::os_random().fill(out);
    timed.spent += Clock::now() - start;
    ++timed.requests;
    timed.bytes += out.size();
    return ok;
  }
  Timed timed;
};

void print(const char* who, const Timed& t) {
  const double ns = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(t.spent).count());
  std::printf("%s %llu %.1f %.1f\n", who, static_cast<unsigned long long>(t.requests),
              ns / static_cast<double>(t.requests),
              static_cast<double>(t.bytes) / static_cast<double>(t.requests));
}

// Each password's requests, then one of pwgen's, in turn: both kinds meet the same load.
int request_costs(long count, const sorvel::PasswordOptions& options) {
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  TimedOsRandom ours;
  Timed peer;
  for (long i = 0; i < count; ++i) {
    if (!sorvel::build_password(options, ours)) return 1;
    unsigned int value = 0;
    const auto start = Clock::now();
    const ssize_t n = ::read(fd, &value, sizeof value);
    peer.spent += Clock::now() - start;
    if (n != sizeof value) return 1;
    ++peer.requests;
    peer.bytes += sizeof value;
  }
  ::close(fd);
  print("ours", ours.timed);
  print("pwgen-read", peer);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace sorvel;
  if (argc != 3) {
    std::fprintf(stderr, "usage: generate_values password|passphrase|requests COUNT\n");
    return 2;
  }
  const std::string_view kind = argv[1];
  const long count = std::strtol(argv[2], nullptr, 10);
  PasswordOptions password;
  password.length = 20;
  password.uppercase = password.lowercase = password.numbers = true;
  password.special = false;
  if (kind == "requests") return request_costs(count, password);
  PassphraseOptions passphrase;
  passphrase.word_count = 6;
  passphrase.separator = " ";
  passphrase.word_list = WordList::Eff;
  if (kind != "password" && kind != "passphrase") return 2;
  static char buffer[1 << 16];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  for (long i = 0; i < count; ++i) {
    auto value = kind == "password" ? build_password(password) : build_passphrase(passphrase);
    if (!value) {
      std::fprintf(stderr, "%s\n", value.error().c_str());
      return 1;
    }
    const std::string_view text = value->value.view();
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
