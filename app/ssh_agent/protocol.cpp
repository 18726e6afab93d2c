/*
 * Turns request bodies into typed requests and builds the answers as raw bytes. Parsed requests
 * copy their fields, so they outlive the received buffer; answers are built without a length,
 * which agent_frame puts in front last.
 */
#include "app/ssh_agent/protocol.h"

namespace sorvel::ssh_agent {

std::expected<AgentRequest, std::string> parse_agent_request(ByteView body) {
  // Type 0 stands in for an empty body, so it becomes an OtherRequest and the subspan below is
  // never taken of nothing.
  const std::uint8_t type = body.empty() ? 0 : body[0];
  if (type == kRequestIdentities) return RequestIdentities{};
  if (type != kSignRequest) return OtherRequest{type};
  SshReader r(body.subspan(1));
  auto blob = read_ssh_string(r);
  if (!blob) return std::unexpected(blob.error());
  auto data = read_ssh_string(r);
  if (!data) return std::unexpected(data.error());
  auto flags = r.u32();
  if (!flags) return std::unexpected(flags.error());
  return SignRequest{Bytes(blob->begin(), blob->end()), Bytes(data->begin(), data->end()), *flags};
}

Bytes encode_identities_answer(std::span<const VaultSshKey> keys) {
  Bytes out{kIdentitiesAnswer};
  put_u32(out, static_cast<std::uint32_t>(keys.size()));
  for (const auto& k : keys) {
    put_string(out, k.key_blob);
    put_string(out, k.comment);
  }
  return out;
}

Bytes encode_sign_response(ByteView signature_blob) {
  Bytes out{kSignResponse};
  put_string(out, signature_blob);
  return out;
}

Bytes agent_frame(ByteView message) {
  Bytes out;
  out.reserve(message.size() + 4);
  put_string(out, message);
  return out;
}

}  // namespace sorvel::ssh_agent
