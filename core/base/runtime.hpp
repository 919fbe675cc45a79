// Process-wide settings of the engine's runtime, made once at program start.
#pragma once

namespace korvane::base {

// Keeps large image buffers in the heap between renders instead of handing them back to the system:
// every preview allocates several canvas-sized buffers, and fresh pages from the system cost a page
// fault each on first touch, which made up most of a preview's time.
void tune_allocator();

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
