#include "listed_levels.h"

#include <algorithm>
#include <string>

namespace {

/// Adds the read of `entry`'s field to `block`, unless it is a special file,
/// which holds nothing to read. Its buffer is given when the block starts.
void add_read(LevelBlock& block, const DirEntry& entry) {
  if (!entry.is_special)
    block.reads.push_back({entry.open_name(), nullptr, {}});
}

}  // namespace

ListedLevels::ListedLevels(const char* folder, long offset, std::size_t size,
                           std::size_t block_size, platform::ReaderKind kind,
                           std::size_t files_ahead)
    : field_size_(size),
      block_size_(std::max<std::size_t>(block_size, 1)),
      blocks_ahead_(std::max<std::size_t>(files_ahead / block_size_, 1)),
      reading_([path = std::string(folder), offset, size, kind] {
        return platform::open_folder_reader(path.c_str(), offset, size, kind);
      }) {
  listing_ = list_dir(folder, false, [this](const DirEntry& entry) { listed(entry); });
  // The last block, which may hold fewer files, is complete too.
  if (started_ < blocks_.size())
    start(blocks_.back());
}

const LevelBlock* ListedLevels::next() {
  if (handing_) {
    blocks_.pop_front();
    handing_ = false;
  }
  if (handed_ == block_count())
    return nullptr;
  // Blocks beyond the reading's reach while the listing lasted.
  while (started_ < block_count() && started_ < handed_ + blocks_ahead_) {
    LevelBlock& block = blocks_.emplace_back();
    set_range(block, started_);
    for (auto entry = block.first; entry != block.last; ++entry)
      add_read(block, *entry);
    start(block);
  }
  reading_.wait();
  LevelBlock& block = blocks_.front();
  set_range(block, handed_++);
  handing_ = true;
  return &block;
}

/// Sets where the block `index` lies in the whole listing.
void ListedLevels::set_range(LevelBlock& block, std::size_t index) const {
  const std::size_t first = index * block_size_;
  block.first = listing_->entries.begin() + static_cast<std::ptrdiff_t>(first);
  block.last = block.first + static_cast<std::ptrdiff_t>(std::min(block_size_, listed_ - first));
}

void ListedLevels::listed(const DirEntry& entry) {
  const std::size_t index = listed_++;
  if (index / block_size_ >= blocks_ahead_)
    return;
  if (index % block_size_ == 0)
    blocks_.emplace_back();
  add_read(blocks_.back(), entry);
  // Each block is read as soon as the listing holds it.
  if (listed_ % block_size_ == 0)
    start(blocks_.back());
}

/// Gives the reads of `block` their buffers and starts reading them.
void ListedLevels::start(LevelBlock& block) {
  block.fields.resize(block.reads.size() * (field_size_ + 1));
  for (std::size_t i = 0; i < block.reads.size(); ++i)
    block.reads[i].buffer = block.fields.data() + i * (field_size_ + 1);
  reading_.start(block.reads.data(), block.reads.size());
  ++started_;
}
