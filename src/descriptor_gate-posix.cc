#include "descriptor_gate-posix.h"

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

namespace platform {

/// What one thread holds, while it holds any. On a cache line of its own:
/// only that thread writes `held`, and the threads that wait to be alone
/// read it.
struct alignas(64) DescriptorHold::Slot {
  std::atomic<int> held{0};          // holds, nested; a slot holding none is free
  std::atomic<bool> waiting{false};  // in Alone, holding what it holds still
};

namespace {

/// More than a run's threads: the listing's, the caller's and the readers'.
/// A thread that finds none free opens as if alone.
constexpr std::size_t SLOTS = 256;
/// How long a wait sleeps before it looks again.
constexpr std::chrono::microseconds POLL{50};

// Plain atomics, made before any thread and never destroyed: a thread that
// ends after the process has begun to exit still finds them.
std::array<DescriptorHold::Slot, SLOTS> slots;
std::atomic<int> alone_wanted{0};  // threads in Alone or waiting for it
std::atomic<bool> alone_taken{false};

// The calling thread's slot while it holds a descriptor, and the slot it
// held last, which it takes again first: no other thread writes that line
// then. Neither needs destroying, so that a thread ending under a memory
// limit has nothing to register for its end.
thread_local DescriptorHold::Slot* held_slot = nullptr;
thread_local std::size_t last_slot = 0;

/// Takes a free slot with one hold in it for the calling thread, from the
/// one it held last on; null where none is free.
DescriptorHold::Slot* take_slot() {
  for (std::size_t step = 0; step < SLOTS; ++step) {
    const std::size_t index = (last_slot + step) % SLOTS;
    int free = 0;
    if (slots[index].held.compare_exchange_strong(free, 1)) {
      last_slot = index;
      return &slots[index];
    }
  }
  return nullptr;
}

template <typename Done>
void wait_until(Done done) {
  while (!done())
    std::this_thread::sleep_for(POLL);
}

/// The descriptors a thread holds: in Alone or waiting for it, all its
/// holds but the one whose open failed.
int descriptors_held(const DescriptorHold::Slot& slot) {
  const int held = slot.held.load();
  return slot.waiting.load() ? held - 1 : held;
}

/// What the threads other than the one of `own` hold.
enum class Others {
  kNone,           // no descriptor, each of them
  kHeldByWaiting,  // some, by threads that wait to be alone, none by others
  kHeldByRunning,  // some, by a thread that goes on and will let them go
};

Others others_holding(const DescriptorHold::Slot* own) {
  Others others = Others::kNone;
  for (const DescriptorHold::Slot& slot : slots) {
    if (&slot == own || descriptors_held(slot) == 0)
      continue;
    if (!slot.waiting.load())
      return Others::kHeldByRunning;
    others = Others::kHeldByWaiting;
  }
  return others;
}

}  // namespace

DescriptorHold::DescriptorHold() {
  if (held_slot != nullptr) {
    held_slot->held.store(held_slot->held.load(std::memory_order_relaxed) + 1,
                          std::memory_order_relaxed);
    slot_ = held_slot;
    return;
  }
  // Taken before looking, so that a thread about to be alone either sees
  // this hold or is seen here.
  for (;;) {
    slot_ = take_slot();
    if (slot_ == nullptr || alone_wanted.load() == 0)
      break;
    slot_->held.store(0);
    wait_until([] { return alone_wanted.load() == 0; });
  }
  held_slot = slot_;
}

DescriptorHold::~DescriptorHold() {
  if (slot_ == nullptr)
    return;
  const int left = slot_->held.load(std::memory_order_relaxed) - 1;
  if (left == 0)
    held_slot = nullptr;
  slot_->held.store(left, std::memory_order_release);
}

DescriptorHold::Alone::Alone() {
  Slot* own = held_slot;
  alone_wanted.fetch_add(1);
  if (own != nullptr)
    own->waiting.store(true);
  const bool holding = own != nullptr && descriptors_held(*own) > 0;
  // One thread at a time. Threads that go on are waited for; one that waits
  // while it holds descriptors goes first, unless this one holds some too,
  // where waiting for each other would wait for good.
  for (;;) {
    wait_until([] { return !alone_taken.exchange(true, std::memory_order_acquire); });
    Others others = others_holding(own);
    while (others == Others::kHeldByRunning) {
      std::this_thread::sleep_for(POLL);
      others = others_holding(own);
    }
    if (others == Others::kNone || holding)
      return;
    alone_taken.store(false, std::memory_order_release);
    wait_until([own] { return others_holding(own) != Others::kHeldByWaiting; });
  }
}

DescriptorHold::Alone::~Alone() {
  if (held_slot != nullptr)
    held_slot->waiting.store(false);
  alone_taken.store(false, std::memory_order_release);
  alone_wanted.fetch_sub(1);
}

}  // namespace platform
