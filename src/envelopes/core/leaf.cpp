/*
 * Maps each Check tag to the require_ function that tests the value; the float overload hands
 * finite_amp over directly and sends other tags through the double overload.
 */
#include "leaf.h"

namespace ondulix::detail {

void check(double value, Check check, const char* owner, const char* param) {
  switch (check) {
    case Check::finite:
      return require_finite(value, owner, param);
    case Check::non_negative:
      return require_non_negative(value, owner, param);
    case Check::positive:
      return require_positive(value, owner, param);
    case Check::finite_amp:
      return require_finite_amp(static_cast<float>(value), owner, param);
    case Check::none:
      return;
  }
}

void check(float value, Check check, const char* owner, const char* param) {
  if (check == Check::finite_amp) return require_finite_amp(value, owner, param);
  // Widening float to double is exact, so the value tested is unchanged.
  detail::check(static_cast<double>(value), check, owner, param);
}

}  // namespace ondulix::detail
