/*
 * Checks that platform exceptions come back as error values while others pass through, and that
 * evaluate answers well-formed predicates and throws on malformed ones. The first test raises an
 * exception by hand, so that each field of the resulting error can be compared with a known value.
 */
#include "framework/runtime/utilities/catch_exception.h"

#include <gtest/gtest.h>

#include "platform/predicate/predicate.h"

namespace valdrin {
namespace {

TEST(CatchException, TurnsARaisedPlatformExceptionIntoAnError) {
  std::optional<ExceptionError> error;
  EXPECT_TRUE(catchException([] {}, &error));
  EXPECT_FALSE(error.has_value());

  EXPECT_FALSE(catchException(
      [] { throw vorne::PredicateException("SomeException", "why", {{"key", vorne::Value("value")}}); }, &error));
  // Ends the test when the slot is empty, since the lines below dereference it.
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->domain(), "SomeException");
  EXPECT_EQ(error->code(), 0);
  EXPECT_EQ(error->text(), "why");
  EXPECT_EQ(error->userInfo().at("key"), vorne::Value("value"));

  // Without an error slot the helper only answers false.
  EXPECT_FALSE(catchException([] { vorne::Predicate::compile("=="); }));
  // Errors that are not platform exceptions are the caller's.
  EXPECT_THROW(catchException([] { throw std::runtime_error("x"); }, &error), std::runtime_error);
}

TEST(Evaluate, PredicateTextsAgainstAString) {
  // [c] makes a comparison ignore case, which is why 'EXECUTABLE' is found in lower-case text.
  // MATCHES needs ".*" to reach past "ELF".
  const struct {
    const char* format;
    const char* object;
    bool result;
  } cases[] = {
      {"SELF BEGINSWITH 'Mach-O'", "Mach-O 64-bit executable", true},
      {"SELF CONTAINS[c] 'EXECUTABLE'", "Mach-O 64-bit executable", true},
      {"SELF MATCHES 'ELF.*'", "ELF 64-bit LSB pie executable", true},
      {"SELF MATCHES 'ELF'", "ELF 64-bit", false},  // whole string
      {"SELF == 'a' OR SELF == 'b'", "b", true},
      {"NOT (SELF ENDSWITH 'x')", "abc", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(evaluate(c.format, c.object), c.result) << c.format;
  }
}

TEST(Evaluate, AMalformedPredicateIsAThrownError) {
  for (const char* format : {"SELF ==", "SELF BEGINSWITH", "(SELF == 'a'", "SELF MATCHES '('"}) {
    try {
      evaluate(format, "a");
      // Reached only when evaluate returns normally; without this line a missing throw would go
      // unnoticed.
      ADD_FAILURE() << format << " did not throw";
    } catch (const ExceptionError& error) {
      EXPECT_FALSE(error.domain().empty()) << format;
      EXPECT_EQ(error.code(), 0);
    }
  }
}

}  // namespace
}  // namespace valdrin
