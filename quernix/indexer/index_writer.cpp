#include "quernix/indexer/index_writer.h"

#include "quernix/common/log.h"
#include "quernix/common/thread.h"
#include "quernix/indexer/delete_queue.h"
#include "quernix/indexer/index_writer_config.h"
#include "quernix/indexer/index_writer_status.h"
#include "quernix/indexer/indexing_worker.h"
#include "quernix/indexer/opstamp.h"
#include "quernix/indexer/segment_updater.h"
#include "quernix/query/term_query.h"
#include "quernix/schema/document_check.h"

namespace quernix {

namespace {

constexpr std::string_view kIndexWriterLog = "quernix::indexer::index_writer";
constexpr std::string_view kPreparedCommitTarget = "quernix::indexer::prepared_commit";
constexpr std::string_view kWorkerThreadPrefix = "thrd-quernix-index";
// How long a dropped writer lets running merges finish before it cancels them.
constexpr std::chrono::milliseconds kMergeGrace(2000);

QuernixError killed_writer_error() {
  return QuernixError::with_text(
      QuernixError::Kind::ErrorInThread,
      "An index writer was killed.. A worker thread encountered an error (io::Error most "
      "likely) or panicked.");
}

}  // namespace

struct IndexWriter::Inner {
  std::unique_ptr<LockGuard> lock;
  Index index;
  std::size_t num_workers = 0;
  std::size_t budget_per_worker = 0;
  OperationSender sender;
  std::shared_ptr<IndexWriterStatus> status;
  // The workers of the current channel generation, started as documents arrive.
  std::vector<JoinHandle<Result<void>>> workers;
  std::vector<std::string> worker_names;
  // The number of the generation's first worker: each commit reserves as many numbers as there
  // may be workers, so a generation's workers are numbered as if all had started with it.
  std::size_t worker_number = 0;
  std::shared_ptr<DeleteQueue> delete_queue;
  SharedOpstampCounter opstamps;
  std::shared_ptr<SegmentUpdater> updater;

  explicit Inner(Index i) : index(std::move(i)) {}
  ~Inner() { shutdown(); }

  Result<void> add_indexing_worker();
  Result<void> start_worker_if_needed();
  Result<Opstamp> prepare_commit();
  void shutdown();
};

Result<void> IndexWriter::Inner::add_indexing_worker() {
  std::optional<OperationReceiver> receiver = status->operation_receiver();
  if (!receiver) {
    return std::unexpected(QuernixError::with_text(
        QuernixError::Kind::ErrorInThread,
        "The index writer was killed. It can happen if an indexing worker encountered an Io "
        "error for instance."));
  }
  IndexingWorker worker{status->create_kill_guard(), std::move(*receiver), updater,
                        delete_queue->cursor(),      index,                budget_per_worker};
  std::string name = std::string(kWorkerThreadPrefix) + std::to_string(worker_number + workers.size());
  auto handle = spawn_named<Result<void>>(
      name, [worker = std::move(worker)]() mutable { return indexing_worker_loop(std::move(worker)); });
  if (!handle) return std::unexpected(QuernixError::io(handle.error()));
  workers.push_back(std::move(*handle));
  worker_names.push_back(std::move(name));
  return {};
}

// A writer that adds one document and commits needs one worker: the first document starts it,
// and another starts only while documents wait for the ones already running.
Result<void> IndexWriter::Inner::start_worker_if_needed() {
  if (workers.size() >= num_workers) return {};
  if (!workers.empty() && sender.queued() == 0) return {};
  return add_indexing_worker();
}

Result<Opstamp> IndexWriter::Inner::prepare_commit() {
  log::info(kIndexWriterLog, "Preparing commit");
  auto [new_sender, new_receiver] = make_channel<AddBatch>(kOperationChannelCapacity);
  sender = std::move(new_sender);
  status = IndexWriterStatus::create(std::move(new_receiver));

  std::vector<JoinHandle<Result<void>>> old = std::move(workers);
  workers.clear();
  worker_names.clear();
  worker_number += num_workers;
  std::optional<QuernixError> failure;
  for (auto& handle : old) {
    auto outcome = handle.join();
    if (failure) {
      // Joined all the same: a worker of the old generation must not go on writing segment
      // files once the writer (and its lock) may be gone.
      if (!outcome) {
        log::warn(kIndexWriterLog, "Another indexing worker panicked: " + outcome.error().what);
      } else if (!*outcome) {
        log::warn(kIndexWriterLog, "Another indexing worker failed: " + outcome->error().message());
      }
      continue;
    }
    if (!outcome) {
      failure = QuernixError::with_text(QuernixError::Kind::ErrorInThread,
                                        std::string(ThreadPanicked::kPayloadDebug));
    } else if (!*outcome) {
      failure = outcome->error();
    }
  }
  if (failure) return std::unexpected(std::move(*failure));
  Opstamp opstamp = opstamps->stamp();
  log::info(kIndexWriterLog, "Prepared commit " + std::to_string(opstamp));
  return opstamp;
}

void IndexWriter::Inner::shutdown() {
  if (!lock) return;  // never fully opened, or already shut down
  // A writer per edit would otherwise never see a merge land: running merges get a bounded
  // time to finish and swap in their segment while the updater still takes their end task.
  if (updater) updater->wait_for_merges(kMergeGrace);
  if (updater) updater->kill();
  {
    auto [closed_sender, dropped_receiver] = make_channel<AddBatch>(1);
    dropped_receiver.reset();
    sender = std::move(closed_sender);
  }
  for (auto& handle : workers) {
    if (handle.joinable()) (void)handle.join();
  }
  workers.clear();
  // The updater's threads write meta.json, deletes files and merged segments: they end
  // before the lock is released.
  if (updater) updater->shutdown(kMergeGrace);
  lock.reset();
}

Result<IndexWriter> IndexWriter::open(const Index& index, IndexWriterOptions options) {
  std::size_t num_workers = options.num_workers != 0
                                ? options.num_workers
                                : default_num_workers(available_parallelism());
  auto inner = std::make_unique<Inner>(index);
  auto lock = index.directory().acquire_lock(writer_lock_spec());
  if (!lock) {
    return std::unexpected(QuernixError::lock_failure(
        lock.error(),
        "Failed to acquire index lock. If you are using a regular directory, this means there is "
        "already an `IndexWriter` working on this `Directory`, in this process or in a different "
        "process."));
  }
  inner->num_workers = num_workers;
  inner->budget_per_worker = options.memory_budget / num_workers;
  auto [sender, receiver] = make_channel<AddBatch>(kOperationChannelCapacity);
  inner->delete_queue = DeleteQueue::create();
  auto meta = index.load_metas();
  if (!meta) return std::unexpected(meta.error());
  inner->opstamps = std::make_shared<OpstampCounter>(meta->opstamp);
  auto updater =
      SegmentUpdater::create(index, inner->delete_queue->cursor(), inner->opstamps, std::move(*meta));
  if (!updater) return std::unexpected(updater.error());
  inner->updater = std::move(*updater);
  inner->sender = std::move(sender);
  inner->status = IndexWriterStatus::create(std::move(receiver));
  // From here on a failure shuts down what was started, lock included, when inner goes.
  inner->lock = std::move(*lock);
  return IndexWriter(std::move(inner));
}

Result<IndexWriter> Index::writer() const { return IndexWriter::open(*this); }

IndexWriter::IndexWriter(std::unique_ptr<Inner> inner) : inner_(std::move(inner)) {}
IndexWriter::IndexWriter(IndexWriter&&) noexcept = default;
IndexWriter& IndexWriter::operator=(IndexWriter&&) noexcept = default;
IndexWriter::~IndexWriter() = default;

Result<Opstamp> IndexWriter::add_document(Document document) const {
  if (auto checked = check_document_against_schema(inner_->index.schema(), document); !checked)
    return std::unexpected(checked.error());
  Opstamp opstamp = inner_->opstamps->stamp();
  AddBatch batch(AddOperation{opstamp, std::move(document)});
  if (!inner_->status->is_alive()) return std::unexpected(killed_writer_error());
  if (auto started = inner_->start_worker_if_needed(); !started) return std::unexpected(started.error());
  if (inner_->sender.send(std::move(batch))) return std::unexpected(killed_writer_error());
  return opstamp;
}

void IndexWriter::delete_term(const Term& term) const {
  TermQuery query(term, RecordOption::Basic);
  auto weight = query.specialized_weight(EnableScoring::disabled_from_schema(inner_->index.schema()));
  Opstamp opstamp = inner_->opstamps->stamp();
  if (!weight) return;
  inner_->delete_queue->push(
      QueuedDelete{opstamp, std::make_shared<const TermWeight>(std::move(*weight))});
}

Result<Opstamp> IndexWriter::commit() {
  auto opstamp = inner_->prepare_commit();
  if (!opstamp) return opstamp;
  log::info(kPreparedCommitTarget, "committing " + std::to_string(*opstamp));
  return inner_->updater->schedule_commit(*opstamp, std::nullopt).wait();
}

Result<Opstamp> IndexWriter::delete_all_documents() {
  auto opstamp = inner_->prepare_commit();
  if (!opstamp) return opstamp;
  if (auto r = inner_->updater->schedule_remove_all_segments().wait(); !r)
    return std::unexpected(r.error());
  return opstamp;
}

std::size_t IndexWriter::num_workers() const { return inner_->num_workers; }
std::size_t IndexWriter::memory_budget_per_worker() const { return inner_->budget_per_worker; }
std::vector<std::string> IndexWriter::worker_thread_names() const { return inner_->worker_names; }
const Index& IndexWriter::index() const { return inner_->index; }

}  // namespace quernix
