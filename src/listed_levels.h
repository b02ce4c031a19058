// The files of a folder: its listing, and a field of each file, read a block
// at a time beside the listing, each block as soon as the listing holds it.

#ifndef TINDRAFEL_LISTED_LEVELS_H_
#define TINDRAFEL_LISTED_LEVELS_H_

#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

#include "dirlist.h"
#include "platform.h"
#include "reading_ahead.h"

/// The most files whose reading is started before they are handed out. Each
/// holds its read and its field until then, 84 bytes beside the 544 of its
/// entry; while the listing lasts, a warm cache gives that many files in
/// about as long as the listing takes.
constexpr std::size_t FILES_READ_AHEAD = 65536;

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
/// each, in blocks. Reading runs ahead of the caller from the first block
/// listed on, but the blocks come out in the listing's order, and none
/// before the whole listing, with all it prints, has ended.
class ListedLevels {
 public:
  /// Lists `folder`, which ends with a separator, printing what list_dir
  /// prints, and reads `size` bytes from `offset` of each file in blocks of
  /// `block_size` listed files, through a reader of kind `kind` where the
  /// system allows it, at most `files_ahead` files (but a block at least)
  /// before they are handed out.
  ListedLevels(const char* folder, long offset, std::size_t size, std::size_t block_size,
               platform::ReaderKind kind = platform::ReaderKind::kBatched,
               std::size_t files_ahead = FILES_READ_AHEAD);

  const DirListing& listing() const { return *listing_; }
  /// The next block, once read; null after the last. Valid until the next
  /// call.
  const LevelBlock* next();

 private:
  void listed(const DirEntry& entry);
  void start(LevelBlock& block);
  void set_range(LevelBlock& block, std::size_t index) const;
  std::size_t block_count() const { return (listed_ + block_size_ - 1) / block_size_; }

  std::size_t field_size_;
  std::size_t block_size_;
  std::size_t blocks_ahead_;  // the most blocks started and not handed out
  std::unique_ptr<DirListing> listing_;
  std::size_t listed_ = 0;  // files listed
  // The blocks started and not yet let go, the first of them handed out
  // when `handing_` is set.
  std::deque<LevelBlock> blocks_;
  bool handing_ = false;
  std::size_t started_ = 0;  // blocks started, from the first
  std::size_t handed_ = 0;   // blocks handed out, from the first
  // Last, so that the reading ends before the blocks and the listing go.
  ReadingAhead reading_;
};

#endif  // TINDRAFEL_LISTED_LEVELS_H_
