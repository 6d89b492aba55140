/*
 * Table tests for LabelGlob: a pattern is compiled once, which fails with a non-empty message when
 * a class is malformed, and is then matched against whole labels byte by byte. Plain characters
 * match themselves case-sensitively, "*" takes any run including the empty one, "?" takes exactly
 * one byte, and brackets take one byte from a set of characters and ranges, negated by "!" or "^".
 * A "]" right after the opening bracket is literal, and backslash has no escaping role. The last
 * test bounds matching time on patterns with many stars.
 */
#include "url/label_glob.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using tolmi::url::LabelGlob;

// One row: a pattern, a label, and whether the whole label must match.
struct GlobCase {
  const char* pattern;
  std::string label;
  bool expected;
};

class LabelGlobMatch : public ::testing::TestWithParam<GlobCase> {};

// Every table pattern must compile; a compile failure stops the row and shows its message.
TEST_P(LabelGlobMatch, Table) {
  const GlobCase& c = GetParam();
  auto glob = LabelGlob::compile(c.pattern);
  ASSERT_TRUE(glob.has_value()) << glob.error().message;
  EXPECT_EQ(glob->matches(c.label), c.expected) << c.pattern << " ~ " << c.label;
}

// The "\\*" row is a backslash then a star, and it matches a label starting with a backslash, so
// the backslash is an ordinary character. "[]]" and "[!]]" show a "]" right after the opening
// bracket or its negation taken as a member. "[a-]" shows a trailing "-" taken literally. The last
// rows match bytes above 0x7F and an embedded NUL like any others.
INSTANTIATE_TEST_SUITE_P(
    UrlPattern, LabelGlobMatch,
    ::testing::Values(
        // Plain text is itself and nothing else.
        GlobCase{"main", "main", true}, GlobCase{"main", "main2", false},
        GlobCase{"main", "mai", false}, GlobCase{"main", "Main", false},
        GlobCase{"main", "", false}, GlobCase{"", "", true}, GlobCase{"", "a", false},
        // "*" takes any run, the empty one included.
        GlobCase{"*", "", true}, GlobCase{"*", "anything at all", true},
        GlobCase{"editor-*", "editor-", true}, GlobCase{"editor-*", "editor-12", true},
        GlobCase{"editor-*", "editor", false}, GlobCase{"editor-*", "xeditor-1", false},
        GlobCase{"*-view", "settings-view", true}, GlobCase{"*-view", "settings-view2", false},
        GlobCase{"a*b*c", "abc", true}, GlobCase{"a*b*c", "aXbYc", true},
        GlobCase{"a*b*c", "aXbYcZ", false}, GlobCase{"a*b*c", "acb", false},
        GlobCase{"a*bc", "abcbc", true}, GlobCase{"a**c", "ac", true}, GlobCase{"*a", "aaa", true},
        GlobCase{"*ab", "aab", true},
        // "?" is exactly one character.
        GlobCase{"tab-?", "tab-1", true}, GlobCase{"tab-?", "tab-", false},
        GlobCase{"tab-?", "tab-12", false}, GlobCase{"?*", "", false}, GlobCase{"?*", "x", true},
        GlobCase{"*?", "xy", true},
        // Classes.
        GlobCase{"w[abc]", "wa", true}, GlobCase{"w[abc]", "wd", false},
        GlobCase{"w[abc]", "w", false}, GlobCase{"w[a-z]", "wq", true},
        GlobCase{"w[a-z]", "wQ", false}, GlobCase{"w[a-z0-9]", "w7", true},
        GlobCase{"w[!a]", "wa", false}, GlobCase{"w[!a]", "wb", true},
        GlobCase{"w[^a]", "wa", false}, GlobCase{"w[^a]", "wb", true},
        GlobCase{"w[!a]", "w", false},  // a negated class still takes one character
        GlobCase{"[]]", "]", true}, GlobCase{"[]a]", "a", true}, GlobCase{"[!]]", "]", false},
        GlobCase{"[!]]", "x", true}, GlobCase{"[a-]", "-", true}, GlobCase{"[a-]", "b", false},
        GlobCase{"[*?]", "*", true}, GlobCase{"[*?]", "x", false}, GlobCase{"x]", "x]", true},
        GlobCase{"\\*", "\\abc", true},
        // Bytes, whatever they are.
        GlobCase{"?", "\xC3", true}, GlobCase{"*", std::string("a\0b", 3), true},
        GlobCase{"a?b", std::string("a\0b", 3), true}, GlobCase{"[\x80-\xFF]", "\xE9", true},
        GlobCase{"[\x80-\xFF]", "e", false}));

class LabelGlobError : public ::testing::TestWithParam<const char*> {};

TEST_P(LabelGlobError, IsRefused) {
  auto glob = LabelGlob::compile(GetParam());
  ASSERT_FALSE(glob.has_value()) << GetParam();
  EXPECT_FALSE(glob.error().message.empty());
}

// These are refused: unclosed brackets, a class with nothing after its negation, "[]" (whose "]"
// is a member, leaving the class unclosed), a range missing its end, and a reversed range.
INSTANTIATE_TEST_SUITE_P(UrlPattern, LabelGlobError,
                         ::testing::Values("[", "a[bc", "[!", "[^", "[]", "x[a-", "[z-a]"));

// Many stars against a long near miss: a backtracking matcher would take exponential time.
TEST(LabelGlob, NoExponentialBacktracking) {
  // Sixteen "a*" pieces then "b". A matcher that backtracks over each star's length would try a
  // number of splits that grows exponentially with this count, while a linear matcher finishes
  // quickly.
  auto glob = LabelGlob::compile("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b");
  ASSERT_TRUE(glob.has_value());
  // 5000 letters with no final "b" is the near miss that forces every split to be tried before
  // failing.
  EXPECT_FALSE(glob->matches(std::string(5000, 'a')));
  EXPECT_TRUE(glob->matches(std::string(5000, 'a') + "b"));
}

}  // namespace
