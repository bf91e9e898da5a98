// Linear recurrences on real samples in double precision, computed as
// scipy.signal.lfilter computes them (transposed direct form II), with the
// state carried from one call to the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ondulix {

// y[n] = sum b[k] x[n-k] - sum_{k>0} a[k] y[n-k], with a[0] == 1.
struct Recurrence {
  std::vector<double> b;
  std::vector<double> a;
};

// b and a divided by a[0], both padded with zeros to one length. Throws
// std::invalid_argument for an empty b or a, a coefficient that is not
// finite (before or after the division), or a[0] == 0.
Recurrence make_recurrence(std::vector<double> b, std::vector<double> a);

// The blocks of the absolute grid that decide a recurrence's arithmetic:
// block j holds grid points [j * kRecurrenceBlock, (j + 1) * kRecurrenceBlock).
inline constexpr std::size_t kRecurrenceBlock = 4096;

// A cascade of recurrences run in order over the samples of one component,
// its state zero before the first sample. Each block's response is computed
// from zero state, in sample order, then the response to the state the block
// starts from is added: blocks run in parallel, and however the samples are
// cut into calls, the same samples give the same bits. A recurrence without
// feedback is a convolution, in parallel too; one of a high order runs
// sample after sample.
class Cascade {
 public:
  explicit Cascade(std::vector<Recurrence> stages);

  // x[0, n), the samples of grid points [first, first + n), through every
  // stage in place, on up to `threads` threads. A later call continues at
  // the grid point after the last one's (std::logic_error otherwise).
  void run(double* x, std::size_t n, std::int64_t first, int threads);

 private:
  // One recurrence: what a block's starting state contributes, and the
  // state carried into the block being run.
  struct Stage {
    Recurrence r;
    std::size_t order = 0;
    // response[j][k]: output k of a block with no input that starts from the
    // unit delay line e_j (zero from reach[j] on); carry[j]: that delay line
    // after a whole block.
    std::vector<std::vector<double>> response;
    std::vector<std::size_t> reach;
    std::vector<std::vector<double>> carry;
    std::vector<double> entry;  // the delay line the current block starts from
    std::vector<double> zero;   // the current block's zero-state delay line so far
    // A recurrence without feedback is a convolution: it needs only the last
    // `order` inputs, kept before the new ones in `inputs`.
    bool convolution = false;
    std::vector<double> inputs;
    // A long recurrence runs sample after sample from the delay line `entry`.
    bool sequential = false;
  };
  void run_convolution(Stage& s, double* x, std::size_t n, int threads);
  void run_blocks(Stage& s, double* x, std::size_t n, std::int64_t first, int threads);
  std::vector<Stage> stages_;
  std::int64_t next_ = 0;
  bool started_ = false;
};

}  // namespace ondulix
