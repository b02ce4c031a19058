#include "listed_levels.h"

#include <algorithm>
#include <system_error>
#include <utility>

ListedLevels::ListedLevels(const char* folder, long offset, std::size_t size,
                           std::size_t block_size, platform::ReaderKind kind,
                           const char* missing_hint, std::function<void()> listing_ended,
                           bool reads_after_listing)
    : missing_hint_(missing_hint),
      listing_ended_(std::move(listing_ended)),
      reads_after_listing_(reads_after_listing),
      field_size_(size),
      block_size_(std::max<std::size_t>(block_size, 1)) {
  // Before the listing's thread: the descriptors are counted, and a reader
  // may set up what it holds, while its thread is the process's only one.
  if (!platform::descriptors_for_batches()) {
    // The listing's folder is closed before the first file is opened.
    reader_ = platform::open_folder_reader(folder, offset, size, platform::ReaderKind::kSequential);
    list(folder);
    return;
  }
  reader_ = platform::open_folder_reader(folder, offset, size, kind);
  std::string path(folder);
  try {
    thread_ = std::thread(&ListedLevels::list, this, std::move(path));
  } catch (const std::system_error&) {
    // No thread to be had (a spent RLIMIT_NPROC, say): the caller lists.
    list(folder);
  }
}

ListedLevels::~ListedLevels() {
  wait_for_listing();
  // The reader's threads may still read blocks not handed out: they stop
  // before the blocks go.
  reader_.reset();
}

const LevelBlock* ListedLevels::next() {
  // The block handed out last is matched: its fields go.
  handed_.reset();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return ended_ || !submitted_.empty(); });
    if (!submitted_.empty()) {
      handed_ = std::move(submitted_.front());
      submitted_.pop_front();
    }
  }
  if (handed_ == nullptr) {
    wait_for_listing();
    return nullptr;
  }
  return handed_.get();
}

/// Lists the folder, on the listing's thread.
void ListedLevels::list(const std::string& folder) {
  std::unique_ptr<DirListing> whole = list_dir(
      folder.c_str(), false, [this](const DirEntry& entry) { listed(entry); }, missing_hint_);
  // The last block, which may hold fewer files, is complete too.
  if (filling_ != nullptr)
    listed_ahead_.push_back(std::move(filling_));
  for (std::unique_ptr<LevelBlock>& block : listed_ahead_) {
    filling_ = std::move(block);
    submit();
  }
  listed_ahead_.clear();
  listing_ended_();
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    listing_ = std::move(whole);
    ended_ = true;
  }
  changed_.notify_all();
}

/// Adds `entry` to the block being filled, and submits the block once full.
void ListedLevels::listed(const DirEntry& entry) {
  if (filling_ == nullptr) {
    filling_ = std::make_unique<LevelBlock>();
    // Room for a whole block at once: grown by doubling, a block's vectors
    // were copied as they grew, and could hold up to twice their files.
    filling_->entries.reserve(block_size_);
    filling_->reads.reserve(block_size_);
  }
  filling_->entries.push_back(&entry);
  listed_.store(listed_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  // A special file holds nothing to read; a buffer is given when the block
  // is full.
  if (!entry.is_special)
    filling_->reads.push_back({entry.open_name(), nullptr, {}});
  if (filling_->entries.size() != block_size_)
    return;
  if (reads_after_listing_)
    listed_ahead_.push_back(std::move(filling_));
  else
    submit();
}

/// Gives the reads of the block being filled their buffers, submits them to
/// the reader, and hands the block to the caller.
void ListedLevels::submit() {
  LevelBlock& block = *filling_;
  block.fields.resize(block.reads.size() * (field_size_ + 1));
  for (std::size_t i = 0; i < block.reads.size(); ++i)
    block.reads[i].buffer = block.fields.data() + i * (field_size_ + 1);
  reader_->submit(block.reads.data(), block.reads.size());
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    submitted_.push_back(std::move(filling_));
  }
  changed_.notify_all();
}

void ListedLevels::wait_for_listing() {
  if (!thread_.joinable())
    return;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return ended_; });
  }
  thread_.join();
}
