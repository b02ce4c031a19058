// Memory for large arrays on Windows: its large pages need a privilege that
// a user's process does not have, so the usual ones serve.

#include <new>

#include "platform.h"

namespace platform {

void* allocate_large(std::size_t size) { return ::operator new(size); }

void release_large(void* memory, std::size_t) noexcept { ::operator delete(memory); }

}  // namespace platform
