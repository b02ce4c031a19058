#include "descriptor_gate-posix.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace {

using platform::DescriptorHold;

/// An open that fails the first time with `error`, then succeeds, noting
/// whether `released` was set by the time it was tried again.
struct FailingOnce {
  int error;
  const std::atomic<bool>& released;
  int attempts = 0;
  bool released_at_retry = false;

  bool operator()() {
    if (++attempts == 1) {
      errno = error;
      return false;
    }
    released_at_retry = released.load();
    return true;
  }
};

/// An open that finds the table full the first time, setting `failed`, and
/// opens the next, after calling `on_retry`.
template <typename OnRetry>
bool full_at_first(std::atomic<bool>& failed, OnRetry on_retry) {
  if (!failed.exchange(true)) {
    errno = EMFILE;
    return false;
  }
  on_retry();
  return true;
}

/// Waits until `flag` is set.
void wait_for(const std::atomic<bool>& flag) {
  while (!flag.load())
    std::this_thread::yield();
}

TEST(DescriptorGate, AnOpenShortOfDescriptorsIsTriedAgainOnceTheOthersLetTheirsGo) {
  struct Case {
    int error;
    int attempts;  // 2 where tried again, once the other thread let go
  };
  for (const Case c : {Case{EMFILE, 2}, Case{ENFILE, 2}, Case{EACCES, 1}, Case{ENOENT, 1}}) {
    std::atomic<bool> holding{false};
    std::atomic<bool> released{false};
    std::thread other([&] {
      const DescriptorHold hold;
      holding.store(true);
      // Long enough that a retry that does not wait comes first.
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      released.store(true);
    });
    wait_for(holding);
    FailingOnce attempt{c.error, released};
    {
      const DescriptorHold hold;
      EXPECT_EQ(DescriptorHold::open(std::ref(attempt)), c.attempts == 2) << c.error;
    }
    other.join();
    EXPECT_EQ(attempt.attempts, c.attempts) << c.error;
    if (c.attempts == 2) {
      EXPECT_TRUE(attempt.released_at_retry) << c.error;
    }
  }
}

TEST(DescriptorGate, NoNewDescriptorIsTakenWhileAnOpenWaitsToBeTriedAgain) {
  // A reader that opens its next file while the listing waits for the
  // others to let theirs go would keep the listing waiting, or take what it
  // waits for.
  std::atomic<bool> holding{false};
  std::atomic<bool> failed{false};
  std::atomic<bool> retried{false};
  bool retried_before_new_hold = false;
  std::thread holder([&] {
    const DescriptorHold hold;
    holding.store(true);
    wait_for(failed);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  });
  std::thread newcomer([&] {
    wait_for(failed);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const DescriptorHold hold;
    retried_before_new_hold = retried.load();
  });
  wait_for(holding);
  {
    const DescriptorHold hold;
    DescriptorHold::open([&] { return full_at_first(failed, [&] { retried.store(true); }); });
  }
  holder.join();
  newcomer.join();
  EXPECT_TRUE(retried_before_new_hold);
}

TEST(DescriptorGate, AThreadThatWaitsHoldingDescriptorsIsTriedFirstAndNeverWaitedFor) {
  // The listing, deep in folders, and a reader both find the table full. The
  // reader cannot be given what the listing holds until the listing lets it
  // go; the listing is given what the reader does not hold at once.
  std::atomic<bool> listing_holding{false};
  std::atomic<bool> reader_failed{false};
  std::atomic<bool> listing_released{false};
  std::atomic<bool> reader_retried{false};
  bool reader_retried_before_listing = true;
  std::thread listing([&] {
    const DescriptorHold outer;
    listing_holding.store(true);
    wait_for(reader_failed);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    {
      const DescriptorHold inner;
      std::atomic<bool> listing_failed{false};
      DescriptorHold::open([&] {
        return full_at_first(listing_failed,
                             [&] { reader_retried_before_listing = reader_retried.load(); });
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    listing_released.store(true);
  });
  wait_for(listing_holding);
  {
    const DescriptorHold hold;
    DescriptorHold::open([&] {
      return full_at_first(reader_failed, [&] {
        EXPECT_TRUE(listing_released.load());
        reader_retried.store(true);
      });
    });
  }
  listing.join();
  EXPECT_FALSE(reader_retried_before_listing);
  EXPECT_TRUE(reader_retried.load());
}

TEST(DescriptorGate, ThreadsThatEachWaitHoldingDescriptorsAllGoOn) {
  // Each holds one and finds the table full for the next: none may wait for
  // the others for good.
  constexpr int THREADS = 4;
  std::atomic<int> holding{0};
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  threads.reserve(THREADS);
  for (int i = 0; i < THREADS; ++i) {
    threads.emplace_back([&] {
      const DescriptorHold outer;
      ++holding;
      while (holding.load() < THREADS)
        std::this_thread::yield();
      const DescriptorHold inner;
      int attempts = 0;
      DescriptorHold::open([&] {
        errno = EMFILE;
        return ++attempts > 1;
      });
      ++done;
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(done.load(), THREADS);
}

}  // namespace
