#pragma once
// The agent protocol's messages: parsing a request body (the frame without its length) and
// building the answers. Frames are 32-bit big-endian lengths followed by the message.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>

#include "app/ssh_keys/keys.h"
#include "app/ssh_keys/wire.h"

namespace sorvel::ssh_agent {

inline constexpr std::uint32_t kMaxAgentMessage = 262144;
inline constexpr std::uint8_t kAgentFailure = 5;
inline constexpr std::uint8_t kRequestIdentities = 11;
inline constexpr std::uint8_t kIdentitiesAnswer = 12;
inline constexpr std::uint8_t kSignRequest = 13;
inline constexpr std::uint8_t kSignResponse = 14;
inline constexpr std::uint32_t kRsaSha2_256 = 2;
inline constexpr std::uint32_t kRsaSha2_512 = 4;

struct RequestIdentities {};
struct SignRequest {
  Bytes key_blob;
  Bytes data;
  std::uint32_t flags = 0;
};
struct OtherRequest {
  std::uint8_t type = 0;
};
using AgentRequest = std::variant<RequestIdentities, SignRequest, OtherRequest>;

// `body` holds at least the type byte. A sign request that does not read fails with the
// reader's text; bytes after what a request needs are ignored.
std::expected<AgentRequest, std::string> parse_agent_request(ByteView body);

Bytes encode_identities_answer(std::span<const VaultSshKey> keys);
Bytes encode_sign_response(ByteView signature_blob);
inline Bytes agent_failure() { return {kAgentFailure}; }
// The frame of a message: its length, then the message.
Bytes agent_frame(ByteView message);

}  // namespace sorvel::ssh_agent
