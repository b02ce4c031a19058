#include "folder_reader.h"

#include <algorithm>

#include "reading_threads.h"

namespace platform {

namespace {

/// The fewest files of a block for which the other threads are started: for
/// a handful of levels starting them costs more than they save (a thread
/// with an io_uring ring costs about 1.8 ms, what a second thread saves on
/// 800 files from a warm cache).
constexpr std::size_t FILES_FOR_THREADS = 1024;

}  // namespace

BatchedReader::BatchedReader(FolderField field, std::unique_ptr<SequentialReader> sequential,
                             ThreadCounts counts, std::size_t descriptors_for_threads)
    : field_(std::move(field)),
      sequential_(std::move(sequential)),
      counts_(counts),
      descriptors_for_threads_(descriptors_for_threads),
      threads_(std::make_unique<ReadingThreads>()) {}

BatchedReader::~BatchedReader() = default;

std::vector<std::size_t> BatchedReader::files_read_by_thread() const {
  return threads_->files_read_by_thread();
}

void BatchedReader::stop_threads() { threads_->stop(); }

bool BatchedReader::take_thread_descriptor() {
  std::size_t left = descriptors_for_threads_.load(std::memory_order_relaxed);
  while (left > 0 && !descriptors_for_threads_.compare_exchange_weak(left, left - 1,
                                                                     std::memory_order_relaxed)) {
  }
  return left > 0;
}

void BatchedReader::submit(FileRead* block, std::size_t count) {
  auto shared = std::make_unique<SharedBlock>(block, count);
  // Once batching is given up, the plain way reads everything.
  if (!batching())
    shared->stop_taking();
  threads_->queue(*shared);
  submitted_.push(std::move(shared));
}

void BatchedReader::wait() {
  const std::unique_ptr<SharedBlock> block = submitted_.pop();
  start_threads_wanted(block->count());
  threads_->finish(*block, own_worker());
  cold_ = 2 * block->readers_that_waited() > block->readers_seen();
  for (std::size_t i = 0; i < block->count(); ++i) {
    FileRead& file = block->file(i);
    if (!block->completed(i))
      file.result = sequential_->read(file.name, file.buffer);
  }
}

std::size_t BatchedReader::threads_wanted() const {
  return cold_ ? counts_.cold : std::min<std::size_t>(counts_.warm, usable_processors());
}

/// Starts the threads wanted now, once a block of `count` files is large
/// enough to share, and says how many read the blocks queued: on the waiting
/// thread alone, which learns from each block read how the next are to be
/// read, those queued already among them.
void BatchedReader::start_threads_wanted(std::size_t count) {
  const std::size_t wanted = threads_wanted();
  if (wanted > threads_tried_ && count >= FILES_FOR_THREADS) {
    threads_tried_ = wanted;
    // A thread that cannot be started means fewer threads.
    threads_->start(wanted - 1, [this] { return make_worker(); });
  }
  threads_->set_readers(std::max<std::size_t>(std::min(wanted, threads_->size() + 1), 1));
}

}  // namespace platform
