#include "reading_threads.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "ending.h"

namespace platform {

namespace {

/// The stack of a reading thread: its loop needs little, and a 32-bit
/// process has little room for many large ones.
constexpr std::size_t THREAD_STACK = std::size_t{256} * 1024;

/// The most files of a run: the completion marks of a cache line.
constexpr std::size_t MOST_FILES_A_RUN = 64;
/// The fewest runs for each reader of a block, so that the threads finish
/// it at about the same time.
constexpr std::size_t RUNS_A_READER = 4;
/// How many files the waiting thread lets the threads settle ahead of the
/// one it waits for before it is woken, at most.
constexpr std::size_t FILES_A_WAKE = 1024;
/// How long a file settled may wait for the files after it before it is
/// handed out: far less than a user sees.
constexpr std::chrono::milliseconds LONGEST_WAKE_DEFERRED{1};

}  // namespace

void SharedBlock::complete(std::size_t index, std::size_t size) {
  files_[index].result = ReadResult{static_cast<std::uint32_t>(size), 0};
  settle(index, kComplete);
}

void SharedBlock::settle(std::size_t index, Settled how) {
  settled_[index].store(how, std::memory_order_seq_cst);
  if (waited_for_.load(std::memory_order_seq_cst) != index)
    return;
  { const std::lock_guard<std::mutex> lock(settling_); }
  file_settled_.notify_one();
}

void SharedBlock::wait_until_settled(std::size_t index) {
  if (settled(index))
    return;
  // The threads read ahead of the waiting one, which hands out a file far
  // faster than they read it: it sleeps until files far after it are
  // settled too, or a short while has passed, so that one wake hands out
  // many files. Once the threads take no more, a file they have not taken
  // is never settled while it sleeps.
  std::size_t end = std::min(index + FILES_A_WAKE, count_);
  if (stopped_.load(std::memory_order_relaxed))
    end = std::min(end, next_.load(std::memory_order_relaxed));
  const std::size_t later = end - 1;
  if (later > index)
    sleep_until_settled(later, std::chrono::steady_clock::now() + LONGEST_WAKE_DEFERRED);
  if (!settled(index))
    sleep_until_settled(index, std::nullopt);
}

// Sequentially consistent, both here and in settle(): either the settling
// thread sees the file waited for, or the waiting thread sees it settled.
void SharedBlock::sleep_until_settled(
    std::size_t index, std::optional<std::chrono::steady_clock::time_point> deadline) {
  waited_for_.store(index, std::memory_order_seq_cst);
  if (settled_[index].load(std::memory_order_seq_cst) == kPending) {
    std::unique_lock<std::mutex> lock(settling_);
    const auto is_settled = [&] { return settled(index); };
    if (deadline)
      file_settled_.wait_until(lock, *deadline, is_settled);
    else
      file_settled_.wait(lock, is_settled);
  }
  waited_for_.store(NO_FILE, std::memory_order_relaxed);
}

std::size_t files_a_run(const SharedBlock& block) {
  const std::size_t share =
      block.count() / RUNS_A_READER / std::max<std::size_t>(block.readers(), 1);
  return std::clamp<std::size_t>(share, 1, MOST_FILES_A_RUN);
}

/// One reading thread, which reads the oldest block queued that it has not
/// read, and waits while there is none. Its state is under the threads' lock.
class ReadingThreads::Thread {
 public:
  Thread(ReadingThreads& threads, const MakeWorker& make) : threads_(threads), make_(make) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
      return;
    pthread_attr_setstacksize(&attributes, THREAD_STACK);
    started_ = pthread_create(&thread_, &attributes, &Thread::run, this) == 0;
    pthread_attr_destroy(&attributes);
  }
  ~Thread() {
    if (!started_)
      return;
    {
      const std::lock_guard<std::mutex> lock(threads_.mutex_);
      stopping_ = true;
    }
    threads_.changed_.notify_all();
    pthread_join(thread_, nullptr);
  }
  /// Has the thread stop once it has done with what it took. Under the
  /// threads' lock.
  void ask_to_stop() { stopping_ = true; }
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  /// Whether the thread runs and has its worker, once it has tried to make
  /// it.
  bool ready() {
    if (!started_)
      return false;
    std::unique_lock<std::mutex> lock(threads_.mutex_);
    threads_.changed_.wait(lock, [this] { return state_ != kStarting; });
    return state_ == kReady;
  }
  /// Lets the ready thread read, as the thread `index` of the threads.
  /// Under the threads' lock.
  void admit(std::size_t index) { index_ = index; }

 private:
  enum State { kStarting, kReady, kFailed };
  static constexpr std::size_t NOT_ADMITTED = std::numeric_limits<std::size_t>::max();

  static void* run(void* self) {
    static_cast<Thread*>(self)->serve();
    return nullptr;
  }
  void serve() {
    // Memory that runs out on this thread fails its work alone.
    mark_reading_thread();
    std::unique_ptr<BlockWorker> worker;
    try {
      worker = make_();
    } catch (const std::exception&) {
      // Memory that ran out here, on a thread of its own, would end the
      // process: the thread is not kept, as one whose worker cannot read.
    }
    std::unique_lock<std::mutex> lock(threads_.mutex_);
    state_ = worker != nullptr ? kReady : kFailed;
    threads_.changed_.notify_all();
    std::uint64_t last_read = 0;
    while (state_ == kReady) {
      SharedBlock* block = nullptr;
      threads_.changed_.wait(lock, [&] {
        block = threads_.block_for(index_, last_read);
        return stopping_ || block != nullptr;
      });
      if (stopping_)
        break;
      ++block->inside_;
      ++block->seen_;
      last_read = block->sequence_;
      lock.unlock();
      worker->read(*block);
      lock.lock();
      --block->inside_;
      threads_.changed_.notify_all();
    }
    lock.unlock();
    // What the worker holds is let go on the thread that made it.
    worker.reset();
  }

  ReadingThreads& threads_;
  const MakeWorker& make_;  // used only while the thread starts
  pthread_t thread_{};
  bool started_ = false;
  State state_ = kStarting;
  bool stopping_ = false;
  std::size_t index_ = NOT_ADMITTED;
};

ReadingThreads::ReadingThreads() = default;

ReadingThreads::~ReadingThreads() { stop(); }

void ReadingThreads::stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (SharedBlock* block : queued_)
      block->stop_taking();
    // All at once: each lets go of what its worker holds (a ring's files,
    // which the kernel takes a while to release) beside the others.
    for (const std::unique_ptr<Thread>& thread : threads_)
      thread->ask_to_stop();
  }
  changed_.notify_all();
  threads_.clear();
}

std::size_t ReadingThreads::start(std::size_t count, const MakeWorker& make) {
  // All start at once, each making its worker (a ring, say) while the
  // others make theirs: one after the other, eleven rings took 20 ms.
  std::vector<std::unique_ptr<Thread>> starting;
  for (std::size_t started = threads_.size(); started < count; ++started)
    starting.push_back(std::make_unique<Thread>(*this, make));
  for (auto& thread : starting) {
    if (!thread->ready())
      continue;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      thread->admit(threads_.size());
    }
    threads_.push_back(std::move(thread));
  }
  changed_.notify_all();
  return threads_.size();
}

void ReadingThreads::queue(SharedBlock& block) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    block.sequence_ = next_sequence_++;
    block.readers_.store(std::min(block.most_readers_, readers_), std::memory_order_relaxed);
    queued_.push_back(&block);
  }
  changed_.notify_all();
}

void ReadingThreads::set_readers(std::size_t readers) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    readers_ = readers;
    for (SharedBlock* block : queued_)
      block->readers_.store(std::min(block->most_readers_, readers), std::memory_order_relaxed);
  }
  changed_.notify_all();
}

// A member all the same: the block is one queued to these threads.
// NOLINTNEXTLINE(readability-convert-member-functions-to-static)
void ReadingThreads::settle(SharedBlock& block, std::size_t index, BlockWorker& own) {
  if (block.settled(index))
    return;
  if (!block.take_exactly(index)) {
    block.wait_until_settled(index);
    return;
  }
  // The file alone, as a block of one, so that the worker takes no other.
  SharedBlock alone(&block.file(index), 1);
  own.read(alone);
  block.settle(index, alone.completed(0) ? SharedBlock::kComplete : SharedBlock::kLeft);
}

void ReadingThreads::finish(SharedBlock& block) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return block.inside_ == 0; });
  queued_.erase(std::find(queued_.begin(), queued_.end(), &block));
  lock.unlock();
  changed_.notify_all();
}

/// The block the thread `thread` reads next, after the one queued as
/// `last_read`: the oldest with files left queued after that one, where the
/// thread is one of its readers. Null when there is none. Under the lock.
SharedBlock* ReadingThreads::block_for(std::size_t thread, std::uint64_t last_read) {
  for (SharedBlock* block : queued_) {
    if (block->sequence_ <= last_read || !block->has_files_left())
      continue;
    return thread < block->readers() - 1 ? block : nullptr;
  }
  return nullptr;
}

}  // namespace platform
