#pragma once
// A local stand-in of the embedding model server (the two calls memory search makes): GET
// /api/tags and POST /api/embed on 127.0.0.1, a port of the system's choice. Each input text
// gets the vector the test chose for it ({0, 0} for any other); the server can also refuse or
// stall the way a real one might.

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/net/test_http_server.h"

namespace sorvel::testing {

class EmbeddingStandIn {
 public:
  enum class Mode { Ok, TagsNotFound, TagsSlow, EmbedSlow, OneShort, NotJson, EmbedError };

  explicit EmbeddingStandIn(Mode mode, std::map<std::string, std::vector<float>> vectors = {})
      : mode_(mode), vectors_(std::move(vectors)), server_([this](const ScriptedRequest& r) {
          return answer(r);
        }) {}

  std::string url() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  std::vector<ScriptedRequest> requests() { return server_.requests(); }

 private:
  ScriptedReply answer(const ScriptedRequest& r) {
    using namespace std::chrono_literals;
    ScriptedReply reply;
    reply.headers = {{"Content-Type", "application/json"}};
    if (r.target == "/api/tags") {
      if (mode_ == Mode::TagsNotFound) return {.status = 404, .reason = "Not Found"};
      if (mode_ == Mode::TagsSlow) reply.stall_before_head = 800ms;
      reply.body = R"({"models":[{"name":"nomic-embed-text:latest"}]})";
      return reply;
    }
    if (r.target != "/api/embed" || r.method != "POST") return {.status = 404, .reason = "Not Found"};
    if (mode_ == Mode::EmbedError) return {.status = 500, .reason = "Internal Server Error"};
    if (mode_ == Mode::NotJson) {
      reply.body = "<html>not json</html>";
      return reply;
    }
    if (mode_ == Mode::EmbedSlow) reply.stall_before_head = 5500ms;
    nlohmann::json in = nlohmann::json::parse(r.body, nullptr, false);
    nlohmann::json out = nlohmann::json::array();
    if (in.is_object() && in.contains("input") && in["input"].is_array())
      for (const auto& text : in["input"]) {
        auto it = text.is_string() ? vectors_.find(text.get<std::string>()) : vectors_.end();
        out.push_back(it == vectors_.end() ? std::vector<float>{0, 0} : it->second);
      }
    if (mode_ == Mode::OneShort && !out.empty()) out.erase(out.end() - 1);
    reply.body = nlohmann::json{{"model", in.value("model", "")}, {"embeddings", out}}.dump();
    return reply;
  }

  Mode mode_;
  std::map<std::string, std::vector<float>> vectors_;
  ScriptedHttpServer server_;
};

}  // namespace sorvel::testing
