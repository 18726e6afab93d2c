// Prints COUNT generated values, one a line, for the runs beside other generators
// (generator_peers.sh): 20-character passwords of capitals, small letters and digits, or
// six-word passphrases of the EFF long list joined by spaces. Every value is drawn from the
// operating system, as the desktop's generator does. Passwords come from one PasswordMaker into
// one reused text, as a caller making many of one kind does.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/generator/passphrase.h"
#include "app/generator/password.h"
#include "core/util/secret.h"

int main(int argc, char** argv) {
  using namespace sorvel;
  if (argc != 3) {
    std::fprintf(stderr, "usage: generate_values password|passphrase COUNT\n");
    return 2;
  }
  const std::string_view kind = argv[1];
  const long count = std::strtol(argv[2], nullptr, 10);
  PasswordOptions password;
  password.length = 20;
  password.uppercase = password.lowercase = password.numbers = true;
  password.special = false;
  PassphraseOptions passphrase;
  passphrase.word_count = 6;
  passphrase.separator = " ";
  passphrase.word_list = WordList::Eff;
  if (kind != "password" && kind != "passphrase") return 2;
  static char buffer[1 << 16];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  auto put = [](std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
  };
  if (kind == "password") {
    auto maker = PasswordMaker::from(password);
    if (!maker) return 2;
    std::string text;
    for (long i = 0; i < count; ++i) {
      if (!maker->make(text)) {
        std::fprintf(stderr, "%s\n", kRngFailure.data());
        return 1;
      }
      put(text);
    }
    core::secure_zero(text.data(), text.size());
  } else {
    for (long i = 0; i < count; ++i) {
      auto value = build_passphrase(passphrase);
      if (!value) {
        std::fprintf(stderr, "%s\n", value.error().c_str());
        return 1;
      }
      put(value->value.view());
    }
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
