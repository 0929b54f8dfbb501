/*
 * Checks the requirement language from text to verdict without any signed file or process. Each
 * text goes through Requirement::compile, and where it compiles the result is either evaluated
 * against facts built by hand or asked whether it mentions notarisation. Texts that must fail are
 * held to one status, an empty result and a non-empty diagnostic.
 */
#include <gtest/gtest.h>

#include "platform/codesign/codesign.h"

namespace vorne {
namespace {

struct Case {
  const char* text;
  bool anchored, notarized;
  const char* identifier;
  bool expected;
};

TEST(RequirementTest, EvaluatesTheLanguage) {
  const Case cases[] = {
      {"anchor orvel", true, false, "a", true},
      {"anchor orvel", false, false, "a", false},
      {"notarized", false, true, "a", true},
      {"identifier \"com.orvel.x\"", false, false, "com.orvel.x", true},
      {"identifier \"com.orvel.x\"", false, false, "com.orvel.xy", false},
      {"identifier \"with \\\"quote\\\"\"", false, false, "with \"quote\"", true},
      {"!anchor orvel", false, false, "a", true},
      {"! ! anchor orvel", true, false, "a", true},
      {"anchor orvel and notarized", true, false, "a", false},
      {"anchor orvel or notarized", false, true, "a", true},
      // "and" binds tighter than "or".
      {"notarized or anchor orvel and identifier \"b\"", false, true, "a", true},
      {"(notarized or anchor orvel) and identifier \"b\"", false, true, "a", false},
      {"!(anchor orvel and notarized)", true, false, "a", true},
  };
  for (const Case& c : cases) {
    std::shared_ptr<const Requirement> requirement;
    std::string diagnostic;
    // Fatal on failure, because the next steps dereference the compiled requirement.
    ASSERT_EQ(Requirement::compile(c.text, requirement, &diagnostic), kStatusSuccess) << c.text << ": " << diagnostic;
    Requirement::Facts facts{c.anchored, c.notarized, std::string(c.identifier)};
    EXPECT_EQ(requirement->isSatisfiedBy(facts), c.expected) << c.text;
  }
}

TEST(RequirementTest, RejectsTextThatDoesNotCompile) {
  // Both long inputs are made of well-formed pieces: 100 balanced parentheses, and 2001 terms
  // joined by "and". Their size alone is what has to be refused.
  const std::string deep = std::string(100, '(') + "notarized" + std::string(100, ')');
  std::string longChain = "notarized";
  for (int i = 0; i < 2000; ++i) longChain += " and notarized";
  for (const std::string& text :
       {std::string(""), std::string("anchor"), std::string("anchor elsewhere"), std::string("anchor orvel and"),
        std::string("(anchor orvel"), std::string("anchor orvel)"), std::string("identifier"),
        std::string("identifier com.orvel.x"), std::string("identifier \"open"), std::string("notarized notarized"),
        std::string("certificate leaf"), std::string("notarized & anchor orvel"), std::string("AND"), deep,
        longChain}) {
    std::shared_ptr<const Requirement> requirement;
    std::string diagnostic;
    EXPECT_EQ(Requirement::compile(text, requirement, &diagnostic), kStatusRequirementSyntax) << text.substr(0, 60);
    // A failed compile must leave the caller's pointer empty, so no half-built requirement can be
    // evaluated.
    EXPECT_FALSE(requirement);
    EXPECT_FALSE(diagnostic.empty());
  }
}

TEST(RequirementTest, KnowsWhetherItAsksForNotarisation) {
  std::shared_ptr<const Requirement> a, b;
  ASSERT_EQ(Requirement::compile("anchor orvel", a), kStatusSuccess);
  // A negated term in one branch of an "or" still counts as a mention, whatever the expression
  // evaluates to.
  ASSERT_EQ(Requirement::compile("anchor orvel or !notarized", b), kStatusSuccess);
  EXPECT_FALSE(a->mentionsNotarization());
  EXPECT_TRUE(b->mentionsNotarization());
}

}  // namespace
}  // namespace vorne
