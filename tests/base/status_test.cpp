// Status and Result: every failure code keeps its message, success carries
// none, and a Result gives either its value (also a move-only one) or the
// failure it was made from.
#include "base/status.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tarvo::base {
namespace {

// The tests check a status on its own, then a result passed up through two functions that can
// fail, and finally a result that owns a value which cannot be copied. Half and Quarter are small
// helpers that produce both outcomes.
TEST(StatusTest, EachFailureKeepsItsCodeAndMessage) {
  const struct {
    Status status;
    StatusCode code;
  } cases[] = {
      {Status::InvalidArgument("m"), StatusCode::kInvalidArgument},
      {Status::NotFound("m"), StatusCode::kNotFound},
      {Status::Corruption("m"), StatusCode::kCorruption},
      {Status::Io("m"), StatusCode::kIo},
      {Status::Transport("m"), StatusCode::kTransport},
      {Status::SoapFault("m"), StatusCode::kSoapFault},
      {Status::Timeout("m"), StatusCode::kTimeout},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    EXPECT_FALSE(c.status.ok());
    EXPECT_FALSE(c.status);
    EXPECT_EQ(c.status.code(), c.code);
    EXPECT_EQ(c.status.message(), "m");
  }
  const Status ok;
  EXPECT_TRUE(ok);
  EXPECT_EQ(ok.code(), StatusCode::kOk);
  EXPECT_EQ(ok.message(), "");
}

Result<int> Half(int n) {
  if (n % 2 != 0) return Status::InvalidArgument(std::to_string(n) + " is odd");
  return n / 2;
}

// Passes on the failure of the first halving or returns the second result as it is. 12 gives 6 and
// then 3; 6 gives 3, which the second call rejects as odd.
Result<int> Quarter(int n) {
  auto half = Half(n);
  if (!half) return half.status();
  return Half(*half);
}

TEST(ResultTest, GivesTheValueOrTheFailureItWasMadeFrom) {
  const auto good = Quarter(12);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 3);
  EXPECT_TRUE(good.status().ok());

  const auto bad = Quarter(6);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.status().code(), StatusCode::kInvalidArgument);
  EXPECT_EQ(bad.status().message(), "3 is odd") << "the inner failure travels up unchanged";
}

TEST(ResultTest, HoldsAMoveOnlyValue) {
  // The arguments make a vector of three elements, each 7.
  Result<std::unique_ptr<std::vector<int>>> r = std::make_unique<std::vector<int>>(3, 7);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)->size(), 3u);
  // A unique_ptr cannot be copied, so the result is turned into an rvalue to let value() hand over
  // ownership.
  std::unique_ptr<std::vector<int>> taken = std::move(r).value();
  EXPECT_EQ(taken->at(2), 7);
}

}  // namespace
}  // namespace tarvo::base
