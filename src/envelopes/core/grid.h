// Where a time and a leaf's block fall on a sampling grid: what the cache's
// place() finds and a leaf's span_on() adds to it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "edges.h"

namespace ondulix {

// Where a start time falls on the grid.
struct GridPlace {
  std::int64_t remainder;  // quanta from the grid point, the offset key
  double offset;           // remainder quanta as a time
  double grid_start;       // step times the resolution
  std::int64_t step;       // the start's grid point, counted from time 0
};

// Where a leaf's block lies on the grid, how many samples it holds, and
// which of them lie on its edges.
struct LeafSpan {
  GridPlace place;
  std::size_t count;
  EdgeSamples edges;
  // Edges found only within the rounding of absolute times: the block is
  // keyed by them.
  bool placed_edges;
};

}  // namespace ondulix
