// The batched reader on Linux. io_uring keeps a window of many files in
// flight at once. Each file's open is a request of its own, into an ordinary
// descriptor; when it completes, the read of the field and the close follow,
// queued from the reading thread. An open that misses the caches waits in one
// of io_uring's worker threads, but the read behind it does not: the disk is
// given as many reads at once as the windows hold. Three threads read, each
// through a ring of its own, taking the files of a block in turn.

#include <fcntl.h>
#include <liburing.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform-posix.h"

namespace platform {

namespace {

/// Threads that read, each through a ring of its own, where the processors
/// and the descriptors allow: the kernel's work per file (the lookup, the
/// open, the read from the page cache or the start of a read from the disk,
/// the close) keeps one thread busy all the time, warm or cold. Two took 1.25
/// times as long as three warm, 1.06 times cold; four took no less.
constexpr unsigned kThreads = 3;
/// The fewest files of a block for which the other threads are started:
/// starting one with its ring costs about 1.8 ms, what a second thread saves
/// on 800 files from a warm cache.
constexpr std::size_t kFilesForThreads = 1024;
/// Files in flight at once, per thread. From a warm cache every request
/// completes as it is submitted, and a small window keeps the kernel's
/// structures in the processor's caches; while requests wait for the disk,
/// the window grows, so that the disk has many reads to serve at once. Each
/// file in flight holds a descriptor from its open to its close, so the free
/// descriptors bound the windows too.
constexpr std::size_t kSmallestWindow = 32;
constexpr std::size_t kLargestWindow = 512;
/// Entries of a submission queue: a round of the smallest window fits, its
/// opens and the reads and closes of as many. A ring has as many of
/// io_uring's worker threads at most, which open the files whose names are
/// not cached, or four per processor if that is fewer.
constexpr unsigned kQueueEntries = 128;
/// How long the reads may go without a single completion before they are
/// given up. Only a name that became a pipe or a terminal after the listing
/// waits that long: its read waits for data, where pread refuses it. After
/// one such wait the reader reads the plain way, so that a run waits about a
/// second in all, however many such names it meets.
constexpr long long kStallNanoseconds = 1'000'000'000;

enum Operation : std::uint64_t { kOpen, kAdvise, kRead, kClose, kCancel };
constexpr int kOperationBits = 3;

/// A request's tag: what it does, for which slot of the window.
std::uint64_t tag(Operation operation, unsigned slot) {
  return static_cast<std::uint64_t>(slot) << kOperationBits | operation;
}

/// An io_uring instance, released with its owner. Only the thread that made
/// it submits to it.
class Ring {
 public:
  Ring() {
    // Newest first: one issuer, whose completions are handled when it waits
    // (Linux 6.1); every request of a submission submitted though one fails
    // (5.18); neither.
    const unsigned flag_sets[] = {
        IORING_SETUP_SUBMIT_ALL | IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN,
        IORING_SETUP_SUBMIT_ALL,
        0,
    };
    for (unsigned flags : flag_sets) {
      io_uring_params params{};
      // Every file in flight has at most three completions to come, and the
      // cancel of its read one more.
      params.flags = IORING_SETUP_CQSIZE | flags;
      params.cq_entries = 4 * kLargestWindow;
      ready_ = io_uring_queue_init_params(kQueueEntries, &ring_, &params) == 0;
      if (ready_)
        break;
    }
    // Waits with a timeout need no request of their own since Linux 5.11.
    if (ready_ && (ring_.features & IORING_FEAT_EXT_ARG) == 0) {
      io_uring_queue_exit(&ring_);
      ready_ = false;
    }
  }
  ~Ring() {
    if (ready_)
      io_uring_queue_exit(&ring_);
  }
  Ring(const Ring&) = delete;
  Ring& operator=(const Ring&) = delete;

  /// False when the system refused it.
  bool ready() const { return ready_; }
  io_uring* get() { return &ring_; }

 private:
  io_uring ring_{};
  bool ready_ = false;
};

/// One thread's ring and the window of files in flight through it.
class Engine final : public BlockWorker {
 public:
  /// Reads the field of the files of `sequential`'s folder that it reads.
  /// Batching is over for the rest of the run once `given_up` is set: a wait
  /// took its whole time, or io_uring's worker threads could not be had. It
  /// is the reader's, for every block and every thread.
  Engine(const PosixSequentialReader& sequential, std::atomic<bool>& given_up)
      : folder_(sequential.folder()),
        offset_(sequential.offset()),
        size_(sequential.size()),
        given_up_(given_up) {}

  /// False when the system refused the ring.
  bool ready() const { return ring_.ready(); }
  /// Sets the files this engine may have in flight at most.
  void set_window(std::size_t largest) {
    slots_.assign(largest, Slot{});
    free_.reserve(largest);
    again_.reserve(largest);
    descriptors_ = largest;
    window_ = std::min(kSmallestWindow, largest);
  }
  /// Reads files of `block` until none is left to take, marking each one
  /// whose whole field it read. Allocates nothing.
  void read(SharedBlock& block) noexcept override;

 private:
  /// One place of the window.
  struct Slot {
    std::size_t file = 0;  // index in the block
    int descriptor = -1;   // once opened, until closed
    unsigned pending = 0;  // requests for it not yet completed
    bool reading = false;
  };

  bool room_for(unsigned count);
  bool take(SharedBlock& block, std::size_t& file);
  bool queue_open(unsigned slot, const FileRead& file);
  void queue_read(unsigned slot, const FileRead& file);
  void complete_some(SharedBlock& block);
  void cancel_reads();
  void handle(const io_uring_cqe& completion, SharedBlock& block);

  // Copied once: the reads are queued with no call into the sequential
  // reader, which may be in use on another thread.
  int folder_;
  long offset_;
  std::size_t size_;
  std::atomic<bool>& given_up_;
  Ring ring_;
  std::vector<Slot> slots_;
  std::vector<unsigned> free_;
  std::vector<std::size_t> again_;  // files whose open found no descriptor free
  std::size_t pending_ = 0;         // requests in flight
  std::size_t opening_ = 0;         // opens and reads in flight
  std::size_t unsubmitted_ = 0;     // opens and reads queued, not yet submitted
  std::size_t window_ = 0;          // files in flight at most, now
  std::size_t descriptors_ = 0;     // files in flight at most, for the descriptors free
  bool taken_all_ = false;          // no file of the block is left to take
  bool cancelled_ = false;          // the reads in flight were cancelled
};

void Engine::read(SharedBlock& block) noexcept {
  free_.clear();
  for (auto slot = static_cast<unsigned>(slots_.size()); slot-- > 0;)
    free_.push_back(slot);
  again_.clear();
  taken_all_ = false;
  cancelled_ = false;
  for (;;) {
    std::size_t file = 0;
    while (!given_up_.load(std::memory_order_relaxed) && slots_.size() - free_.size() < window_ &&
           take(block, file)) {
      // Never refused by a ring that takes its submissions; else the file is
      // read the plain way.
      if (!queue_open(free_.back(), block.file(file)))
        break;
      slots_[free_.back()].file = file;
      free_.pop_back();
    }
    if (pending_ == 0)
      break;
    complete_some(block);
  }
}

/// Whether the submission queue has `count` entries free, after submitting
/// what is queued if it had not: the requests of a chain are submitted
/// together.
bool Engine::room_for(unsigned count) {
  io_uring* ring = ring_.get();
  if (io_uring_sq_space_left(ring) < count) {
    io_uring_submit(ring);
    unsubmitted_ = 0;
  }
  return io_uring_sq_space_left(ring) >= count;
}

/// Takes the next file to open: one whose open found no descriptor free, or
/// one no thread has taken yet.
bool Engine::take(SharedBlock& block, std::size_t& file) {
  if (!again_.empty()) {
    file = again_.back();
    again_.pop_back();
    return true;
  }
  if (taken_all_)
    return false;
  taken_all_ = !block.take(file);
  return !taken_all_;
}

bool Engine::queue_open(unsigned slot, const FileRead& file) {
  if (!room_for(1))
    return false;
  io_uring_sqe* open = io_uring_get_sqe(ring_.get());
  io_uring_prep_openat(open, folder_, file.name, kLevelOpenFlags, 0);
  io_uring_sqe_set_data64(open, tag(kOpen, slot));
  // While requests wait for the disk, names are not cached either: the open
  // goes to a worker thread without first trying here.
  if (window_ > kSmallestWindow)
    open->flags |= IOSQE_ASYNC;
  slots_[slot].pending = 1;
  slots_[slot].descriptor = -1;
  ++pending_;
  ++opening_;
  ++unsubmitted_;
  return true;
}

/// Queues the read of the field from the slot's descriptor and its close,
/// and while requests wait for the disk an advice before them that the file
/// is read at random, so that the read brings in one page instead of a
/// readahead window (a third of the bytes).
void Engine::queue_read(unsigned slot, const FileRead& file) {
  Slot& place = slots_[slot];
  const bool advise = window_ > kSmallestWindow;
  const unsigned requests = advise ? 3 : 2;
  if (!room_for(requests)) {
    // Never so on a ring that takes its submissions: the file is read the
    // plain way.
    close(place.descriptor);
    place.descriptor = -1;
    return;
  }
  io_uring* ring = ring_.get();
  if (advise) {
    // Not linked: the advice is taken as it is submitted, before the read
    // behind it, which then starts with the others of its submission.
    io_uring_sqe* advice = io_uring_get_sqe(ring);
    io_uring_prep_fadvise(advice, place.descriptor, 0, 0, POSIX_FADV_RANDOM);
    io_uring_sqe_set_data64(advice, tag(kAdvise, slot));
  }
  io_uring_sqe* field = io_uring_get_sqe(ring);
  io_uring_prep_read(field, place.descriptor, file.buffer, static_cast<unsigned>(size_),
                     static_cast<std::uint64_t>(offset_));
  io_uring_sqe_set_data64(field, tag(kRead, slot));
  // A hard link runs the close whatever the read gave, a short read too.
  field->flags |= IOSQE_IO_HARDLINK;
  io_uring_sqe* close = io_uring_get_sqe(ring);
  io_uring_prep_close(close, place.descriptor);
  io_uring_sqe_set_data64(close, tag(kClose, slot));
  place.pending += requests;
  place.reading = true;
  pending_ += requests;
  ++opening_;
  ++unsubmitted_;
}

/// Submits what is queued and handles the completions that come, waiting for
/// at least one.
void Engine::complete_some(SharedBlock& block) {
  io_uring* ring = ring_.get();
  // Another thread gave up, or this one: its reads are given up too.
  if (!cancelled_ && given_up_.load(std::memory_order_relaxed)) {
    cancel_reads();
    cancelled_ = true;
  }
  __kernel_timespec stall{0, kStallNanoseconds};
  io_uring_cqe* first = nullptr;
  // Once cancelled, the reads left complete without waiting for data.
  const int waited =
      io_uring_submit_and_wait_timeout(ring, &first, 1, cancelled_ ? nullptr : &stall, nullptr);
  unsubmitted_ = 0;
  unsigned head = 0;
  unsigned seen = 0;
  io_uring_cqe* completion = nullptr;
  io_uring_for_each_cqe(ring, head, completion) {
    handle(*completion, block);
    ++seen;
  }
  io_uring_cq_advance(ring, seen);
  if (waited == -ETIME && seen == 0) {
    given_up_.store(true, std::memory_order_relaxed);
    cancel_reads();
    cancelled_ = true;
  }
  // Opens and reads submitted that have not completed wait for the disk. (A
  // close behind a read may wait for the next submission.)
  const bool waiting = opening_ > unsubmitted_;
  window_ = waiting ? std::min(2 * window_, descriptors_)
                    : std::max(window_ / 2, std::min(kSmallestWindow, descriptors_));
}

void Engine::cancel_reads() {
  for (unsigned slot = 0; slot < slots_.size(); ++slot) {
    if (!slots_[slot].reading || !room_for(1))
      continue;
    io_uring_sqe* cancel = io_uring_get_sqe(ring_.get());
    io_uring_prep_cancel64(cancel, tag(kRead, slot), 0);
    io_uring_sqe_set_data64(cancel, tag(kCancel, slot));
    ++pending_;
  }
}

void Engine::handle(const io_uring_cqe& completion, SharedBlock& block) {
  const std::uint64_t data = io_uring_cqe_get_data64(&completion);
  const auto slot = static_cast<unsigned>(data >> kOperationBits);
  Slot& place = slots_[slot];
  --pending_;
  switch (static_cast<Operation>(data & ((1U << kOperationBits) - 1))) {
    case kOpen:
      --opening_;
      if (completion.res >= 0) {
        place.descriptor = completion.res;
        if (given_up_.load(std::memory_order_relaxed)) {
          close(place.descriptor);  // the file is read the plain way
          place.descriptor = -1;
        } else {
          queue_read(slot, block.file(place.file));
        }
      } else if (completion.res == -ECANCELED) {
        // Nothing cancels an open but io_uring itself, when none of its
        // worker threads can be had (RLIMIT_NPROC): every open that misses
        // the caches would fail so, and be read the plain way after all.
        given_up_.store(true, std::memory_order_relaxed);
      } else if ((completion.res == -EMFILE || completion.res == -ENFILE) &&
                 slots_.size() - free_.size() > 1) {
        // The other files in flight hold what descriptors there are: this
        // one waits for theirs, and the window keeps to them.
        again_.push_back(place.file);
        descriptors_ = std::min(descriptors_, slots_.size() - free_.size() - 1);
        window_ = std::min(window_, descriptors_);
      }
      break;
    case kAdvise:
    case kClose:
      break;
    case kRead:
      --opening_;
      place.reading = false;
      if (completion.res >= 0 && static_cast<std::size_t>(completion.res) == size_)
        block.complete(place.file, size_);
      break;
    case kCancel:
      return;
  }
  if (--place.pending == 0)
    free_.push_back(slot);
}

/// The lowest descriptor free now, below which all are taken; negative when
/// none is free.
int lowest_free_descriptor(int any) {
  const int probe = fcntl(any, F_DUPFD_CLOEXEC, 0);
  if (probe >= 0)
    close(probe);
  return probe;
}

/// How many descriptors may still be opened at most, the lowest free one
/// being `lowest` (negative when none is): the soft RLIMIT_NOFILE less those
/// below it. Some above it may be taken too.
std::size_t descriptors_left(int lowest) {
  rlimit limit{};
  if (lowest < 0 || getrlimit(RLIMIT_NOFILE, &limit) != 0)
    return 0;
  const auto taken = static_cast<rlim_t>(lowest);
  if (limit.rlim_cur == RLIM_INFINITY)
    return kLargestWindow * kThreads;
  return limit.rlim_cur > taken ? static_cast<std::size_t>(limit.rlim_cur - taken) : 0;
}

/// The window of each of `threads` threads, for the descriptors `folder`'s
/// process has left now; zero when none is left.
std::size_t window_for(int folder, std::size_t threads) {
  return std::min(kLargestWindow, descriptors_left(lowest_free_descriptor(folder)) / threads);
}

/// Grows the process's table of descriptors, while this thread is the only
/// one to use it, to hold as many more as all the windows take. Grown later,
/// by the worker threads' opens, it would first wait for every processor to
/// leave the table it replaces (an RCU grace period), while the other
/// threads spin on its lock.
void grow_descriptor_table(int folder) {
  const int lowest = lowest_free_descriptor(folder);
  const std::size_t room = descriptors_left(lowest);
  if (lowest < 0 || room < 2)
    return;
  const auto last = static_cast<int>(
      std::min<std::size_t>(static_cast<std::size_t>(lowest) + kThreads * kLargestWindow,
                            static_cast<std::size_t>(lowest) + room - 1));
  // Never one that is taken: the lowest free one from there on.
  const int probe = fcntl(folder, F_DUPFD_CLOEXEC, last);
  if (probe >= 0)
    close(probe);
}

class UringReader final : public BatchedReader {
 public:
  /// `files` is `sequential` itself, which the engines open the files of.
  UringReader(const PosixSequentialReader& files, std::unique_ptr<PosixSequentialReader> sequential,
              std::unique_ptr<Engine> engine, std::unique_ptr<std::atomic<bool>> given_up)
      : BatchedReader(std::move(sequential)),
        files_(files),
        given_up_(std::move(given_up)),
        engine_(std::move(engine)) {}

 private:
  void read_batch(SharedBlock& block) override;
  void start_threads();

  const PosixSequentialReader& files_;
  std::unique_ptr<std::atomic<bool>> given_up_;  // the engines' own, for every block
  std::unique_ptr<Engine> engine_;               // this thread's
  ReadingThreads threads_;
  bool threads_tried_ = false;
};

void UringReader::read_batch(SharedBlock& block) {
  // Once batching is given up, the plain way reads everything.
  if (given_up_->load(std::memory_order_relaxed))
    return;
  if (!threads_tried_ && block.count() >= kFilesForThreads)
    start_threads();
  threads_.read(block, *engine_);
}

/// Starts the other threads, as many as the processors and the descriptors
/// allow. Each needs a window of its own, and the plain way, which reads
/// again what the windows could not, a descriptor of its own: where the
/// rings take the last one, fewer threads read.
void UringReader::start_threads() {
  threads_tried_ = true;
  const unsigned wanted = std::min(kThreads, usable_processors()) - 1;
  threads_.start(wanted, [this]() -> std::unique_ptr<BlockWorker> {
    // The ring is made here: only the thread that made it submits to it.
    auto engine = std::make_unique<Engine>(files_, *given_up_);
    if (!engine->ready())
      return nullptr;
    return engine;
  });
  std::size_t window = window_for(files_.folder(), threads_.size() + 1);
  while (threads_.size() > 0 && window < kSmallestWindow) {
    threads_.keep(threads_.size() - 1);
    window = window_for(files_.folder(), threads_.size() + 1);
  }
  if (window == 0)
    return;  // the descriptors were taken since: this thread keeps its window
  engine_->set_window(window);
  for (std::size_t thread = 0; thread < threads_.size(); ++thread)
    static_cast<Engine&>(threads_.worker(thread)).set_window(window);
}

}  // namespace

std::unique_ptr<FolderReader> batched_if_possible(
    std::unique_ptr<PosixSequentialReader> sequential) {
  if (sequential->folder() < 0)
    return sequential;
  auto given_up = std::make_unique<std::atomic<bool>>(false);
  auto engine = std::make_unique<Engine>(*sequential, *given_up);
  if (!engine->ready())
    return sequential;
  // The plain way, which reads again what the window could not, needs a
  // descriptor of its own: where the ring has taken the last one, the plain
  // way alone reads, and loses nothing.
  const std::size_t window = window_for(sequential->folder(), 1);
  if (window == 0)
    return sequential;
  grow_descriptor_table(sequential->folder());
  engine->set_window(window);
  const PosixSequentialReader& files = *sequential;
  return std::make_unique<UringReader>(files, std::move(sequential), std::move(engine),
                                       std::move(given_up));
}

}  // namespace platform
