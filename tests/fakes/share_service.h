#pragma once
// The local stand-in of the hosted share service (tests/fakes/share_service.py) for one test.

#include "tests/fakes/sync_service.h"

namespace sorvel::testing {

class ShareServiceStandIn : public ScriptStandIn {
 public:
  ShareServiceStandIn() : ScriptStandIn({std::string(SORVEL_SOURCE_DIR) + "/tests/fakes/share_service.py"}) {}

  // The next request (to `path` when given) is answered with this status and body once.
  void fault(long status, const nlohmann::json& body, std::string content_type = "application/json",
             double delay_seconds = 0, std::string path = "/api/") const {
    control("/__test__/fault", {{"status", status}, {"body", body}, {"content_type", content_type},
                                {"delay", delay_seconds}, {"path", path}});
  }
  // Stores a package body as it stands under `id`.
  void put(const std::string& id, const std::string& body, bool burn = false) const {
    control("/__test__/put", {{"id", id}, {"body", body}, {"burn", burn}});
  }
  // The next request to `path` waits until `release`; `wait_held` is true once one waits.
  void hold(const std::string& path) const { control("/__test__/hold", {{"path", path}}); }
  bool wait_held() const { return control("/__test__/wait_held")["held"] == true; }
  void release() const { control("/__test__/release", nlohmann::json::object()); }
  void set_now(double seconds) const { control("/__test__/now", {{"now", seconds}}); }
  nlohmann::json requests() const { return state()["requests"]; }
};

}  // namespace sorvel::testing
