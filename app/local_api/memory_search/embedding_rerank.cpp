/*
 * Reorders memory search hits by how close their embedding vectors are to the query's. The query
 * and the hit texts go to the model server in one request, the reply is checked for status, shape
 * and vector count, and similarity_order turns the vectors into a list of positions by which the
 * hits are moved. A failure along the way returns an error text and no hits.
 */
#include "app/local_api/memory_search/embedding_rerank.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>

#include <nlohmann/json.hpp>

#include "app/net/http_client.h"
#include "core/util/json.h"
#include "core/util/record.h"

namespace sorvel {
namespace {

using namespace std::chrono_literals;

// Plain HTTP is allowed as well as HTTPS; the limit covers the whole request.
net::HttpOptions embedding_options(std::chrono::milliseconds total) {
  net::HttpOptions o;
  o.allowed = net::AllowedAddresses::HttpOrHttps;
  o.total_timeout = total;
  return o;
}

struct EmbedResponse {
  std::vector<std::vector<float>> embeddings;
  static const core::RecordSchema& record_schema() {
    static const core::RecordSchema s{
        "struct EmbedResponse", {core::field<&EmbedResponse::embeddings>("embeddings")}};
    return s;
  }
};

}  // namespace

bool probe_embedding_server(std::string_view base_url) {
  net::HttpRequest req;
  req.url = std::string(base_url) + "/api/tags";
  // A failed request and a status outside 2xx both count as no server.
  auto r = net::http_request(req, embedding_options(500ms));
  return r && r->status >= 200 && r->status <= 299;
}

std::expected<std::vector<MemoryHit>, std::string> rerank_by_embeddings(
    std::string_view base_url, std::string_view model, std::string_view query,
    std::vector<MemoryHit> hits) {
  nlohmann::ordered_json input = nlohmann::ordered_json::array();
  // The query goes first, so vector 0 of the reply belongs to it and vector i + 1 to hit i.
  input.push_back(std::string(query));
  for (const auto& h : hits) input.push_back(h.title + "\n" + h.snippet);
  const std::string body =
      core::dump_compact(nlohmann::ordered_json{{"model", std::string(model)}, {"input", input}});
  net::HttpRequest req;
  req.method = "POST";
  req.url = std::string(base_url) + "/api/embed";
  req.headers = {{"Content-Type", "application/json"}};
  req.body = body;
  auto r = net::http_request(req, embedding_options(5000ms));
  if (!r) return std::unexpected("embed request failed: " + r.error().message);
  if (r->status < 200 || r->status > 299)
    return std::unexpected("embed request returned " + net::status_line(r->status));
  auto parsed = core::read_json_text<EmbedResponse>(r->body);
  if (!parsed) return std::unexpected("embed response unreadable: " + parsed.error());
  // One vector per hit plus one for the query. The check keeps index 0 and every hit index below
  // in range, even when there are no hits.
  const std::size_t inputs = hits.size() + 1;
  if (parsed->embeddings.size() != inputs)
    return std::unexpected("embed response had " + std::to_string(parsed->embeddings.size()) +
                           " vectors for " + std::to_string(inputs) + " inputs");
  std::vector<std::vector<float>> docs(parsed->embeddings.begin() + 1, parsed->embeddings.end());
  std::vector<MemoryHit> out;
  out.reserve(hits.size());
  // The order names each position exactly once, so no hit is moved from twice.
  for (std::size_t i : similarity_order(parsed->embeddings[0], docs)) out.push_back(std::move(hits[i]));
  return out;
}

std::vector<std::size_t> similarity_order(const std::vector<float>& q,
                                          const std::vector<std::vector<float>>& docs) {
  float qn = 0;
  for (float x : q) qn += x * x;
  std::vector<float> sim(docs.size(), 0.0f);
  for (std::size_t i = 0; i < docs.size(); ++i) {
    const auto& d = docs[i];
    if (d.empty()) continue;
    float dot = 0, dn = 0;
    // Vectors may differ in length: for query {1,1,1}, document {1,1,1,100} gives 3 / (1.73 *
    // 100.01), about 0.017, and document {1} gives 1 / 1.73, about 0.58, so the shorter one ranks
    // first.
    for (std::size_t k = 0; k < std::min(q.size(), d.size()); ++k) dot += q[k] * d[k];
    for (float x : d) dn += x * x;
    // Avoids dividing by zero; the similarity stays 0, which still ranks above a negative one.
    if (qn == 0 || dn == 0) continue;
    sim[i] = dot / (std::sqrt(qn) * std::sqrt(dn));
  }
  std::vector<std::size_t> order(docs.size());
  std::iota(order.begin(), order.end(), 0);
  // `>` is false for NaN either way round, so a NaN compares equal and keeps its place.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return sim[a] > sim[b]; });
  return order;
}

}  // namespace sorvel
