// The reading threads: every file of a block taken once, the threads at work
// at the same time, and fewer threads where some cannot be had.

#include "reading_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <vector>

namespace {

using platform::BlockWorker;
using platform::FileRead;
using platform::ReadingThreads;
using platform::SharedBlock;

/// A block of `count` files, read into nothing.
struct TestBlock {
  explicit TestBlock(std::size_t count) : files(count), complete(count, 0) {}

  std::vector<FileRead> files;
  std::vector<char> complete;
};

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
    SharedBlock block(test.files.data(), count, test.complete.data());
    threads.read(block, own);
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_EQ(test.complete[i], 1) << i;
      EXPECT_LE(test.files[i].result.size, 3U) << i;
    }
  }
}

TEST(ReadingThreads, ThreadsReadAtTheSameTime) {
  ReadingThreads threads;
  MeetingWorker::Meeting meeting;
  meeting.expected = 4;  // three threads and the caller
  ASSERT_EQ(threads.start(3,
                          [&]() -> std::unique_ptr<BlockWorker> {
                            return std::make_unique<MeetingWorker>(meeting);
                          }),
            3U);
  MeetingWorker own(meeting);
  TestBlock test(4);
  SharedBlock block(test.files.data(), 4, test.complete.data());
  threads.read(block, own);
  EXPECT_TRUE(meeting.all_met);
  EXPECT_EQ(test.complete, std::vector<char>(4, 1));
}

TEST(ReadingThreads, ABlockReadByFewerThreadsLeavesTheOthersIdle) {
  ReadingThreads threads;
  ASSERT_EQ(start_marking_threads(threads, 3), 3U);
  MarkingWorker own(0);
  // The first thread alone beside the caller; the caller alone; all again.
  for (std::size_t count : {1, 0, 3}) {
    std::set<std::size_t> readers{own.number()};
    for (std::size_t thread = 0; thread < count; ++thread)
      readers.insert(static_cast<MarkingWorker&>(threads.worker(thread)).number());
    TestBlock test(5000);
    SharedBlock block(test.files.data(), 5000, test.complete.data());
    threads.read(block, own, count);
    for (std::size_t i = 0; i < 5000; ++i) {
      EXPECT_EQ(test.complete[i], 1) << i;
      EXPECT_EQ(readers.count(test.files[i].result.size), 1U) << count << " threads, file " << i;
    }
  }
}

TEST(ReadingThreads, AWorkerThatCannotBeMadeMeansFewerThreads) {
  ReadingThreads threads;
  std::atomic<int> made{0};
  EXPECT_EQ(threads.start(5,
                          [&]() -> std::unique_ptr<BlockWorker> {
                            if (++made > 2)
                              return nullptr;
                            return std::make_unique<MarkingWorker>(1);
                          }),
            2U);
  threads.keep(1);
  EXPECT_EQ(threads.size(), 1U);
  MarkingWorker own(0);
  TestBlock test(100);
  SharedBlock block(test.files.data(), 100, test.complete.data());
  threads.read(block, own);
  EXPECT_EQ(test.complete, std::vector<char>(100, 1));
}

TEST(ReadingThreads, AWorkerWhoseMakingRunsOutOfMemoryMeansFewerThreads) {
  ReadingThreads threads;
  std::atomic<int> made{0};
  EXPECT_EQ(threads.start(4,
                          [&]() -> std::unique_ptr<BlockWorker> {
                            if (++made % 2 == 0)
                              throw std::bad_alloc();
                            return std::make_unique<MarkingWorker>(1);
                          }),
            2U);
  MarkingWorker own(0);
  TestBlock test(100);
  SharedBlock block(test.files.data(), 100, test.complete.data());
  threads.read(block, own);
  EXPECT_EQ(test.complete, std::vector<char>(100, 1));
}

}  // namespace
