// Reading ahead: blocks read in the order they were started, on a thread of
// their own while the caller goes on, and by the caller itself where no
// thread can be had.

#include "reading_ahead.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>

#include "process.h"
#endif

namespace {

using platform::FileRead;

/// What the readers of a test did, and on which threads.
struct Log {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> blocks_read;  // the first name of each block read
  std::thread::id made_on;
  std::vector<std::thread::id> read_on;
  std::thread::id let_go_on;

  /// Waits until `count` blocks are read, or a minute has passed.
  bool wait_for_blocks(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::minutes(1),
                            [&] { return blocks_read.size() >= count; });
  }
};

/// Gives each file its own name as its field, and logs what it does.
class NamingReader final : public platform::FolderReader {
 public:
  explicit NamingReader(Log& log) : log_(log) {
    const std::lock_guard<std::mutex> lock(log_.mutex);
    log_.made_on = std::this_thread::get_id();
  }
  ~NamingReader() override {
    const std::lock_guard<std::mutex> lock(log_.mutex);
    log_.let_go_on = std::this_thread::get_id();
  }
  NamingReader(const NamingReader&) = delete;
  NamingReader& operator=(const NamingReader&) = delete;

  platform::ReaderKind kind() const override { return platform::ReaderKind::kSequential; }

  void read_block(FileRead* block, std::size_t count) override {
    for (std::size_t i = 0; i < count; ++i) {
      const std::string name = block[i].name;
      name.copy(block[i].buffer, name.size());
      block[i].result = platform::ReadResult{name.size(), 0};
    }
    {
      const std::lock_guard<std::mutex> lock(log_.mutex);
      log_.blocks_read.emplace_back(count > 0 ? block[0].name : "");
      log_.read_on.push_back(std::this_thread::get_id());
    }
    log_.changed.notify_all();
  }

 private:
  Log& log_;
};

/// Blocks of files named by their block and place, with room for the names.
struct Blocks {
  Blocks(std::size_t count, std::size_t size) : names(count * size), buffers(count * size) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      names[i] = "b" + std::to_string(i / size) + "f" + std::to_string(i % size);
      buffers[i].resize(names[i].size());
      files.push_back({names[i].c_str(), buffers[i].data(), {}});
    }
    this->size = size;
  }
  FileRead* block(std::size_t index) { return files.data() + index * size; }
  /// Starts reading every block, in order.
  void start_each(ReadingAhead& reading) {
    for (std::size_t first = 0; first < files.size(); first += size)
      reading.start(files.data() + first, size);
  }

  std::vector<std::string> names;
  std::vector<std::string> buffers;
  std::vector<FileRead> files;
  std::size_t size;
};

ReadingAhead::MakeReader making_into(Log& log) {
  return [&log] { return std::make_unique<NamingReader>(log); };
}

TEST(ReadingAhead, ReadsTheBlocksInTheirOrderOnAThreadOfItsOwn) {
  Log log;
  Blocks blocks(3, 5);
  {
    ReadingAhead reading(making_into(log));
    blocks.start_each(reading);
    for (std::size_t i = 0; i < 3; ++i) {
      reading.wait();
      for (std::size_t file = 0; file < blocks.size; ++file) {
        const FileRead& read = blocks.block(i)[file];
        EXPECT_EQ(std::string(read.buffer, read.result.size), read.name);
      }
    }
  }
  EXPECT_EQ(log.blocks_read, (std::vector<std::string>{"b0f0", "b1f0", "b2f0"}));
  // The reader is made, used and let go on one thread, not the caller's.
  EXPECT_NE(log.made_on, std::this_thread::get_id());
  EXPECT_EQ(log.let_go_on, log.made_on);
  for (const std::thread::id& thread : log.read_on)
    EXPECT_EQ(thread, log.made_on);
}

TEST(ReadingAhead, ReadsWhileTheCallerGoesOn) {
  Log log;
  Blocks blocks(2, 3);
  ReadingAhead reading(making_into(log));
  blocks.start_each(reading);
  // Both blocks are read though the caller has waited for neither.
  EXPECT_TRUE(log.wait_for_blocks(2));
  reading.wait();
  reading.wait();
}

TEST(ReadingAhead, LeavesBlocksNotWaitedForWhenItGoes) {
  Log log;
  Blocks blocks(4, 2);
  {
    ReadingAhead reading(making_into(log));
    blocks.start_each(reading);
    reading.wait();
  }
  // However many it read, it read them in order, and let its reader go.
  ASSERT_GE(log.blocks_read.size(), 1u);
  for (std::size_t i = 0; i < log.blocks_read.size(); ++i)
    EXPECT_EQ(log.blocks_read[i], "b" + std::to_string(i) + "f0");
  EXPECT_EQ(log.let_go_on, log.made_on);
}

#ifndef _WIN32
TEST(ReadingAhead, WithoutAThreadTheCallerReadsAsItWaits) {
  // Run by the ordinary user, whose processes are more than RLIMIT_NPROC
  // allows, so that no thread can be started.
  const std::string happened = run_in_child(
      [] {
        rlimit limit{};
        getrlimit(RLIMIT_NPROC, &limit);
        limit.rlim_cur = 1;
        if (setrlimit(RLIMIT_NPROC, &limit) != 0)
          return std::string("no limit");
        Log log;
        Blocks blocks(2, 3);
        ReadingAhead reading(making_into(log));
        blocks.start_each(reading);
        std::string seen = std::to_string(log.blocks_read.size()) + " read before waiting";
        reading.wait();
        seen += ", then " + log.blocks_read.back();
        reading.wait();
        seen += ", then " + log.blocks_read.back();
        const FileRead& last = blocks.block(1)[2];
        seen += ": " + std::string(last.buffer, last.result.size);
        if (log.made_on == std::this_thread::get_id() && log.read_on[0] == log.made_on)
          seen += ", on the caller's thread";
        return seen;
      },
      true);
  EXPECT_EQ(happened, "0 read before waiting, then b0f0, then b1f0: b1f2, on the caller's thread");
}
#endif

}  // namespace
