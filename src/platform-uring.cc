// The batched reader on Linux: io_uring keeps a window of many files in
// flight at once, on each of several threads with a ring of its own. Each
// file is opened into the ring's own table of files (a direct descriptor,
// which never touches the process's table of descriptors and its lock), in
// the slot of its place in the window, where it replaces, and so closes, the
// file that the place read before; when the open completes, the read of the
// field follows, queued from the reading thread. An open that misses the caches waits in
// one of io_uring's worker threads, but the read behind it does not: the
// disk is given as many reads at once as the windows hold. How large the
// window is, is the WindowPolicy's; what the descriptors allow, the
// descriptor budget's; the threads are the ReadingThreads shared with the
// other platforms.

#include <fcntl.h>
#include <liburing.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "descriptor_budget-posix.h"
#include "platform-posix.h"
#include "reading_threads.h"
#include "window_policy.h"

namespace platform {

namespace {

/// Threads that read from a warm cache, where the processors allow: the
/// kernel's work per file (the lookup, the open, the read from the page
/// cache, the close) keeps each busy all the time, and with direct
/// descriptors they share no lock.
constexpr unsigned WARM_THREADS = 12;
/// Threads that read while the reads wait for the disk: a few rings with
/// many files in flight keep the disk's queue full, where many rings
/// contend for the worker threads and the I/O scheduler.
constexpr unsigned COLD_THREADS = 3;
/// Files in flight at once, per thread: warm, a window that keeps the
/// kernel's structures in the processor's caches; cold, one that gives the
/// disk many reads at once, and all the rings' together no more than three
/// such windows.
constexpr std::size_t WARM_WINDOW = 32;
constexpr std::size_t COLD_WINDOW = 512;
constexpr std::size_t COLD_FILES_IN_FLIGHT = COLD_THREADS * COLD_WINDOW;
/// Entries of a submission queue: a round of the warm window fits, its
/// opens and the reads of as many, advised. A ring has as many of
/// io_uring's worker threads at most, which open the files whose names are
/// not cached, or four per processor if that is fewer.
constexpr unsigned QUEUE_ENTRIES = 128;
/// How long the reads may go without a single completion before they are
/// given up. Only a name that became a pipe or a terminal after the listing
/// waits that long: its read waits for data, where pread refuses it. After
/// one such wait the reader reads the plain way, so that a run waits about a
/// second in all, however many such names it meets.
constexpr std::chrono::seconds STALL{1};
/// A direct descriptor belongs to the ring, never to a program started
/// later, and a direct open refuses O_CLOEXEC. A link is not followed: it
/// may lead to a file system whose reads the ring cannot trust (see
/// reads_may_come_back_short), and the plain way reads it.
constexpr int DIRECT_OPEN_FLAGS = (LEVEL_OPEN_FLAGS & ~O_CLOEXEC) | O_NOFOLLOW;
enum Operation : std::uint64_t { kOpen, kAdvise, kRead, kCancel };
constexpr int OPERATION_BITS = 3;

/// A request's tag: what it does, for which place of the window.
std::uint64_t tag(Operation operation, unsigned place) {
  return static_cast<std::uint64_t>(place) << OPERATION_BITS | operation;
}

/// An io_uring instance with a table of files that opens put their files
/// in, released with its owner, which closes the files left there. Only the thread that made it
/// submits to it.
class Ring {
 public:
  explicit Ring(std::size_t table_size) {
    // Newest first: one issuer, whose completions are handled when it waits
    // (Linux 6.1); or every request of a submission submitted though one
    // fails (5.18).
    const unsigned flag_sets[] = {
        IORING_SETUP_SUBMIT_ALL | IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN,
        IORING_SETUP_SUBMIT_ALL,
    };
    for (unsigned flags : flag_sets) {
      io_uring_params params{};
      // Every file in flight has at most four completions to come: its
      // open, advice and read, and the cancel of its read.
      params.flags = IORING_SETUP_CQSIZE | flags;
      params.cq_entries =
          static_cast<unsigned>(std::max<std::size_t>(4 * table_size, QUEUE_ENTRIES));
      if (io_uring_queue_init_params(QUEUE_ENTRIES, &ring_, &params) == 0) {
        made_ = true;
        break;
      }
    }
    // A sparse table (Linux 5.19), on Linux 6.0 or later, which the range of
    // slots an open may be given tells: the reader was measured on no older
    // kernel, which reads the plain way.
    const auto slots = static_cast<unsigned>(table_size);
    files_registered_ = made_ && io_uring_register_files_sparse(&ring_, slots) == 0;
    ready_ =
        files_registered_ && io_uring_register_file_alloc_range(&ring_, 0, slots) == 0 && answers();
  }
  ~Ring() {
    if (!made_)
      return;
    // The kernel lets go of a ring's files some 80 ms after the ring is
    // closed, which keeps their file system busy past the run's end;
    // unregistered, they are let go before the call returns.
    if (files_registered_)
      io_uring_unregister_files(&ring_);
    io_uring_queue_exit(&ring_);
  }
  Ring(const Ring&) = delete;
  Ring& operator=(const Ring&) = delete;

  /// False when the system refused it, its table or its requests.
  bool ready() const { return ready_; }
  io_uring* get() { return &ring_; }

 private:
  /// Whether a request submitted completes. A system that refuses
  /// io_uring_enter alone would leave every request waiting for good, and
  /// the reads with it.
  bool answers() {
    io_uring_sqe* nothing = io_uring_get_sqe(&ring_);
    if (nothing == nullptr)
      return false;
    io_uring_prep_nop(nothing);
    io_uring_cqe* done = nullptr;
    if (io_uring_submit_and_wait(&ring_, 1) != 1 || io_uring_peek_cqe(&ring_, &done) != 0)
      return false;
    io_uring_cqe_seen(&ring_, done);
    return true;
  }

  io_uring ring_{};
  bool made_ = false;
  bool files_registered_ = false;
  bool ready_ = false;
};

/// One thread's ring and the window of files in flight through it.
class RingWorker final : public BlockWorker {
 public:
  /// Reads `field` from the files of the open folder `folder`, through a
  /// table of `table_size` files. Batching is over for the rest of the run
  /// once `given_up` is set: a wait took its whole time, or io_uring's worker
  /// threads could not be had. It is the reader's, for every block and every
  /// thread.
  RingWorker(FolderField field, int folder, std::size_t table_size, std::atomic<bool>& given_up)
      : field_(std::move(field)),
        folder_(folder),
        given_up_(given_up),
        ring_(table_size),
        policy_(std::min(WARM_WINDOW, table_size), table_size),
        places_(table_size) {
    free_places_.reserve(table_size);
  }

  /// False when the system refused the ring.
  bool ready() const { return ring_.ready(); }
  /// Reads files of `block` until none is left to take, marking each one
  /// whose whole field it read, and says whether its reads waited. Its
  /// rings share the cold window between them. Allocates nothing.
  void read(SharedBlock& block) noexcept override;

 private:
  /// One place of the window: a file from its open to its read. Its file
  /// is open in the slot of the ring's table that has its number, until
  /// the place's next open replaces it or the ring goes.
  struct Place {
    std::size_t file = 0;  // index in the block
    // The requests for this file whose completions are not handled yet: its
    // open, then its advice and read. The place is free again only at 0,
    // when nothing the kernel holds still writes its buffer or uses its
    // slot. A cancel is not among them: see handle().
    unsigned pending = 0;
    bool reading = false;  // its read is in flight, for cancel_reads()
  };

  bool room_for(unsigned count);
  void submitted();
  bool queue_open(unsigned place, const FileRead& file);
  void queue_read(unsigned place, const FileRead& file);
  void complete_some(SharedBlock& block);
  void cancel_reads();
  void handle(const io_uring_cqe& completion, SharedBlock& block);

  // Copied once: the reads are queued with no call into the sequential
  // reader, which may be in use on another thread.
  FolderField field_;
  int folder_;
  std::atomic<bool>& given_up_;
  Ring ring_;
  WindowPolicy policy_;
  std::vector<Place> places_;
  std::vector<unsigned> free_places_;
  // Every request queued whose completion is not handled yet, the cancels
  // among them: the sum of the places' `pending` and of the cancels in
  // flight. read() returns only at 0, so that no completion of one block is
  // left for the next, and no buffer is written after its block is done.
  std::size_t requests_in_flight_ = 0;
  // Of those, the opens and the reads: what the window policy is told waits.
  std::size_t opens_in_flight_ = 0;
  std::size_t reads_in_flight_ = 0;
  // Of the opens and reads in flight, those queued since the last submission:
  // the kernel has not seen them, so they cannot be waiting for the disk, and
  // the policy is not told of them. Both go to 0 at every submission.
  std::size_t opens_unsubmitted_ = 0;
  std::size_t reads_unsubmitted_ = 0;
  bool taken_all_ = false;  // no file of the block is left to take
  bool cancelled_ = false;  // the reads in flight were cancelled
};

void RingWorker::read(SharedBlock& block) noexcept {
  // The waiting thread, among the block's readers, reads with no ring of
  // its own but a file that no ring has taken.
  const std::size_t rings = std::clamp<std::size_t>(block.readers() - 1, 1, WARM_THREADS);
  const std::size_t largest = std::clamp(COLD_FILES_IN_FLIGHT / rings, WARM_WINDOW, COLD_WINDOW);
  policy_.set_largest(std::min(largest, places_.size()));
  policy_.forget_cold();
  free_places_.clear();
  for (auto place = static_cast<unsigned>(places_.size()); place-- > 0;)
    free_places_.push_back(place);
  taken_all_ = false;
  cancelled_ = false;
  for (;;) {
    std::size_t file = 0;
    while (!given_up_.load(std::memory_order_relaxed) && !taken_all_ &&
           places_.size() - free_places_.size() < policy_.window()) {
      taken_all_ = !block.take(file);
      if (taken_all_)
        break;
      // Never refused by a ring that takes its submissions; else the file is
      // read the plain way.
      if (!queue_open(free_places_.back(), block.file(file))) {
        block.leave(file);
        break;
      }
      places_[free_places_.back()].file = file;
      free_places_.pop_back();
    }
    if (requests_in_flight_ == 0)
      break;
    complete_some(block);
  }
  if (policy_.was_cold())
    block.reads_waited();
}

/// Whether the submission queue has `count` entries free, after submitting
/// what is queued if it had not: the requests of a chain are submitted
/// together.
bool RingWorker::room_for(unsigned count) {
  io_uring* ring = ring_.get();
  if (io_uring_sq_space_left(ring) < count) {
    io_uring_submit(ring);
    submitted();
  }
  return io_uring_sq_space_left(ring) >= count;
}

void RingWorker::submitted() {
  opens_unsubmitted_ = 0;
  reads_unsubmitted_ = 0;
}

bool RingWorker::queue_open(unsigned place, const FileRead& file) {
  if (!room_for(1))
    return false;
  io_uring_sqe* open = io_uring_get_sqe(ring_.get());
  // A file that the open replaces is closed: one request fewer per file
  // than its own close. A failed open leaves the slot as it was.
  io_uring_prep_openat_direct(open, folder_, file.name, DIRECT_OPEN_FLAGS, 0, place);
  io_uring_sqe_set_data64(open, tag(kOpen, place));
  // While reads wait for the disk, names are not cached either: the open
  // goes to a worker thread without first trying here.
  if (policy_.cold())
    open->flags |= IOSQE_ASYNC;
  places_[place].pending = 1;
  ++requests_in_flight_;
  ++opens_in_flight_;
  ++opens_unsubmitted_;
  return true;
}

/// Queues the read of the field from the place's slot, and while reads wait
/// for the disk an advice before it that the file is read at random, so
/// that the read brings in one page instead of a readahead window (a third
/// of the bytes).
void RingWorker::queue_read(unsigned place, const FileRead& file) {
  Place& at = places_[place];
  const bool advise = policy_.cold();
  const unsigned requests = advise ? 2 : 1;
  // Never short on a ring that takes its submissions; else the file is
  // read the plain way.
  if (!room_for(requests))
    return;
  io_uring* ring = ring_.get();
  if (advise) {
    // Not linked: the advice is taken as it is submitted, before the read
    // behind it, which then starts with the others of its submission.
    io_uring_sqe* advice = io_uring_get_sqe(ring);
    io_uring_prep_fadvise(advice, static_cast<int>(place), 0, 0, POSIX_FADV_RANDOM);
    advice->flags |= IOSQE_FIXED_FILE;
    io_uring_sqe_set_data64(advice, tag(kAdvise, place));
  }
  io_uring_sqe* field = io_uring_get_sqe(ring);
  io_uring_prep_read(field, static_cast<int>(place), file.buffer,
                     static_cast<unsigned>(field_.size), static_cast<std::uint64_t>(field_.offset));
  io_uring_sqe_set_data64(field, tag(kRead, place));
  field->flags |= IOSQE_FIXED_FILE;
  at.pending += requests;
  at.reading = true;
  requests_in_flight_ += requests;
  ++reads_in_flight_;
  ++reads_unsubmitted_;
}

/// Submits what is queued and handles the completions that come, waiting for
/// at least one; then tells the window policy what still waits.
void RingWorker::complete_some(SharedBlock& block) {
  io_uring* ring = ring_.get();
  // Another thread gave up, or this one: its reads are given up too.
  if (!cancelled_ && given_up_.load(std::memory_order_relaxed)) {
    cancel_reads();
    cancelled_ = true;
  }
  __kernel_timespec stall{STALL.count(), 0};
  io_uring_cqe* first = nullptr;
  // Once cancelled, the reads left complete without waiting for data.
  const int waited =
      io_uring_submit_and_wait_timeout(ring, &first, 1, cancelled_ ? nullptr : &stall, nullptr);
  submitted();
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
  policy_.after_round(
      RoundOutcome{opens_in_flight_ - opens_unsubmitted_, reads_in_flight_ - reads_unsubmitted_});
}

void RingWorker::cancel_reads() {
  for (unsigned place = 0; place < places_.size(); ++place) {
    if (!places_[place].reading || !room_for(1))
      continue;
    io_uring_sqe* cancel = io_uring_get_sqe(ring_.get());
    io_uring_prep_cancel64(cancel, tag(kRead, place), 0);
    io_uring_sqe_set_data64(cancel, tag(kCancel, place));
    ++requests_in_flight_;
  }
}

void RingWorker::handle(const io_uring_cqe& completion, SharedBlock& block) {
  const std::uint64_t data = io_uring_cqe_get_data64(&completion);
  const auto place = static_cast<unsigned>(data >> OPERATION_BITS);
  Place& at = places_[place];
  --requests_in_flight_;
  switch (static_cast<Operation>(data & ((1U << OPERATION_BITS) - 1))) {
    case kOpen:
      --opens_in_flight_;
      // Once batching is given up, the file is read the plain way.
      if (completion.res >= 0) {
        if (!given_up_.load(std::memory_order_relaxed))
          queue_read(place, block.file(at.file));
      } else if (completion.res == -ECANCELED) {
        // Nothing cancels an open but io_uring itself, when none of its
        // worker threads can be had (RLIMIT_NPROC): every open that misses
        // the caches would fail so, and be read the plain way after all.
        given_up_.store(true, std::memory_order_relaxed);
      }
      break;
    case kAdvise:
      break;
    case kRead:
      --reads_in_flight_;
      at.reading = false;
      if (completion.res >= 0 && static_cast<std::size_t>(completion.res) == field_.size)
        block.complete(at.file, field_.size);
      break;
    case kCancel:
      // A cancel belongs to no place: it is counted in requests_in_flight_
      // alone. It may find its read completed already (the cancel then
      // fails with ENOENT), and its completion may come after the place was
      // freed: counted in `pending`, the place would be freed twice, or
      // never.
      return;
  }
  if (--at.pending != 0)
    return;
  // A file whose field was not read whole goes the plain way.
  if (!block.settled(at.file))
    block.leave(at.file);
  free_places_.push_back(place);
}

class UringReader final : public BatchedReader {
 public:
  /// `own` is the calling thread's worker; `folder`, the open folder, is
  /// `sequential`'s. Each thread's ring takes a descriptor: where the
  /// descriptors are few, fewer threads read.
  UringReader(const FolderField& field, int folder, std::size_t table_size,
              std::unique_ptr<PosixSequentialReader> sequential, std::unique_ptr<RingWorker> own,
              std::unique_ptr<std::atomic<bool>> given_up)
      : BatchedReader(field, std::move(sequential), {WARM_THREADS, COLD_THREADS},
                      threads_allowed(WARM_THREADS - 1)),
        folder_(folder),
        table_size_(table_size),
        given_up_(std::move(given_up)),
        own_(std::move(own)) {}
  ~UringReader() override { stop_threads(); }
  UringReader(const UringReader&) = delete;
  UringReader& operator=(const UringReader&) = delete;

 private:
  std::unique_ptr<BlockWorker> make_worker() override;
  BlockWorker& own_worker() override { return *own_; }
  bool batching() const override { return !given_up_->load(std::memory_order_relaxed); }

  int folder_;
  std::size_t table_size_;
  std::unique_ptr<std::atomic<bool>> given_up_;  // the workers' own, for every block
  std::unique_ptr<RingWorker> own_;              // this thread's
};

std::unique_ptr<BlockWorker> UringReader::make_worker() {
  if (!take_thread_descriptor())
    return nullptr;
  // The ring is made here: only the thread that made it submits to it.
  auto worker = std::make_unique<RingWorker>(field(), folder_, table_size_, *given_up_);
  if (!worker->ready())
    return nullptr;
  return worker;
}

}  // namespace

std::unique_ptr<FolderReader> uring_reader_if_possible(
    const FolderField& field, std::unique_ptr<PosixSequentialReader>& sequential) {
  const int folder = sequential->folder();
  const std::size_t table_size = table_size_allowed(COLD_WINDOW);
  if (table_size == 0)
    return nullptr;
  auto given_up = std::make_unique<std::atomic<bool>>(false);
  auto own = std::make_unique<RingWorker>(field, folder, table_size, *given_up);
  // Where the ring has taken a descriptor that the listing or the plain way
  // needs, no ring reads, and nothing is lost.
  if (!own->ready() || free_descriptors(DESCRIPTORS_BESIDE_THREADS) < DESCRIPTORS_BESIDE_THREADS)
    return nullptr;
  return std::make_unique<UringReader>(field, folder, table_size, std::move(sequential),
                                       std::move(own), std::move(given_up));
}

}  // namespace platform
