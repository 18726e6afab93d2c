#include "app/local_api/services.h"

#include "core/util/json.h"

namespace sorvel {

std::string SecretAccessRequest::to_json_text() const {
  nlohmann::ordered_json o;
  o["request_id"] = request_id;
  o["tool_name"] = tool_name;
  o["page_path"] = page_path ? nlohmann::ordered_json(*page_path) : nlohmann::ordered_json(nullptr);
  o["client_id"] = client_id;
  o["client_name"] = client_name;
  o["target"] = target;
  o["recent_secret_reads"] = recent_secret_reads;
  return core::dump_compact(o);
}

}  // namespace sorvel
