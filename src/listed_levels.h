// The files of a folder: its listing, on a thread of its own, and a field of
// each file, submitted to the reader a block at a time as soon as the
// listing holds it, and handed out one file at a time as soon as it is
// read.

#ifndef TINDRAFEL_LISTED_LEVELS_H_
#define TINDRAFEL_LISTED_LEVELS_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dirlist.h"
#include "folder_reader.h"

/// An allocator that leaves what it makes by default as it is: a block's
/// buffers are written by the reader, and zeroing them at once would touch
/// the pages of every block that waits to be read.
template <typename T>
struct UnfilledAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UnfilledAllocator<U>;
  };
  template <typename U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
};

/// A block of listed files, in the listing's order, and what reading their
/// field gave. Each file holds its entry's place, its read and its field, 84
/// bytes in all beside the 40 of its entry and its path, until the block is
/// matched and let go.
struct LevelBlock {
  std::vector<const DirEntry*> entries;
  /// Of the entries that are not special files, in order. Each buffer has
  /// room for the field and a terminator.
  std::vector<platform::FileRead> reads;
  std::vector<char, UnfilledAllocator<char>> fields;  // the buffers
};

/// Lists a folder's files, as list_dir does, and reads the same field of
/// each, in blocks. The listing runs on a thread of its own, which submits
/// each block to the reader as soon as it is listed, so that the reading
/// keeps up with the listing however far it goes; the caller is handed each
/// block in the listing's order as soon as it is submitted, and waits for
/// each of its reads in turn, while the listing may still go on. Where no
/// thread can be had, the caller lists first, and so it does where the
/// descriptors are few, to read one file at a time.
class ListedLevels {
 public:
  /// Lists `folder`, which ends with a separator, printing what list_dir
  /// prints, to read `size` bytes from `offset` of each file in blocks of
  /// `block_size` listed files, through a reader of kind `kind` where the
  /// system allows it. Where `folder` does not exist, its warning ends with
  /// `missing_hint`, as list_dir's does. `listing_ended` is called once the
  /// listing has ended, with all it prints, on the listing's thread, before
  /// next() returns null: while the caller may wait for a read. Where
  /// `reads_after_listing` is set, no block is submitted before the listing
  /// has ended, so that no read slows the listing, which the first line
  /// waits for.
  ListedLevels(
      const char* folder, long offset, std::size_t size, std::size_t block_size,
      platform::ReaderKind kind = platform::ReaderKind::kBatched, const char* missing_hint = "",
      std::function<void()> listing_ended = [] {}, bool reads_after_listing = false);
  /// Waits for the listing to end.
  ~ListedLevels();
  ListedLevels(const ListedLevels&) = delete;
  ListedLevels& operator=(const ListedLevels&) = delete;

  /// The next block, once it is submitted; null after the last, once the
  /// listing has ended. Valid until the next call.
  const LevelBlock* next();
  /// Returns once the next read of the block handed out, in their order, is
  /// done. Called only for a read of that block.
  void wait_for_read() { reader_->wait(); }
  /// How many entries the listing has shown so far.
  std::size_t listed() const { return listed_.load(std::memory_order_relaxed); }

 private:
  void list(const std::string& folder);
  void listed(const DirEntry& entry);
  void submit();
  void wait_for_listing();

  const char* missing_hint_;
  std::function<void()> listing_ended_;
  bool reads_after_listing_;
  std::size_t field_size_;
  std::size_t block_size_;
  // Made before the listing's thread starts. The listing submits the
  // blocks, the caller waits for them.
  std::unique_ptr<platform::FolderReader> reader_;

  // The listing's own until it has ended.
  std::unique_ptr<LevelBlock> filling_;
  std::vector<std::unique_ptr<LevelBlock>> listed_ahead_;  // not submitted before its end

  std::mutex mutex_;
  std::condition_variable changed_;
  std::unique_ptr<DirListing> listing_;  // once it has ended
  bool ended_ = false;
  std::atomic<std::size_t> listed_{0};
  std::deque<std::unique_ptr<LevelBlock>> submitted_;  // and not yet handed out

  std::unique_ptr<LevelBlock> handed_;  // the block handed out last
  std::thread thread_;                  // the listing's
};

#endif  // TINDRAFEL_LISTED_LEVELS_H_
