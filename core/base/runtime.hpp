// Process-wide settings of the engine's runtime, made once at program start.
#pragma once

namespace korvane::base {

// Keeps image buffers up to 32 MiB in the heap between renders instead of handing them back to the system:
// every preview allocates several canvas-sized buffers, and fresh pages from the system cost a page
// fault each on first touch, which made up most of a preview's time. (The heap maps anything larger
// afresh at every allocation whatever its settings; pixel buffers of 4 MiB and more come from the block
// pool of base/buffer.hpp instead, which also trims the heap once the program has been idle.)
void tune_allocator();

// A write past the file size limit (`ulimit -f`) fails with EFBIG, which a save answers as its message,
// instead of ending the program with SIGXFSZ and with it everything the user has not saved yet. The
// programs this one starts get the signal's default back.
void keep_running_past_file_size_limit();

// While one is alive, memory freed anywhere in the process goes back to the system at once instead of
// being kept for the next preview; the last one to end also hands back what the heap still keeps free.
// For work that holds far more than a preview does (finishing a recording, dropping its session), after
// which the process should shrink back. Each thread's heap gives back its end only when a large block is
// freed in it, so the frees must happen while one is alive.
class GiveMemoryBack {
  public:
    GiveMemoryBack();
    ~GiveMemoryBack();
    GiveMemoryBack(const GiveMemoryBack&) = delete;
    GiveMemoryBack& operator=(const GiveMemoryBack&) = delete;
};

}  // namespace korvane::base
