// The rule that keeps a run from failing a file or a folder for want of a
// descriptor that the run holds itself. The listing and the readers open
// descriptors at the same time, on several threads, under one
// RLIMIT_NOFILE: an open that finds the table full (EMFILE, ENFILE) while
// another of the run's threads holds a descriptor is tried once more when
// every other thread holds none, new holds waiting meanwhile. Read one after
// the other, each open would have had the descriptors the others held.
//
// A thread marks its holds in a slot that it takes while it holds any,
// mostly the one it took last, so that the way that finds a descriptor free
// costs a compare-and-swap and a store on a line that no other thread
// writes meanwhile. Only an open that fails so waits, and it waits by
// polling: nothing that waits is left to be woken.

#ifndef TINDRAFEL_DESCRIPTOR_GATE_POSIX_H_
#define TINDRAFEL_DESCRIPTOR_GATE_POSIX_H_

#include <cerrno>

namespace platform {

/// One descriptor of the run's, or a few taken together for a moment, held
/// by the calling thread from its making to its end. Whoever opens a
/// descriptor that the run lets go again makes one first, and lets it go
/// only once the descriptor is closed. A thread that holds none waits here
/// while another thread's open is being tried again; one that holds some
/// already never waits, so that nothing waits for a thread that waits.
class DescriptorHold {
 public:
  DescriptorHold();
  ~DescriptorHold();
  DescriptorHold(const DescriptorHold&) = delete;
  DescriptorHold& operator=(const DescriptorHold&) = delete;

  struct Slot;

  /// Calls `attempt`, which opens and says whether it did, leaving errno
  /// set where not. Where it failed for a full table of descriptors, calls
  /// it once more when no other thread of the run holds any (or each that
  /// does waits here itself): its answer then is the one a run of one
  /// thread would have had. The calling thread holds a DescriptorHold.
  template <typename Attempt>
  static bool open(Attempt attempt) {
    if (attempt())
      return true;
    if (errno != EMFILE && errno != ENFILE)
      return false;
    const Alone alone;
    return attempt();
  }

 private:
  Slot* slot_;  // the calling thread's, null where none was free

  /// While it lasts, the calling thread is the only one of the run that
  /// holds descriptors and does not wait: it is made once the others have
  /// let theirs go, and new holds wait until it ends.
  class Alone {
   public:
    Alone();
    ~Alone();
    Alone(const Alone&) = delete;
    Alone& operator=(const Alone&) = delete;
  };
};

}  // namespace platform

#endif  // TINDRAFEL_DESCRIPTOR_GATE_POSIX_H_
