/*
 * Exercises ArgList built both ways, from a vector of platform::Argument and from a command
 * string, then its look-ups by name. The vector tests compare addresses, because such a list
 * points into the caller's vector, which must outlive it. The command tests compare contents,
 * since there the list owns copies of its tokens. The look-up tests build their lists from command
 * strings, so they depend on the tokenizer as well.
 */
#include "args.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

TEST(ArgListFromVector, RefersToTheVectorsOwnStrings) {
  std::vector<platform::Argument> arguments{
      platform::Argument("tindrafel"), platform::Argument("-d"), platform::Argument("*Forest*")};
  ArgList args(arguments);
  ASSERT_EQ(args.count(), 3u);
  EXPECT_EQ(args.last(), arguments[2].text.data());
  EXPECT_EQ(args.at(0), arguments[0].text.data());
  EXPECT_TRUE(args.contains("tindrafel"));
  EXPECT_TRUE(args.contains("-d"));
  EXPECT_TRUE(args.contains("*Forest*"));
  EXPECT_FALSE(args.contains("-D"));
  EXPECT_FALSE(args.contains("*forest*"));
  EXPECT_FALSE(args.contains("-"));
  // Only the command constructor fills the stored text, so a list made from a vector reports none.
  EXPECT_EQ(args.text(), "");
}

TEST(ArgListFromVector, NoArguments) {
  std::vector<platform::Argument> none;
  EXPECT_EQ(ArgList(none).count(), 0u);
  EXPECT_FALSE(ArgList(none).contains(""));
}

TEST(ArgListFromVector, TheLastItemTellsWhetherItIsSpelled) {
  // Only the last item's spelling counts: it is the phrase.
  using platform::Argument;
  std::vector<Argument> phrase_unspelled{Argument("tindrafel"), Argument("-c"),
                                         Argument("??", false)};
  std::vector<Argument> option_unspelled{Argument("tindrafel"), Argument("?", false),
                                         Argument("ab")};
  EXPECT_FALSE(ArgList(phrase_unspelled).last_spelled());
  EXPECT_TRUE(ArgList(phrase_unspelled).contains("-c"));
  EXPECT_TRUE(ArgList(option_unspelled).last_spelled());
  EXPECT_TRUE(ArgList("a b").last_spelled());
}

std::vector<std::string> items_of(const ArgList& args) {
  std::vector<std::string> items;
  for (std::size_t i = 0; i < args.count(); ++i)
    items.emplace_back(args.at(i));
  return items;
}

TEST(ArgListFromCommand, Tokens) {
  struct Case {
    std::string command;
    std::vector<std::string> items;
  };
  // In "\"ab\"x y" the closing quote is at index 3 and the scan resumes at 5, so the x at index 4
  // is swallowed as the separator. An unclosed quote keeps its trailing spaces but not the one the
  // constructor adds.
  const Case cases[] = {
      {"a b", {"a", "b"}},
      {"  a   b  ", {"a", "b"}},
      {"", {}},
      {"   ", {}},
      {"\"x y\" z", {"x y", "z"}},
      {"\"\"", {""}},
      {"a \"\" b", {"a", "", "b"}},
      {"a\"b z", {"a\"b", "z"}},
      {"\"ab\"x y", {"ab", "y"}},
      {"a\tb c", {"a\tb", "c"}},
      // An unclosed quote runs to the end of the command string.
      {"a \"b c", {"a", "b c"}},
      {"a \"", {"a", ""}},
      {"\"b c  ", {"b c  "}},
      // Bytes from 128 up are ordinary bytes, also where a token begins.
      {"caf\xc3\xa9 \xc3\xa9t\xc3\xa9 x", {"caf\xc3\xa9", "\xc3\xa9t\xc3\xa9", "x"}},
      {"\xff", {"\xff"}},
      {"\"\xe9 \xe9\" \x80", {"\xe9 \xe9", "\x80"}},
  };
  for (const Case& c : cases) {
    ArgList args(c.command.c_str());
    EXPECT_EQ(items_of(args), c.items) << "command '" << c.command << "'";
    EXPECT_EQ(args.text(), c.command);
  }
}

TEST(ArgListFromCommand, TokenizeRebuildsTheSameItems) {
  ArgList args("-n 5 \"two words\" \xc3\xa9");
  // The constructor has already tokenized once; each further call must clear the old items first,
  // or the four would pile up.
  EXPECT_EQ(args.tokenize(), '\0');
  EXPECT_EQ(args.tokenize(), '\0');
  EXPECT_EQ(items_of(args), (std::vector<std::string>{"-n", "5", "two words", "\xc3\xa9"}));
  EXPECT_STREQ(args.last(), "\xc3\xa9");
}

TEST(ArgListLookUps, ValueAfter) {
  // The first "-n" wins, giving 5 and not 6, and names match whole, so "-n" does not stop at
  // "-name".
  ArgList args("prog -n 5 -name level -n 6 -last");
  EXPECT_STREQ(args.value_after("-n", "none"), "5");
  EXPECT_STREQ(args.value_after("-name", "none"), "level");
  EXPECT_STREQ(args.value_after("-last", "none"), "none");
  EXPECT_STREQ(args.value_after("-absent", "none"), "none");
  EXPECT_EQ(args.int_value_after("-n", 9), 5);
  // A value without digits reads as 0; the fallback is only for a missing value.
  EXPECT_EQ(args.int_value_after("-name", 9), 0);
  EXPECT_EQ(args.int_value_after("-last", 9), 9);
  EXPECT_EQ(args.int_value_after("-absent", -3), -3);
}

TEST(ArgListLookUps, ShortListsGiveTheDefaults) {
  for (const char* command : {"-n", ""}) {
    ArgList args(command);
    EXPECT_STREQ(args.value_after("-n", "none"), "none") << command;
    EXPECT_EQ(args.int_value_after("-n", 7), 7) << command;
  }
}

TEST(ArgListLookUps, IntegerConversion) {
  struct Case {
    const char* value;
    int expected;
  };
  // Digits accumulate as a negative number: 2147483648 is held as INT_MIN, and negating it passes
  // INT_MAX, so it saturates. The quoted case needs its quotes to carry the leading space through
  // to the parser.
  const Case cases[] = {
      {"42", 42},
      {"+42", 42},
      {"-42", -42},
      {"\" \t42\"", 42},
      {"12ab", 12},
      {"abc", 0},
      {"-", 0},
      {"2147483647", INT_MAX},
      {"-2147483648", INT_MIN},
      {"2147483648", INT_MAX},
      {"-2147483649", INT_MIN},
      {"99999999999999999999999", INT_MAX},
      {"-99999999999999999999999", INT_MIN},
  };
  for (const Case& c : cases) {
    ArgList args((std::string("-n ") + c.value).c_str());
    EXPECT_EQ(args.int_value_after("-n", 7), c.expected) << c.value;
  }
}

}  // namespace
