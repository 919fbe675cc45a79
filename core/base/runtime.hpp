// Process-wide settings of the engine's runtime, made once at program start.
#pragma once

namespace korvane::base {

// Keeps large image buffers in the heap between renders instead of handing them back to the system:
// every preview allocates several canvas-sized buffers, and fresh pages from the system cost a page
// fault each on first touch, which made up most of a preview's time.
void tune_allocator();

}  // namespace korvane::base