#include "recurrence.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace ondulix {

namespace {

bool all_finite(const std::vector<double>& v) {
  return std::all_of(v.begin(), v.end(), [](double c) { return std::isfinite(c); });
}

// A first-order stage, the corrections' own: its delay kept in a register.
void run_first_order(const Recurrence& r, double& z, double* x, std::size_t n) {
  const double b0 = r.b[0];
  const double b1 = r.b[1];
  const double a1 = r.a[1];
  double s = z;
  for (std::size_t i = 0; i < n; ++i) {
    const double in = x[i];
    const double y = b0 * in + s;
    s = b1 * in - a1 * y;
    x[i] = y;
  }
  z = s;
}

void run_any_order(const Recurrence& r, std::vector<double>& z, double* x, std::size_t n) {
  const std::size_t m = z.size();
  for (std::size_t i = 0; i < n; ++i) {
    const double in = x[i];
    const double y = r.b[0] * in + (m > 0 ? z[0] : 0.0);
    for (std::size_t k = 0; k + 1 < m; ++k) z[k] = r.b[k + 1] * in + z[k + 1] - r.a[k + 1] * y;
    if (m > 0) z[m - 1] = r.b[m] * in - r.a[m] * y;
    x[i] = y;
  }
}

}  // namespace

Recurrence make_recurrence(std::vector<double> b, std::vector<double> a) {
  if (b.empty() || a.empty()) throw std::invalid_argument("A filter needs at least one b and a.");
  if (!all_finite(b) || !all_finite(a))
    throw std::invalid_argument("A filter's coefficients must be finite.");
  if (a[0] == 0.0) throw std::invalid_argument("A filter's a[0] must not be 0.");
  const double a0 = a[0];
  for (double& c : b) c /= a0;
  for (double& c : a) c /= a0;
  if (!all_finite(b) || !all_finite(a))
    throw std::invalid_argument("A filter's coefficients over a[0] must be finite.");
  const std::size_t length = std::max(b.size(), a.size());
  b.resize(length, 0.0);
  a.resize(length, 0.0);
  return {std::move(b), std::move(a)};
}

Cascade::Cascade(std::vector<Recurrence> stages) : stages_(std::move(stages)) {
  for (const Recurrence& r : stages_) {
    if (r.b.size() != r.a.size() || r.b.empty())
      throw std::invalid_argument("Cascade: a stage not made by make_recurrence.");
    state_.emplace_back(r.b.size() - 1, 0.0);
  }
}

void Cascade::run(double* x, std::size_t n) {
  for (std::size_t s = 0; s < stages_.size(); ++s) {
    if (state_[s].size() == 1) {
      run_first_order(stages_[s], state_[s][0], x, n);
    } else {
      run_any_order(stages_[s], state_[s], x, n);
    }
  }
}

}  // namespace ondulix
