// The files of a folder: its listing, on a thread of its own, and a field of
// each file, read a block at a time, each block as soon as the listing holds
// it.

#ifndef TINDRAFEL_LISTED_LEVELS_H_
#define TINDRAFEL_LISTED_LEVELS_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dirlist.h"
#include "platform.h"

/// The most files made ready to read while the listing lasts, and so read
/// before it has ended. Each holds its read until it is handed out, and its
/// field from when it is read, 76 bytes in all beside the 40 of its entry and its path.
/// From a warm cache the reading keeps up with the listing: with fewer made
/// ready, 100000 files took a sixth (65536) to a third (32768) longer.
constexpr std::size_t FILES_READ_AHEAD = 131072;

/// A block of listed files, from `first` up to `last` in the listing's
/// order, and what reading their field gave.
struct LevelBlock {
  DirEntries::const_iterator first;
  DirEntries::const_iterator last;
  /// Of the entries that are not special files, in order. Each buffer has
  /// room for the field and a terminator.
  std::vector<platform::FileRead> reads;
  std::vector<char> fields;  // the buffers
};

/// Lists a folder's files, as list_dir does, and reads the same field of
/// each, in blocks. The listing runs on a thread of its own, and the caller
/// reads each block as soon as it is listed, but the blocks come out in the
/// listing's order, and none before the whole listing, with all it prints,
/// has ended. Where no thread can be had, the caller lists first.
class ListedLevels {
 public:
  /// Lists `folder`, which ends with a separator, printing what list_dir
  /// prints, to read `size` bytes from `offset` of each file in blocks of
  /// `block_size` listed files, through a reader of kind `kind` where the
  /// system allows it, making at most `files_ahead` files (but a block at
  /// least) ready to read while the listing lasts. Where `folder` does not
  /// exist, its warning ends with `missing_hint`, as list_dir's does.
  ListedLevels(const char* folder, long offset, std::size_t size, std::size_t block_size,
               platform::ReaderKind kind = platform::ReaderKind::kBatched,
               std::size_t files_ahead = FILES_READ_AHEAD, const char* missing_hint = "");
  /// Waits for the listing to end.
  ~ListedLevels();
  ListedLevels(const ListedLevels&) = delete;
  ListedLevels& operator=(const ListedLevels&) = delete;

  /// The whole listing, once it has ended.
  const DirListing& listing();
  /// The next block, once the listing has ended and the block is read; null
  /// after the last. Valid until the next call.
  const LevelBlock* next();

 private:
  void list(const std::string& folder);
  void listed(const DirEntry& entry);
  void publish();
  void read_while_listing();
  void read_fields(LevelBlock& block);
  void set_range(LevelBlock& block, std::size_t index) const;
  std::size_t block_count() const { return (listed_ + block_size_ - 1) / block_size_; }

  const char* missing_hint_;
  std::size_t field_size_;
  std::size_t block_size_;
  std::size_t blocks_ahead_;  // blocks made ready while the listing lasts, at most
  // Made before the listing's thread starts, and used by the caller alone,
  // as a reader made without this class would be.
  std::unique_ptr<platform::FolderReader> reader_;

  // The listing's own until it has ended.
  std::unique_ptr<LevelBlock> filling_;
  std::size_t listed_ = 0;  // files listed

  std::mutex mutex_;
  std::condition_variable changed_;
  std::unique_ptr<DirListing> listing_;  // once it has ended
  bool ended_ = false;
  // The blocks listed and not yet let go, the first one handed out when
  // `handing_` is set, and the first `blocks_read_` of them read.
  std::deque<std::unique_ptr<LevelBlock>> blocks_;

  std::size_t blocks_read_ = 0;
  bool handing_ = false;
  std::size_t handed_ = 0;  // blocks handed out, from the first
  std::thread thread_;      // the listing's
};

#endif  // TINDRAFEL_LISTED_LEVELS_H_
