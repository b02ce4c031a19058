#include "reading_threads.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

#include "ending.h"

namespace platform {

namespace {

/// The stack of a reading thread: its loop needs little, and a 32-bit
/// process has little room for many large ones.
constexpr std::size_t kThreadStack = std::size_t{256} * 1024;

}  // namespace

/// One reading thread, which waits for a block, reads it through its worker
/// and waits for the next.
class ReadingThreads::Thread {
 public:
  explicit Thread(const MakeWorker& make) : make_(make) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
      return;
    pthread_attr_setstacksize(&attributes, kThreadStack);
    started_ = pthread_create(&thread_, &attributes, &Thread::run, this) == 0;
    pthread_attr_destroy(&attributes);
  }
  ~Thread() {
    if (!started_)
      return;
    {
      // One still starting is let finish its start first.
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return state_ != kStarting; });
      if (state_ == kIdle)
        state_ = kStopping;
    }
    changed_.notify_all();
    pthread_join(thread_, nullptr);
  }
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  /// Whether the thread runs and has its worker, once it has tried to make
  /// it.
  bool ready() {
    if (!started_)
      return false;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return state_ != kStarting; });
    return state_ == kIdle;
  }
  BlockWorker& worker() { return *worker_; }

  /// Has the thread read `block`.
  void start(SharedBlock& block) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      block_ = &block;
      state_ = kReading;
    }
    changed_.notify_all();
  }
  /// Waits until the thread has done with the block.
  void finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return state_ != kReading; });
  }

 private:
  enum State { kStarting, kIdle, kReading, kStopping, kFailed };

  static void* run(void* self) {
    static_cast<Thread*>(self)->serve();
    return nullptr;
  }
  void serve() {
    // Memory that runs out on this thread fails its work alone.
    mark_reading_thread();
    std::unique_ptr<BlockWorker> made;
    try {
      made = make_();
    } catch (const std::exception&) {
      // Memory that ran out here, on a thread of its own, would end the
      // process: the thread is not kept, as one whose worker cannot read.
    }
    std::unique_lock<std::mutex> lock(mutex_);
    worker_ = std::move(made);
    state_ = worker_ != nullptr ? kIdle : kFailed;
    changed_.notify_all();
    while (state_ != kFailed) {
      changed_.wait(lock, [this] { return state_ == kReading || state_ == kStopping; });
      if (state_ == kStopping)
        break;
      lock.unlock();
      worker_->read(*block_);
      lock.lock();
      state_ = kIdle;
      changed_.notify_all();
    }
    lock.unlock();
    // What the worker holds is let go on the thread that made it.
    worker_.reset();
  }

  const MakeWorker& make_;  // used only while the thread starts
  pthread_t thread_{};
  bool started_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = kStarting;
  SharedBlock* block_ = nullptr;
  std::unique_ptr<BlockWorker> worker_;
};

ReadingThreads::ReadingThreads() = default;
ReadingThreads::~ReadingThreads() = default;

std::size_t ReadingThreads::start(std::size_t count, const MakeWorker& make) {
  // All start at once, each making its worker (a ring, say) while the
  // others make theirs: one after the other, eleven rings took 20 ms.
  std::vector<std::unique_ptr<Thread>> starting;
  for (std::size_t started = threads_.size(); started < count; ++started)
    starting.push_back(std::make_unique<Thread>(make));
  for (auto& thread : starting) {
    if (thread->ready())
      threads_.push_back(std::move(thread));
  }
  return threads_.size();
}

void ReadingThreads::keep(std::size_t count) {
  while (threads_.size() > count)
    threads_.pop_back();
}

BlockWorker& ReadingThreads::worker(std::size_t index) { return threads_[index]->worker(); }

void ReadingThreads::read(SharedBlock& block, BlockWorker& own) {
  read(block, own, threads_.size());
}

void ReadingThreads::read(SharedBlock& block, BlockWorker& own, std::size_t count) {
  count = std::min(count, threads_.size());
  for (std::size_t thread = 0; thread < count; ++thread)
    threads_[thread]->start(block);
  own.read(block);
  for (std::size_t thread = 0; thread < count; ++thread)
    threads_[thread]->finish();
}

}  // namespace platform
