// The operators and constructors of composite nodes refuse a null operand.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "envelopes/envelopes.h"

namespace ondulix {
namespace {

// Tries each operator on a leaf and on a sum, as well as the scalar forms, since a null that got
// into a tree would only surface later, when the tree is walked.
TEST(NullOperands, RejectedBeforeStored) {
  const EnvPtr g = std::make_shared<Gaussian>(0.0, 1.0, 1.0f);
  const EnvPtr null;
  // Built with two children so that the count at the end can reveal a null stored by a refused
  // call.
  const auto sum = std::dynamic_pointer_cast<EnvSum>((*g) + g);
  EXPECT_THROW(std::make_shared<EnvShift>(null, 1.0), std::invalid_argument);
  EXPECT_THROW(std::make_shared<EnvProd<float>>(null, 1.0f), std::invalid_argument);
  EXPECT_THROW(std::make_shared<EnvProd<cfloat>>(null, cfloat(1.0f)), std::invalid_argument);
  EXPECT_THROW((*g) + null, std::invalid_argument);
  EXPECT_THROW((*g) += null, std::invalid_argument);
  EXPECT_THROW((*sum) + null, std::invalid_argument);
  EXPECT_THROW((*sum) += null, std::invalid_argument);
  EXPECT_THROW(sum->append(null), std::invalid_argument);
  // Adding 0.0 would change nothing, but the null must be refused even then.
  EXPECT_THROW(0.0 + null, std::invalid_argument);
  EXPECT_THROW(2.0f * null, std::invalid_argument);
  EXPECT_THROW(cfloat(2.0f) * null, std::invalid_argument);
  EXPECT_THROW((*g) - null, std::invalid_argument);
  EXPECT_THROW((*g) -= null, std::invalid_argument);
  EXPECT_THROW((*sum) - null, std::invalid_argument);
  EXPECT_THROW((*sum) -= null, std::invalid_argument);
  EXPECT_THROW(0.0 - null, std::invalid_argument);
  // The in-place operators and append threw before touching the sum, so it still has its two
  // children.
  EXPECT_EQ(sum->envs().size(), 2u);
}

}  // namespace
}  // namespace ondulix
