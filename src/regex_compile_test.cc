#include "regex_compile.h"

#include <gtest/gtest.h>

#include <string>

#include "regex_limits.h"
#include "regex_simplify.h"
#include "regex_test_support.h"

namespace {

using namespace regex_test;

/// The program of `phrase`, parsed and simplified for titles of 51 bytes.
std::optional<Program> compiled(const std::string& phrase) {
  ByteSets sets;
  std::optional<Term> root = Parser(phrase, bracket_members, sets).parse();
  if (!root || !simplify(*root, LEVEL_TITLE_SIZE, sets))
    return std::nullopt;
  return compile(*root);
}

// Each "(ab)?" takes three states, its bytes and its split, and the
// accepting state one more: a phrase whose states would pass the bound gives
// no program, where the automaton gives up to std::regex.
TEST(Compile, RefusesMoreStatesThanTheBound) {
  const auto copies = static_cast<int>(AUTOMATON_MAX_NODES / 3);
  std::optional<Program> largest = compiled(repeated("(ab)?", copies));
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->nodes.size(), AUTOMATON_MAX_NODES);
  EXPECT_FALSE(compiled(repeated("(ab)?", copies + 1)));
}

// Within optional copies of a part, the state at each place of every copy
// has as widest the state at that place in the copy built last, the one
// with the most copies after it; every other state is its own widest.
TEST(Compile, GivesOptionalCopiesTheirWidest) {
  std::optional<Program> program = compiled("x(ab){0,3}y");
  ASSERT_TRUE(program);
  // Three copies of "a", "b" and the split before them: nine states, six
  // of them narrower than the widest copy's three.
  std::size_t narrower = 0;
  for (std::uint32_t id = 0; id < program->nodes.size(); ++id)
    narrower += program->widest[id] != id ? 1 : 0;
  EXPECT_EQ(narrower, 6U);
  for (std::uint32_t id = 0; id < program->nodes.size(); ++id) {
    const std::uint32_t widest = program->widest[id];
    EXPECT_EQ(program->widest[widest], widest) << id;
    EXPECT_EQ(program->nodes[widest].kind, program->nodes[id].kind) << id;
  }
}

}  // namespace
