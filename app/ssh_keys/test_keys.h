#pragma once
// SSH keys made by the real ssh-keygen for the agent's tests, and vault pages that hold them.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/pages/secret.h"
#include "app/pages/test_vault.h"
#include "tests/peer.h"
#include "tests/peer_util.h"

namespace sorvel::testing {

inline constexpr std::uint8_t kSshTestMasterKey[32] = {7, 7, 7, 7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                                       13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
                                                       24, 25, 26, 27, 28};
inline MasterKey ssh_test_key() { return MasterKey(kSshTestMasterKey, 32); }

struct GeneratedSshKey {
  std::filesystem::path file;  // the private key file; its public line beside it in "<file>.pub"
  std::string armoured;        // the file as written
  std::string body;            // the Base64 body on one line
  std::string public_line;     // "<algorithm> <Base64>" (no comment)
  std::string one_line;        // header, body and footer on one line, blanks between
};

inline std::string read_text_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs ssh-keygen into `dir`; `type` is "ed25519", "rsa" or "ecdsa"; the extra arguments are
// shell words written by the test itself (-N, -Z, -a).
inline GeneratedSshKey make_ssh_key(const std::filesystem::path& dir, std::string_view name,
                                    std::string_view type, int bits = 0,
                                    std::string_view extra = "-N ''") {
  GeneratedSshKey key;
  key.file = dir / std::string(name);
  std::string cmd = "ssh-keygen -q -t " + std::string(type) +
                    (bits ? " -b " + std::to_string(bits) : std::string()) + " " +
                    std::string(extra) + " -C 'own comment' -f '" + key.file.string() +
                    "' </dev/null >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return key;
  key.armoured = read_text_file(key.file);
  std::string pub = read_text_file(key.file.string() + ".pub");
  auto second = pub.find(' ', pub.find(' ') + 1);
  key.public_line = pub.substr(0, second);
  std::string line;
  for (std::size_t i = 0; i < key.armoured.size();) {
    auto end = key.armoured.find('\n', i);
    if (end == std::string::npos) end = key.armoured.size();
    std::string l = key.armoured.substr(i, end - i);
    if (l.rfind("-----", 0) != 0) key.body += l;
    i = end + 1;
  }
  key.one_line = "-----BEGIN OPENSSH PRIVATE KEY----- " + key.body + " -----END OPENSSH PRIVATE KEY-----";
  return key;
}

// A page tagged `tag` whose body holds the given block bodies, each "label" then its field
// lines, sealed by the real page code.
inline std::string ssh_key_page(std::string_view title,
                                const std::vector<std::pair<std::string, std::string>>& blocks,
                                std::string_view tag = "ssh-key") {
  std::string body = "Keys\n";
  for (const auto& [label, fields] : blocks) body += ":::secret[" + label + "]\n" + fields + ":::\n";
  auto sealed = seal_secret_blocks(body, ssh_test_key());
  return page_text("id-" + std::string(title), title, sealed ? *sealed : body,
                   "tags:\n- " + std::string(tag) + "\n");
}

}  // namespace sorvel::testing
