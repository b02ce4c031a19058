// What the Windows platform shows its tests beyond platform.h.

#ifndef TINDRAFEL_PLATFORM_WIN32_H_
#define TINDRAFEL_PLATFORM_WIN32_H_

#include <cstddef>
#include <vector>

#include "platform.h"

namespace platform {

/// How many files each thread of `reader` has read in full, the calling
/// thread's first, when it is this platform's batched reader; else none. For
/// the tests, which see by it that several threads read.
std::vector<std::size_t> files_read_by_thread(FolderReader& reader);

}  // namespace platform

#endif  // TINDRAFEL_PLATFORM_WIN32_H_
