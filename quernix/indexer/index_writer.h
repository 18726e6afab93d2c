#pragma once

// The only writer of one index. Opening it takes the index's writer lock (".quernix-writer.lock",
// without waiting), starts up to three indexing workers that share a memory budget of
// 50,000,000 bytes, and the segment updater. Operations get opstamps in call order; nothing they
// queue is visible before the next commit. Dropping the writer stops it without committing;
// every thread it started is joined before the lock is released.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "quernix/common/error.h"
#include "quernix/index/index.h"
#include "quernix/schema/term.h"
#include "quernix/schema/value.h"

namespace quernix {

struct IndexWriterOptions {
  std::size_t num_workers = 0;  // 0: from the processors this process may use, at most 3
  std::size_t memory_budget = 50'000'000;  // shared by all workers
};

class IndexWriter {
 public:
  // Also reached through Index::writer.
  static Result<IndexWriter> open(const Index& index, IndexWriterOptions options = {});

  IndexWriter(IndexWriter&&) noexcept;
  IndexWriter& operator=(IndexWriter&&) noexcept;
  ~IndexWriter();  // the writer's shutdown

  // Checks the document against the schema (a SchemaError consumes no opstamp), then stamps
  // it and queues it for the workers. Blocks while 10,000 batches are waiting. Fails with
  // ErrorInThread once a worker has failed; the opstamp is used up all the same.
  Result<Opstamp> add_document(Document document) const;
  // Queues the deletion of every document holding the term and added before this call. A term
  // of a field that is not indexed is ignored; either way one opstamp is used up.
  void delete_term(const Term& term) const;
  // Waits until the workers have turned every queued document into a segment, then applies the
  // deletes, writes meta.json and collects garbage. Returns the commit's opstamp.
  Result<Opstamp> commit();
  // Drops every segment, committed or not: the documents added before this call become
  // segments first and go with the rest. The next commit holds only what is added after it;
  // until then the last commit stays on disk.
  Result<Opstamp> delete_all_documents();

  std::size_t num_workers() const;
  std::size_t memory_budget_per_worker() const;
  // The full names of the running workers' threads, in spawn order.
  std::vector<std::string> worker_thread_names() const;
  const Index& index() const;

  struct Inner;

 private:
  explicit IndexWriter(std::unique_ptr<Inner> inner);
  std::unique_ptr<Inner> inner_;
};

}  // namespace quernix
