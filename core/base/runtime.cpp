// Process-wide runtime settings: the allocator's thresholds for large buffers.
#include "base/runtime.hpp"

#include <malloc.h>

namespace korvane::base {

void tune_allocator() {
    // Buffers up to 32 MiB (an RGBA float plane of an 1800 × 1200 preview is under that) come from the
    // heap; freed memory stays in the process up to 1 GiB before it is trimmed.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
    mallopt(M_TOP_PAD, 64 * 1024 * 1024);
}

}  // namespace korvane::base