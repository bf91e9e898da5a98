// Linear recurrences on real samples in double precision, computed as
// scipy.signal.lfilter computes them (transposed direct form II), with the
// state carried from one call to the next.
#pragma once

#include <cstddef>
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

// A cascade of recurrences run in order over the samples of one component,
// its state zero at first. Samples are taken strictly in order, one at a
// time: cut into calls anywhere, the same samples give the same bits.
class Cascade {
 public:
  explicit Cascade(std::vector<Recurrence> stages);

  // x[0, n) through every stage, in place.
  void run(double* x, std::size_t n);

 private:
  std::vector<Recurrence> stages_;
  std::vector<std::vector<double>> state_;  // one delay line a stage
};

}  // namespace ondulix
