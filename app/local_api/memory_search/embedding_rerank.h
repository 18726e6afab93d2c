#pragma once
// The embedding re-rank of memory search: a model server with an Ollama-compatible API is
// asked whether it is there (GET /api/tags, half a second), then for one vector per text
// (POST /api/embed, five seconds); the hits are put in the order of their cosine similarity to
// the query. The server only ever changes the order, never which hits there are.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/time.h"

namespace sorvel {

struct MemoryHit {
  std::string page_id;
  std::string title;
  std::string ns;  // "namespace" in JSON
  std::string path;
  std::string snippet;
  float score = 0;
  std::optional<std::string> kind;
  bool stale = false;
  std::optional<core::UtcTime> verified_on;
  std::optional<std::string> written_by_name;
  bool reviewed = true;
  std::uint64_t read_count = 0;
  std::optional<core::UtcTime> last_read;
};

// True only for a 2xx answer to GET {base_url}/api/tags within 0.5 s.
bool probe_embedding_server(std::string_view base_url);

// The hits in embedding order, or why not ("embed request failed: ...", "embed request
// returned 404 Not Found", "embed response unreadable: ...", "embed response had {} vectors
// for {} inputs").
std::expected<std::vector<MemoryHit>, std::string> rerank_by_embeddings(
    std::string_view base_url, std::string_view model, std::string_view query,
    std::vector<MemoryHit> hits);

// Document indices, most similar first (stable; a NaN compares equal). Cosine in 32-bit
// floats over the common prefix, norms over each whole vector; an empty or zero vector is 0.
std::vector<std::size_t> similarity_order(const std::vector<float>& query,
                                          const std::vector<std::vector<float>>& docs);

}  // namespace sorvel
