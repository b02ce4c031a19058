#include "folder_reader.h"

#include <algorithm>

#include "reading_threads.h"

namespace platform {

namespace {

/// The fewest files of a block for which more than one thread is started:
/// for a handful of levels starting them costs more than they save (a thread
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
  if (waited_ == nullptr)
    begin_block();
  const std::size_t index = next_file_++;
  threads_->settle(*waited_, index, own_worker());
  if (!waited_->completed(index)) {
    FileRead& file = waited_->file(index);
    file.result = sequential_->read(file.name, file.buffer);
  }
  if (next_file_ == waited_->count())
    end_block();
}

/// Takes the oldest block submitted that holds a file, ending each empty
/// one before it.
void BatchedReader::begin_block() {
  for (;;) {
    waited_ = submitted_.pop();
    next_file_ = 0;
    start_threads_wanted(waited_->count());
    if (waited_->count() > 0)
      return;
    end_block();
  }
}

/// Lets the block go, once every file of it is handed out and no thread
/// reads it, and learns from it how the next are to be read.
void BatchedReader::end_block() {
  threads_->finish(*waited_);
  cold_ = 2 * waited_->readers_that_waited() > waited_->readers_seen();
  waited_.reset();
}

std::size_t BatchedReader::threads_wanted() const {
  return cold_ ? counts_.cold : std::min<std::size_t>(counts_.warm, usable_processors());
}

/// Starts the threads wanted now, and says how many read the blocks queued:
/// on the waiting thread alone, which learns from each block read how the
/// next are to be read, those queued already among them. The waiting thread
/// reads only a file that no thread has taken, one at a time, so that it
/// never waits for a file after the one it hands out: however few the
/// files, one thread reads ahead of it, and the others from a block large
/// enough to share on.
void BatchedReader::start_threads_wanted(std::size_t count) {
  const std::size_t wanted = count >= FILES_FOR_THREADS ? threads_wanted() : 1;
  if (wanted > threads_tried_) {
    threads_tried_ = wanted;
    // A thread that cannot be started means fewer threads.
    threads_->start(wanted, [this] { return make_worker(); });
  }
  // The threads' count of readers holds the waiting thread too.
  threads_->set_readers(std::min(wanted, threads_->size()) + 1);
}

}  // namespace platform
