/*
 * Tests the angle error type and its work budget. It checks each kind's fixed message and numeric
 * code, and how limit and domain errors name their detail code. It checks that out-of-range detail
 * codes fault only when the text is built. It also covers equality, the default resource limits,
 * taking work from a budget, and the value-or-error result type.
 */
#include "symbolic_angle/angle_error.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/fault.h"
#include "support/result.h"

namespace vorn {
namespace {

// One error value with its expected kind code and message.
struct ErrorTextCase {
  AngleError error;
  std::uint8_t kind_code;
  std::string text;
};

TEST(AngleErrorText, EveryKindPrintsItsFixedMessage) {
  // Kind codes run 0 through 9 in this order. outside_domain(4) reads as ln because function code
  // 4 is ln. A syntax position prints in full decimal, even at the largest uint64.
  const std::vector<ErrorTextCase> cases = {
      {AngleError::coefficient_limit(), 0, "fixed-width compatibility coefficient limit"},
      {AngleError::inexact_binary64(), 1, "binary64 compatibility arithmetic would round"},
      {AngleError::opaque_source(), 2, "opaque source expression"},
      {AngleError::non_finite_input(), 3, "angle input must be finite"},
      {AngleError::division_by_zero(), 4, "angle expression must be finite: division by zero"},
      {AngleError::zero_power_zero(), 5, "0^0 is outside the supported real domain"},
      {AngleError::outside_domain(std::uint8_t{4}), 6, "argument is outside ln's real domain"},
      {AngleError::domain_unproved(), 7, "real domain could not be proved by the scalar core"},
      {AngleError::limit_exceeded(ResourceLimit::Depth), 8, "symbolic angle resource limit: Depth"},
      {AngleError::syntax(7, "expected closing parenthesis"), 9,
       "angle expression at byte 7: expected closing parenthesis"},
      {AngleError::syntax(0, "expected a number, pi, or function"), 9,
       "angle expression at byte 0: expected a number, pi, or function"},
      {AngleError::syntax(18446744073709551615u, "unexpected end"), 9,
       "angle expression at byte 18446744073709551615: unexpected end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(static_cast<unsigned>(c.error.kind), c.kind_code);
    // text() and to_string must agree for every kind.
    EXPECT_EQ(c.error.text(), c.text);
    EXPECT_EQ(to_string(c.error), c.text);
  }
}

TEST(AngleErrorText, LimitErrorsNameEachLimit) {
  const std::vector<std::pair<ResourceLimit, std::string>> limits = {
      {ResourceLimit::Bits, "Bits"},   {ResourceLimit::Nodes, "Nodes"}, {ResourceLimit::Depth, "Depth"},
      {ResourceLimit::Terms, "Terms"}, {ResourceLimit::Work, "Work"},   {ResourceLimit::Source, "Source"},
  };
  // Limit codes count up from 0 in this order, and the error's detail byte holds the same code.
  std::uint8_t code = 0;
  for (const auto& [limit, name] : limits) {
    SCOPED_TRACE(name);
    EXPECT_EQ(static_cast<unsigned>(limit), code++);
    EXPECT_EQ(resource_limit_name(limit), name);
    const AngleError error = AngleError::limit_exceeded(limit);
    EXPECT_EQ(error.limit(), limit);
    EXPECT_EQ(error.detail, static_cast<std::uint8_t>(limit));
    EXPECT_EQ(error.text(), "symbolic angle resource limit: " + name);
  }
}

TEST(AngleErrorText, OutsideDomainNamesEachFunction) {
  // The caller's function-kind enum converts through its code.
  enum class Fn : std::uint8_t { Sin, Cos, Tan, Exp, Ln, Sqrt };
  const std::vector<std::pair<Fn, std::string>> functions = {
      {Fn::Sin, "sin"}, {Fn::Cos, "cos"}, {Fn::Tan, "tan"}, {Fn::Exp, "exp"}, {Fn::Ln, "ln"}, {Fn::Sqrt, "sqrt"},
  };
  // Codes 0 to 5 name sin, cos, tan, exp, ln and sqrt, matching the enum order above.
  for (const auto& [fn, name] : functions) {
    EXPECT_EQ(AngleError::outside_domain(fn).text(), "argument is outside " + name + "'s real domain");
  }
}

TEST(AngleErrorText, CorruptCodesAreInternalFaults) {
  // Code 6 is one past both the function codes and the limit codes. Building the error succeeds;
  // the fault arises only when text() looks up the name.
  AngleError bad = AngleError::outside_domain(std::uint8_t{6});
  EXPECT_THROW((void)bad.text(), InternalFault);
  bad = AngleError::limit_exceeded(static_cast<ResourceLimit>(6));
  EXPECT_THROW((void)bad.text(), InternalFault);
}

TEST(AngleErrorEquality, ComparesKindDetailPositionAndMessage) {
  // Equality covers the limit detail, the syntax position and the kind.
  EXPECT_EQ(AngleError::limit_exceeded(ResourceLimit::Work), AngleError::limit_exceeded(ResourceLimit::Work));
  EXPECT_NE(AngleError::limit_exceeded(ResourceLimit::Work), AngleError::limit_exceeded(ResourceLimit::Bits));
  EXPECT_NE(AngleError::syntax(1, "x"), AngleError::syntax(2, "x"));
  EXPECT_NE(AngleError::division_by_zero(), AngleError::zero_power_zero());
}

TEST(AngleErrorLimits, DefaultsOfLimitsAndBudget) {
  // The node, depth and work defaults are the same numbers target enclosure uses for its own
  // checks.
  const ResourceLimits limits;
  EXPECT_EQ(limits.max_bits, 65536u);
  EXPECT_EQ(limits.max_nodes, 4096u);
  EXPECT_EQ(limits.max_depth, 64u);
  EXPECT_EQ(limits.max_terms, 256u);
  EXPECT_EQ(limits.max_work, 4000000u);
  EXPECT_EQ(limits.max_source_len, 65536u);

  // A default budget starts with the full default work, so it equals from_limits with the same
  // limits and 4000000.
  const AngleBudget budget;
  EXPECT_EQ(budget.limits(), limits);
  EXPECT_EQ(budget.remaining_work, 4000000u);
  EXPECT_EQ(AngleBudget::from_limits(limits, 4000000), budget);

  const ResourceLimits custom{1, 2, 3, 4, 5, 6};
  // from_limits keeps the given limits as they are and takes remaining work from its second
  // argument, 9, a value that no field of custom holds.
  const AngleBudget from_custom = AngleBudget::from_limits(custom, 9);
  EXPECT_EQ(from_custom.limits(), custom);
  EXPECT_EQ(from_custom.remaining_work, 9u);
}

TEST(AngleErrorLimits, BudgetTakesWorkOnlyWhenEnoughIsLeft) {
  AngleBudget budget;
  budget.remaining_work = 5;
  // A take larger than what is left fails and leaves the budget unchanged. Taking exactly what is
  // left brings it to 0, and taking 0 succeeds even then.
  EXPECT_FALSE(budget.try_take(6));
  EXPECT_EQ(budget.remaining_work, 5u);
  EXPECT_TRUE(budget.try_take(5));
  EXPECT_EQ(budget.remaining_work, 0u);
  EXPECT_TRUE(budget.try_take(0));

  // take_one at zero fails with the Work limit error; with 1 left it succeeds and empties the
  // budget.
  const auto exhausted = budget.take_one();
  ASSERT_FALSE(exhausted.ok());
  EXPECT_EQ(exhausted.error(), AngleError::limit_exceeded(ResourceLimit::Work));
  budget.remaining_work = 1;
  EXPECT_TRUE(budget.take_one().ok());
  EXPECT_EQ(budget.remaining_work, 0u);
}

// The result type every angle operation returns.
TEST(AngleErrorResult, CarriesAValueOrAnError) {
  AngleResult<std::string> good = std::string("x");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good.value(), "x");
  // Reading the side a result does not hold throws InternalFault rather than returning a default.
  EXPECT_THROW((void)good.error(), InternalFault);

  AngleResult<std::string> bad = failure(AngleError::zero_power_zero());
  ASSERT_FALSE(bad.ok());
  EXPECT_FALSE(static_cast<bool>(bad));
  EXPECT_EQ(bad.error(), AngleError::zero_power_zero());
  EXPECT_THROW((void)bad.value(), InternalFault);

  // Value and error of one type stay distinct.
  Result<int, int> same_ok = 3;
  // failure() marks the error side, so an int error and an int value stay apart.
  Result<int, int> same_failed = failure(3);
  EXPECT_TRUE(same_ok.ok());
  EXPECT_FALSE(same_failed.ok());
  EXPECT_EQ(same_failed.error(), 3);

  // A default-constructed void result counts as success.
  Result<void, AngleError> done;
  EXPECT_TRUE(done.ok());
  Result<void, AngleError> refused = failure(AngleError::domain_unproved());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, AngleErrorKind::DomainUnproved);
}

}  // namespace
}  // namespace vorn
