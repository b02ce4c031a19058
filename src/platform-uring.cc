// The batched reader on Linux. io_uring keeps a window of many files in
// flight at once, each one a chain of requests: open into a registered slot,
// read the field, close the slot. A cold cache then serves many reads at a
// time instead of one, and a warm one is spared the system calls. Registered
// slots are not process descriptors, so the window never uses up the process's
// RLIMIT_NOFILE.

#include <fcntl.h>
#include <liburing.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform-posix.h"

namespace platform {

namespace {

/// Files in flight at once. From a warm cache every request completes as it
/// is submitted, and a small window keeps the kernel's requests in the
/// processor's caches; when reads wait for the disk, the window grows, so
/// that the disk has many to serve at once. RLIMIT_NOFILE bounds the
/// registered slots, and so the window, too.
constexpr std::size_t kSmallestWindow = 64;
constexpr std::size_t kLargestWindow = 1024;
/// Each file's chain: open, read, close, and while reads wait for the disk
/// an advice between open and read that the file is read at random, so that
/// the read brings in one page instead of a readahead window.
constexpr unsigned kRequestsPerFile = 3;
constexpr unsigned kMostRequestsPerFile = 4;
/// How long the reads may go without a single completion before they are
/// given up. Only a name that became a pipe or a terminal after the listing
/// waits that long: its read waits for data, where pread refuses it.
constexpr long long kStallNanoseconds = 1'000'000'000;

/// The largest window the soft RLIMIT_NOFILE allows; zero when it cannot be
/// told.
unsigned largest_window() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
    return 0;
  if (limit.rlim_cur == RLIM_INFINITY)
    return kLargestWindow;
  return static_cast<unsigned>(std::min<rlim_t>(kLargestWindow, limit.rlim_cur));
}

enum Operation : std::uint64_t { kOpen, kAdvise, kRead, kClose, kCancel };
constexpr int kOperationBits = 3;

/// A request's tag: what it does, for which slot of the window.
std::uint64_t tag(Operation operation, unsigned slot) {
  return static_cast<std::uint64_t>(slot) << kOperationBits | operation;
}

/// An io_uring instance with `slots` registered file slots, released with
/// its owner.
class Ring {
 public:
  explicit Ring(unsigned slots) {
    // The submission queue takes the chains of a small window, and is
    // submitted as it fills when the window is larger; the completion queue
    // takes the chains of the largest window.
    const unsigned entries = kRequestsPerFile * std::min<unsigned>(slots, kSmallestWindow);
    io_uring_params params{};
    params.flags = IORING_SETUP_CQSIZE | IORING_SETUP_SUBMIT_ALL;
    params.cq_entries = kMostRequestsPerFile * slots;
    ready_ = io_uring_queue_init_params(entries, &ring_, &params) == 0;
    if (!ready_) {
      // Before Linux 5.18 a request that fails as it is submitted holds back
      // the ones behind it, until the next submission.
      params = io_uring_params{};
      params.flags = IORING_SETUP_CQSIZE;
      params.cq_entries = kMostRequestsPerFile * slots;
      ready_ = io_uring_queue_init_params(entries, &ring_, &params) == 0;
    }
    // Waits with a timeout need no request of their own since Linux 5.11.
    if (ready_ && ((ring_.features & IORING_FEAT_EXT_ARG) == 0 ||
                   io_uring_register_files_sparse(&ring_, slots) != 0)) {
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

class UringReader final : public BatchedReader {
 public:
  /// `folder` is the descriptor of `sequential`'s folder.
  UringReader(int folder, std::unique_ptr<PosixSequentialReader> sequential,
              std::unique_ptr<Ring> ring, unsigned largest_window)
      : BatchedReader(std::move(sequential)),
        ring_(std::move(ring)),
        folder_(folder),
        slots_(largest_window),
        window_(std::min<std::size_t>(kSmallestWindow, largest_window)) {}

 private:
  /// One place of the window, and its registered file slot.
  struct Slot {
    std::size_t file = 0;  // index in the block
    unsigned pending = 0;  // requests of its chain not yet completed
    bool reading = false;
  };

  void read_batch(FileRead* block, std::size_t count, std::vector<bool>& complete) override;
  bool queue_file(unsigned slot, const FileRead& file);
  void complete_some(FileRead* block, std::vector<bool>& complete);
  void cancel_reads();
  void handle(const io_uring_cqe& completion, FileRead* block, std::vector<bool>& complete);

  std::unique_ptr<Ring> ring_;
  int folder_;  // the sequential reader's, opened once
  std::vector<Slot> slots_;
  std::vector<unsigned> free_;
  std::size_t pending_ = 0;  // requests in flight
  std::size_t window_;       // files in flight at most, now
};

void UringReader::read_batch(FileRead* block, std::size_t count, std::vector<bool>& complete) {
  free_.clear();
  for (auto slot = static_cast<unsigned>(slots_.size()); slot-- > 0;)
    free_.push_back(slot);
  for (std::size_t next = 0; next < count || pending_ > 0;) {
    for (; next < count && slots_.size() - free_.size() < window_; ++next) {
      if (!queue_file(free_.back(), block[next]))
        break;  // tried again once the ring has room
      slots_[free_.back()].file = next;
      free_.pop_back();
    }
    complete_some(block, complete);
  }
}

bool UringReader::queue_file(unsigned slot, const FileRead& file) {
  io_uring* ring = ring_->get();
  const bool advise = window_ > kSmallestWindow;
  const unsigned requests = advise ? kMostRequestsPerFile : kRequestsPerFile;
  // A full submission queue goes to the kernel first.
  if (io_uring_sq_space_left(ring) < requests)
    io_uring_submit(ring);
  if (io_uring_sq_space_left(ring) < requests)
    return false;
  io_uring_sqe* open = io_uring_get_sqe(ring);
  // A registered slot is no process descriptor: O_CLOEXEC has no meaning there
  // and is refused.
  io_uring_prep_openat_direct(open, folder_, file.name, kLevelOpenFlags & ~O_CLOEXEC, 0, slot);
  io_uring_sqe_set_data64(open, tag(kOpen, slot));
  // A failed open cancels the read and the close, and each still completes.
  open->flags |= IOSQE_IO_LINK;

  if (advise) {
    io_uring_sqe* advice = io_uring_get_sqe(ring);
    io_uring_prep_fadvise(advice, static_cast<int>(slot), 0, 0, POSIX_FADV_RANDOM);
    io_uring_sqe_set_data64(advice, tag(kAdvise, slot));
    advice->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
  }
  io_uring_sqe* read = io_uring_get_sqe(ring);
  io_uring_prep_read(read, static_cast<int>(slot), file.buffer,
                     static_cast<unsigned>(sequential().size()),
                     static_cast<std::uint64_t>(sequential().offset()));
  io_uring_sqe_set_data64(read, tag(kRead, slot));
  // A hard link runs the close whatever the read gave, a short read too.
  read->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;

  io_uring_sqe* close = io_uring_get_sqe(ring);
  io_uring_prep_close_direct(close, slot);
  io_uring_sqe_set_data64(close, tag(kClose, slot));

  slots_[slot].pending = requests;
  slots_[slot].reading = true;
  pending_ += requests;
  return true;
}

/// Submits what is queued and handles the completions that come, waiting for
/// at least one.
void UringReader::complete_some(FileRead* block, std::vector<bool>& complete) {
  io_uring* ring = ring_->get();
  __kernel_timespec stall{0, kStallNanoseconds};
  io_uring_cqe* first = nullptr;
  int waited = io_uring_submit_and_wait_timeout(ring, &first, 1, &stall, nullptr);
  unsigned head = 0;
  unsigned seen = 0;
  io_uring_cqe* completion = nullptr;
  io_uring_for_each_cqe(ring, head, completion) {
    handle(*completion, block, complete);
    ++seen;
  }
  io_uring_cq_advance(ring, seen);
  if (waited == -ETIME && seen == 0)
    cancel_reads();
  window_ = pending_ > 0 ? std::min(2 * window_, slots_.size())
                         : std::max(window_ / 2, std::min(kSmallestWindow, slots_.size()));
}

void UringReader::cancel_reads() {
  io_uring* ring = ring_->get();
  for (unsigned slot = 0; slot < slots_.size(); ++slot) {
    if (!slots_[slot].reading)
      continue;
    if (io_uring_sq_space_left(ring) == 0)
      io_uring_submit(ring);
    // A read that cannot be cancelled now is tried again at the next stall.
    io_uring_sqe* cancel = io_uring_get_sqe(ring);
    if (cancel == nullptr)
      return;
    io_uring_prep_cancel64(cancel, tag(kRead, slot), 0);
    io_uring_sqe_set_data64(cancel, tag(kCancel, slot));
    ++pending_;
  }
}

void UringReader::handle(const io_uring_cqe& completion, FileRead* block,
                         std::vector<bool>& complete) {
  const std::uint64_t data = io_uring_cqe_get_data64(&completion);
  const auto slot = static_cast<unsigned>(data >> kOperationBits);
  Slot& place = slots_[slot];
  --pending_;
  switch (static_cast<Operation>(data & ((1U << kOperationBits) - 1))) {
    case kOpen:
    case kAdvise:
    case kClose:
      break;
    case kRead:
      place.reading = false;
      if (completion.res >= 0 && static_cast<std::size_t>(completion.res) == sequential().size()) {
        complete[place.file] = true;
        block[place.file].result = ReadResult{sequential().size(), 0};
      }
      break;
    case kCancel:
      return;
  }
  if (--place.pending == 0)
    free_.push_back(slot);
}

}  // namespace

std::unique_ptr<FolderReader> batched_if_possible(
    std::unique_ptr<PosixSequentialReader> sequential) {
  const unsigned window = largest_window();
  if (sequential->folder() < 0 || window == 0)
    return sequential;
  auto ring = std::make_unique<Ring>(window);
  if (!ring->ready())
    return sequential;
  const int folder = sequential->folder();
  return std::make_unique<UringReader>(folder, std::move(sequential), std::move(ring), window);
}

}  // namespace platform
