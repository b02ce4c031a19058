#include "listed_levels.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace {

/// Adds the read of `entry`'s field to `block`, unless it is a special file,
/// which holds nothing to read. Its buffer is given when the block is read.
void add_read(LevelBlock& block, const DirEntry& entry) {
  if (!entry.is_special)
    block.reads.push_back({entry.open_name(), nullptr, {}});
}

}  // namespace

ListedLevels::ListedLevels(const char* folder, long offset, std::size_t size,
                           std::size_t block_size, platform::ReaderKind kind,
                           std::size_t files_ahead, const char* missing_hint)
    : missing_hint_(missing_hint),
      field_size_(size),
      block_size_(std::max<std::size_t>(block_size, 1)),
      blocks_ahead_(std::max<std::size_t>(files_ahead / block_size_, 1)),
      // Before the listing's thread: a reader may set up what it holds while
      // its thread is the process's only one.
      reader_(platform::open_folder_reader(folder, offset, size, kind)) {
  std::string path(folder);
  try {
    thread_ = std::thread(&ListedLevels::list, this, std::move(path));
  } catch (const std::system_error&) {
    // No thread to be had (a spent RLIMIT_NPROC, say): the caller lists.
    list(folder);
  }
}

ListedLevels::~ListedLevels() {
  if (thread_.joinable())
    thread_.join();
}

const DirListing& ListedLevels::listing() {
  read_while_listing();
  return *listing_;
}

const LevelBlock* ListedLevels::next() {
  read_while_listing();
  if (handing_) {
    blocks_.pop_front();
    --blocks_read_;
    handing_ = false;
  }
  if (handed_ == block_count())
    return nullptr;
  if (blocks_.empty()) {
    // A block beyond those the listing made ready.
    auto block = std::make_unique<LevelBlock>();
    set_range(*block, handed_);
    for (auto entry = block->first; entry != block->last; ++entry)
      add_read(*block, *entry);
    blocks_.push_back(std::move(block));
  }
  LevelBlock& block = *blocks_.front();
  if (blocks_read_ == 0) {
    read_fields(block);
    blocks_read_ = 1;
  }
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

/// Lists the folder, on the listing's thread.
void ListedLevels::list(const std::string& folder) {
  std::unique_ptr<DirListing> whole = list_dir(
      folder.c_str(), false, [this](const DirEntry& entry) { listed(entry); }, missing_hint_);
  // The last block, which may hold fewer files, is complete too.
  if (filling_ != nullptr)
    publish();
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    listing_ = std::move(whole);
    ended_ = true;
  }
  changed_.notify_all();
}

void ListedLevels::listed(const DirEntry& entry) {
  const std::size_t index = listed_++;
  if (index / block_size_ >= blocks_ahead_)
    return;
  if (filling_ == nullptr)
    filling_ = std::make_unique<LevelBlock>();
  add_read(*filling_, entry);
  if (listed_ % block_size_ == 0)
    publish();
}

/// Hands the block being filled to the caller, to be read.
void ListedLevels::publish() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    blocks_.push_back(std::move(filling_));
  }
  changed_.notify_all();
}

/// Reads each block as it is listed, until the listing has ended.
void ListedLevels::read_while_listing() {
  if (!thread_.joinable())
    return;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return ended_ || blocks_read_ < blocks_.size(); });
    if (ended_)
      break;
    LevelBlock& block = *blocks_[blocks_read_];
    lock.unlock();
    read_fields(block);
    lock.lock();
    ++blocks_read_;
  }
  lock.unlock();
  thread_.join();
}

/// Gives the reads of `block` their buffers and reads them.
void ListedLevels::read_fields(LevelBlock& block) {
  block.fields.resize(block.reads.size() * (field_size_ + 1));
  for (std::size_t i = 0; i < block.reads.size(); ++i)
    block.reads[i].buffer = block.fields.data() + i * (field_size_ + 1);
  reader_->read_block(block.reads.data(), block.reads.size());
}
