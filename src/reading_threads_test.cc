// The reading threads: every file of a block taken once, the threads at work
// at the same time, and fewer threads where some cannot be had.

#include "reading_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <vector>

namespace {

using platform::BlockWorker;
using platform::FileRead;
using platform::ReadingThreads;
using platform::SharedBlock;

/// A block of `count` files, read into nothing, by at most `readers`
/// threads, the caller's among them.
struct TestBlock {
  explicit TestBlock(std::size_t count,
                     std::size_t readers = std::numeric_limits<std::size_t>::max())
      : files(count), shared(files.data(), count, readers) {}

  /// Whether every file was read in full.
  bool all_complete() const {
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (!shared.completed(i))
        return false;
    }
    return true;
  }

  /// Waits, for about `most_ms` milliseconds at the longest, until the
  /// threads have taken every file of the queued block; whether they have.
  bool wait_until_all_taken(int most_ms) const {
    for (int waited = 0; waited < most_ms && shared.has_files_left(); ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return !shared.has_files_left();
  }

  std::vector<FileRead> files;
  SharedBlock shared;
};

/// Waits for each file of the queued `block` in turn, `own` reading on this
/// thread those no thread has taken, and lets the block go.
void settle_all(ReadingThreads& threads, TestBlock& block, BlockWorker& own) {
  for (std::size_t i = 0; i < block.files.size(); ++i)
    threads.settle(block.shared, i, own);
  threads.finish(block.shared);
}

/// Has the threads read `block` with `own` on this thread.
void read_together(ReadingThreads& threads, TestBlock& block, BlockWorker& own) {
  threads.queue(block.shared);
  settle_all(threads, block, own);
}

/// Marks each file it takes complete, with its own number as the size, so
/// that a test sees which worker read which file.
class MarkingWorker : public BlockWorker {
 public:
  explicit MarkingWorker(std::size_t number) : number_(number) {}

  void read(SharedBlock& block) noexcept override {
    std::size_t file = 0;
    while (block.take(file))
      block.complete(file, number_);
  }

  std::size_t number() const { return number_; }

 private:
  std::size_t number_;
};

/// Takes one file, then waits until `expected` workers hold one each: only
/// workers that run at the same time get past it.
class MeetingWorker : public BlockWorker {
 public:
  struct Meeting {
    std::mutex mutex;
    std::condition_variable arrived;
    std::size_t count = 0;
    std::size_t expected = 0;
    bool all_met = true;
  };

  explicit MeetingWorker(Meeting& meeting) : meeting_(meeting) {}

  void read(SharedBlock& block) noexcept override {
    std::size_t file = 0;
    if (!block.take(file))
      return;
    std::unique_lock<std::mutex> lock(meeting_.mutex);
    ++meeting_.count;
    meeting_.arrived.notify_all();
    // A bound, so that readers one after the other fail the test, not hang.
    if (!meeting_.arrived.wait_for(lock, std::chrono::seconds(20),
                                   [this] { return meeting_.count >= meeting_.expected; }))
      meeting_.all_met = false;
    block.complete(file, 1);
  }

 private:
  Meeting& meeting_;
};

/// Starts `count` threads whose workers mark files with their numbers, from
/// 1 on; returns how many run.
std::size_t start_marking_threads(ReadingThreads& threads, std::size_t count) {
  std::atomic<std::size_t> made{0};
  return threads.start(count, [&]() -> std::unique_ptr<BlockWorker> {
    return std::make_unique<MarkingWorker>(++made);
  });
}

TEST(ReadingThreads, EveryFileIsTakenOnceByOneOfTheThreads) {
  ReadingThreads threads;
  ASSERT_EQ(start_marking_threads(threads, 3), 3U);
  MarkingWorker own(0);
  for (std::size_t count : {0, 1, 5000}) {
    TestBlock test(count);
    read_together(threads, test, own);
    EXPECT_TRUE(test.all_complete()) << count;
    for (std::size_t i = 0; i < count; ++i)
      EXPECT_LE(test.files[i].result.size, 3U) << i;
  }
}

/// Takes files in runs of `run_size`, or of the size files_a_run() gives
/// where it is 0, and counts in `taken` how often each file of `files` was
/// taken, whichever block it is handed in.
class RunWorker : public BlockWorker {
 public:
  RunWorker(std::vector<std::atomic<int>>& taken, const std::vector<FileRead>& files,
            std::size_t run_size)
      : taken_(taken), files_(files), run_size_(run_size) {}

  void read(SharedBlock& block) noexcept override {
    const std::size_t most = run_size_ > 0 ? run_size_ : platform::files_a_run(block);
    for (platform::FileRun run = block.take_run(most); !run.empty(); run = block.take_run(most)) {
      for (std::size_t file = run.first; file < run.end; ++file) {
        taken_[static_cast<std::size_t>(&block.file(file) - files_.data())].fetch_add(
            1, std::memory_order_relaxed);
        block.complete(file, 1);
      }
    }
  }

 private:
  std::vector<std::atomic<int>>& taken_;
  const std::vector<FileRead>& files_;
  std::size_t run_size_;
};

TEST(ReadingThreads, FilesTakenInRunsAreEachTakenOnce) {
  struct Case {
    std::size_t files;
    std::size_t run_size;  // 0: files_a_run()'s
  };
  // A last run cut short by the block's end, runs larger than the block,
  // and the block's own run size.
  for (const Case c : {Case{0, 7}, Case{1, 7}, Case{5000, 7}, Case{63, 64}, Case{5000, 64},
                       Case{5000, 0}, Case{3, 0}}) {
    std::vector<std::atomic<int>> taken(c.files);
    TestBlock test(c.files);
    ReadingThreads threads;
    ASSERT_EQ(threads.start(3,
                            [&]() -> std::unique_ptr<BlockWorker> {
                              return std::make_unique<RunWorker>(taken, test.files, c.run_size);
                            }),
              3U);
    RunWorker own(taken, test.files, c.run_size);
    read_together(threads, test, own);
    EXPECT_TRUE(test.all_complete()) << c.files << " files, runs of " << c.run_size;
    for (std::size_t i = 0; i < c.files; ++i)
      EXPECT_EQ(taken[i].load(), 1) << c.files << " files, runs of " << c.run_size << ": " << i;
  }
}

TEST(ReadingThreads, ThreadsReadAtTheSameTime) {
  ReadingThreads threads;
  MeetingWorker::Meeting meeting;
  meeting.expected = 3;
  ASSERT_EQ(threads.start(3,
                          [&]() -> std::unique_ptr<BlockWorker> {
                            return std::make_unique<MeetingWorker>(meeting);
                          }),
            3U);
  TestBlock test(3);
  threads.queue(test.shared);
  // The caller reads what no thread has taken: it waits until they have
  // taken every file, each one.
  test.wait_until_all_taken(20000);
  MarkingWorker own(0);
  settle_all(threads, test, own);
  EXPECT_TRUE(meeting.all_met);
  EXPECT_TRUE(test.all_complete());
}

TEST(ReadingThreads, ABlockReadByFewerThreadsLeavesTheOthersIdle) {
  ReadingThreads threads;
  ASSERT_EQ(start_marking_threads(threads, 3), 3U);
  MarkingWorker own(0);
  // One thread beside the caller; the caller alone; all again.
  for (std::size_t count : {1, 0, 3}) {
    TestBlock test(5000, count + 1);
    read_together(threads, test, own);
    EXPECT_TRUE(test.all_complete());
    // Each file bears the number of the worker that read it.
    std::set<std::uint32_t> threads_that_read;
    for (const FileRead& file : test.files) {
      if (file.result.size != own.number())
        threads_that_read.insert(file.result.size);
    }
    EXPECT_LE(threads_that_read.size(), count) << count << " threads";
  }
}

/// Holds the one file of a block of one until told to let it go; marks the
/// files of any other block.
class HoldingWorker : public BlockWorker {
 public:
  struct Hold {
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    bool released = false;
  };

  explicit HoldingWorker(Hold& hold) : hold_(hold) {}

  void read(SharedBlock& block) noexcept override {
    std::size_t file = 0;
    while (block.take(file)) {
      if (block.count() == 1) {
        std::unique_lock<std::mutex> lock(hold_.mutex);
        hold_.holding = true;
        hold_.changed.notify_all();
        // A bound, so that a wait for the held block fails the test, not
        // hangs it.
        hold_.changed.wait_for(lock, std::chrono::seconds(20), [this] { return hold_.released; });
      }
      block.complete(file, 1);
    }
  }

 private:
  Hold& hold_;
};

TEST(ReadingThreads, ABlockIsFinishedWhileAnEarlierOneIsStillRead) {
  ReadingThreads threads;
  HoldingWorker::Hold hold;
  ASSERT_EQ(threads.start(2,
                          [&]() -> std::unique_ptr<BlockWorker> {
                            return std::make_unique<HoldingWorker>(hold);
                          }),
            2U);
  TestBlock held(1);
  TestBlock next(5000);
  threads.queue(held.shared);
  threads.queue(next.shared);
  {
    // One thread holds the first block's file.
    std::unique_lock<std::mutex> lock(hold.mutex);
    ASSERT_TRUE(
        hold.changed.wait_for(lock, std::chrono::seconds(20), [&] { return hold.holding; }));
  }
  // The other thread takes every file of the next block meanwhile, with no
  // help from this one: long before the held file is let go for want of a
  // release.
  EXPECT_TRUE(next.wait_until_all_taken(5000)) << "the threads waited for the held block";
  MarkingWorker own(0);
  settle_all(threads, next, own);
  bool still_held = false;
  {
    const std::lock_guard<std::mutex> lock(hold.mutex);
    still_held = !hold.released;
    hold.released = true;
  }
  hold.changed.notify_all();
  EXPECT_TRUE(still_held) << "the later block waited for the earlier one";
  EXPECT_TRUE(next.all_complete());
  settle_all(threads, held, own);
  EXPECT_TRUE(held.all_complete());
}

/// Takes every file of a block, completes the first `quick` of them a
/// moment later, while the caller waits for the first, then holds the rest
/// until told to let them go.
class SlowTailWorker : public BlockWorker {
 public:
  SlowTailWorker(std::size_t quick, HoldingWorker::Hold& hold) : quick_(quick), hold_(hold) {}

  void read(SharedBlock& block) noexcept override {
    std::vector<std::size_t> held;
    for (std::size_t file = 0; block.take(file);) {
      if (file >= quick_)
        held.push_back(file);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (std::size_t file = 0; file < quick_; ++file)
      block.complete(file, 1);
    {
      std::unique_lock<std::mutex> lock(hold_.mutex);
      hold_.holding = true;
      hold_.changed.notify_all();
      // A bound, so that a wait for the held files fails the test, not
      // hangs it.
      hold_.changed.wait_for(lock, std::chrono::seconds(20), [this] { return hold_.released; });
      hold_.holding = false;
    }
    for (std::size_t file : held)
      block.complete(file, 1);
  }

 private:
  std::size_t quick_;
  HoldingWorker::Hold& hold_;
};

TEST(ReadingThreads, AFileReadIsHandedOutWhileTheFilesAfterItAreStillRead) {
  // The caller may sleep until files after the one it waits for are read,
  // so that one wake hands out many: never for long.
  ReadingThreads threads;
  HoldingWorker::Hold hold;
  constexpr std::size_t quick = 10;
  ASSERT_EQ(threads.start(1,
                          [&]() -> std::unique_ptr<BlockWorker> {
                            return std::make_unique<SlowTailWorker>(quick, hold);
                          }),
            1U);
  TestBlock test(5000, 2);
  threads.queue(test.shared);
  // The thread takes every file: the caller reads none of them.
  test.wait_until_all_taken(20000);
  MarkingWorker own(0);
  for (std::size_t i = 0; i < quick; ++i)
    threads.settle(test.shared, i, own);
  bool still_held = false;
  {
    const std::lock_guard<std::mutex> lock(hold.mutex);
    still_held = hold.holding;
    hold.released = true;
  }
  hold.changed.notify_all();
  EXPECT_TRUE(still_held) << "a file read waited for the files after it";
  for (std::size_t i = quick; i < test.files.size(); ++i)
    threads.settle(test.shared, i, own);
  threads.finish(test.shared);
  EXPECT_TRUE(test.all_complete());
}

TEST(ReadingThreads, AWorkerThatCannotBeMadeMeansFewerThreads) {
  struct Case {
    const char* how;
    std::size_t asked;
    bool (*fails)(int made);  // whether the worker made `made`th is not had
    bool throws;              // out of memory, else no worker
  };
  const Case cases[] = {
      {"no worker past the second", 5, [](int made) { return made > 2; }, false},
      {"out of memory for every second", 4, [](int made) { return made % 2 == 0; }, true},
  };
  for (const Case& c : cases) {
    ReadingThreads threads;
    std::atomic<int> made{0};
    EXPECT_EQ(threads.start(c.asked,
                            [&]() -> std::unique_ptr<BlockWorker> {
                              if (c.fails(++made)) {
                                if (c.throws)
                                  throw std::bad_alloc();
                                return nullptr;
                              }
                              return std::make_unique<MarkingWorker>(1);
                            }),
              2U)
        << c.how;
    MarkingWorker own(0);
    TestBlock test(100);
    read_together(threads, test, own);
    EXPECT_TRUE(test.all_complete()) << c.how;
  }
}

}  // namespace
