/*
 * Tests the URL pattern code layer by layer: the tokenizer under strict and lenient policies, the
 * parser that turns tokens into parts and a regular expression, and the rewrite of ECMAScript
 * expressions into ICU syntax. It then covers the splitting of constructor strings into
 * components, and UrlPattern creation and matching. Matching is checked both through the direct
 * comparison a simple component can use and through the compiled regular expression, including
 * from several threads and against runaway backtracking. The last part covers
 * compile_context_pattern, which fills in components a context pattern leaves out, and checks that
 * URL records and strings match alike.
 */
#include "url/url_pattern.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "url/url.hpp"
#include "url/url_pattern_internal.hpp"

namespace {

using tolmi::url::compile_context_pattern;
using tolmi::url::parse_constructor_string;
using tolmi::url::UrlPattern;
using tolmi::url::UrlPatternInit;
using tolmi::url::UrlPatternOptions;
namespace detail = tolmi::url::pattern_detail;
using detail::TokenType;

// ---- tokenizer ----

struct TokenCase {
  // Pattern text paired with the tokens it must give, as type and value.
  const char* input;
  std::vector<std::pair<TokenType, std::string>> tokens;  // without the final "end"
};

class TokenizeStrict : public ::testing::TestWithParam<TokenCase> {};

TEST_P(TokenizeStrict, Tokens) {
  const TokenCase& c = GetParam();
  // Strict tokenizing returns every token followed by one end token whose index is the input's
  // byte length, for example 2 for /a.
  auto tokens = detail::tokenize(c.input, detail::TokenizePolicy::strict);
  ASSERT_TRUE(tokens.has_value()) << tokens.error().message;
  ASSERT_EQ(tokens->size(), c.tokens.size() + 1);
  for (std::size_t i = 0; i < c.tokens.size(); ++i) {
    EXPECT_EQ((*tokens)[i].type, c.tokens[i].first) << "token " << i;
    EXPECT_EQ((*tokens)[i].value, c.tokens[i].second) << "token " << i;
  }
  EXPECT_EQ(tokens->back().type, TokenType::end);
  EXPECT_EQ(tokens->back().index, std::string(c.input).size());
}

// In :id(\\d+)? the parenthesised text becomes one regexp token without its parentheses; after a
// closing brace * is an asterisk token and + a modifier; an escaped colon is one escaped_char
// holding just the colon.
INSTANTIATE_TEST_SUITE_P(
    UrlPattern, TokenizeStrict,
    ::testing::Values(
        TokenCase{"", {}}, TokenCase{"/a", {{TokenType::char_, "/"}, {TokenType::char_, "a"}}},
        TokenCase{":id(\\d+)?",
                  {{TokenType::name, "id"},
                   {TokenType::regexp, "\\d+"},
                   {TokenType::other_modifier, "?"}}},
        TokenCase{"{x}*+",
                  {{TokenType::open, "{"},
                   {TokenType::char_, "x"},
                   {TokenType::close, "}"},
                   {TokenType::asterisk, "*"},
                   {TokenType::other_modifier, "+"}}},
        TokenCase{"\\:", {{TokenType::escaped_char, ":"}}},
        // A name stops at the first code point that cannot continue an identifier.
        TokenCase{":a-b",
                  {{TokenType::name, "a"}, {TokenType::char_, "-"}, {TokenType::char_, "b"}}},
        TokenCase{":caf\xC3\xA9", {{TokenType::name, "caf\xC3\xA9"}}},
        // Nested groups must be non-capturing; the token keeps them verbatim.
        TokenCase{"(a(?:b))", {{TokenType::regexp, "a(?:b)"}}},
        TokenCase{"(\\))", {{TokenType::regexp, "\\)"}}}));

class TokenizeError : public ::testing::TestWithParam<const char*> {};

// The same text fails outright under the strict policy, while under the lenient one it yields
// tokens with at least one invalid_char where the error was.
TEST_P(TokenizeError, StrictRefusesLenientMarksInvalid) {
  EXPECT_FALSE(detail::tokenize(GetParam(), detail::TokenizePolicy::strict).has_value());
  auto lenient = detail::tokenize(GetParam(), detail::TokenizePolicy::lenient);
  ASSERT_TRUE(lenient.has_value());
  bool invalid = false;
  for (const auto& t : *lenient) invalid = invalid || t.type == TokenType::invalid_char;
  EXPECT_TRUE(invalid);
}

INSTANTIATE_TEST_SUITE_P(UrlPattern, TokenizeError,
                         ::testing::Values("a\\",     // escape at the end
                                           ":",       // a colon without a name
                                           ":-",      // a name must start with IdentifierStart
                                           "(a",      // unclosed
                                           "()",      // empty
                                           "(?:a)",   // may not start with "?"
                                           "(a(b))",  // capturing nested group
                                           "(caf\xC3\xA9)",  // not ASCII
                                           "(a\\",           // escape at the end inside
                                           "(a("));

// A byte that starts no valid UTF-8 sequence is no error: it becomes one token carrying the
// replacement character's three bytes, followed by end.
TEST(UrlPatternTokenize, IllFormedUtf8BecomesReplacementCharacter) {
  auto tokens = detail::tokenize("\xFF", detail::TokenizePolicy::strict);
  ASSERT_TRUE(tokens.has_value());
  ASSERT_EQ(tokens->size(), 2u);
  EXPECT_EQ((*tokens)[0].value, "\xEF\xBF\xBD");
}

// ---- pattern parser ----

class PatternParseError : public ::testing::TestWithParam<const char*> {};

TEST_P(PatternParseError, IsRefused) {
  // The callback receives fixed text; handing it back unchanged leaves only the parser's own
  // checks to fail.
  const auto identity = [](std::string_view v) -> tolmi::Result<std::string> {
    return std::string(v);
  };
  EXPECT_FALSE(
      detail::parse_pattern_string(GetParam(), detail::pathname_options(), identity).has_value());
}

// Broken brace groups, a modifier with nothing before it, and a repeated group name must all be
// refused by the parser.
INSTANTIATE_TEST_SUITE_P(UrlPattern, PatternParseError,
                         ::testing::Values("{a",      // unclosed group
                                           "a}",      // close without open
                                           "{a{b}}",  // nested groups
                                           "?",       // a modifier with nothing to modify
                                           "/:a/:a",  // duplicate name
                                           "{:a"));

TEST(UrlPatternParse, PartsOfAPathname) {
  const auto identity = [](std::string_view v) -> tolmi::Result<std::string> {
    return std::string(v);
  };
  auto parts =
      detail::parse_pattern_string("/books/:id(\\d+)?/*", detail::pathname_options(), identity);
  ASSERT_TRUE(parts.has_value()) << parts.error().message;
  // Three parts: the fixed /books, the optional id group, which takes the / before it as its
  // prefix, and the wildcard, which as the first unnamed group is named 0.
  ASSERT_EQ(parts->size(), 3u);
  EXPECT_EQ((*parts)[0].type, detail::PartType::fixed_text);
  EXPECT_EQ((*parts)[0].value, "/books");
  EXPECT_EQ((*parts)[1].type, detail::PartType::regexp);
  EXPECT_EQ((*parts)[1].name, "id");
  EXPECT_EQ((*parts)[1].prefix, "/");
  EXPECT_EQ((*parts)[1].modifier, detail::Modifier::optional);
  EXPECT_EQ((*parts)[2].type, detail::PartType::full_wildcard);
  EXPECT_EQ((*parts)[2].name, "0");
  const auto regex = detail::generate_regular_expression(*parts, detail::pathname_options());
  // The optional group wraps its prefix, so (?:\\/(\\d+))? matches /books with or without a slash
  // and digits; the expression is anchored at both ends and names lists the groups in capture
  // order.
  EXPECT_EQ(regex.regex, "^\\/books(?:\\/(\\d+))?(?:\\/(.*))$");
  EXPECT_EQ(regex.names, (std::vector<std::string>{"id", "0"}));
}

TEST(UrlPatternParse, EncodingFailureIsAnError) {
  const auto refuse = [](std::string_view) -> tolmi::Result<std::string> {
    return tolmi::make_error("no");
  };
  // The callback runs both on plain fixed text and on text inside a brace group, and its failure
  // fails the parse either way.
  EXPECT_FALSE(detail::parse_pattern_string("abc", detail::default_options(), refuse));
  EXPECT_FALSE(detail::parse_pattern_string(":a{x}", detail::default_options(), refuse));
}

// ---- ECMAScript to ICU ----

TEST(UrlPatternRegex, RewritesEcmascriptMeanings) {
  // Dot excludes the line terminators as in ECMAScript, \\d stays ASCII digits, $ becomes end of
  // input, brace and surrogate-pair escapes each become a single \\x{} code point, and [^] matches
  // any code point.
  EXPECT_EQ(*detail::ecmascript_to_icu("a.b"), "a[^\\n\\r\\x{2028}\\x{2029}]b");
  EXPECT_EQ(*detail::ecmascript_to_icu("\\d+"), "[0-9]+");
  EXPECT_EQ(*detail::ecmascript_to_icu("[\\d_]"), "[0-9_]");
  EXPECT_EQ(*detail::ecmascript_to_icu("a$"), "a\\z");
  EXPECT_EQ(*detail::ecmascript_to_icu("\\u{1F6B2}"), "\\x{1F6B2}");
  EXPECT_EQ(*detail::ecmascript_to_icu("\\uD83D\\uDEB2"), "\\x{1F6B2}");
  EXPECT_EQ(*detail::ecmascript_to_icu("[^]"), "[\\x{0}-\\x{10FFFF}]");
}

class RegexRefused : public ::testing::TestWithParam<const char*> {};

TEST_P(RegexRefused, IcuOnlyOrInvalidSyntax) {
  // Refused rather than rewritten: syntax only ICU understands, such as possessive quantifiers,
  // atomic groups, comments and quoting, and stray braces or brackets, incomplete or unknown
  // escapes and a lone backslash.
  EXPECT_FALSE(detail::ecmascript_to_icu(GetParam()).has_value()) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(UrlPattern, RegexRefused,
                         ::testing::Values("a*+",           // possessive
                                           "a++", "(?>a)",  // atomic group
                                           "(?#c)",         // comment
                                           "\\Qa\\E",       // quoting
                                           "\\m",           // identity escape of a letter
                                           "\\A", "\\z", "a{", "a}", "]", "[a", "\\01", "\\x4",
                                           "\\u12", "\\"));

// ---- constructor strings ----

TEST(UrlPatternConstructorString, SplitsComponents) {
  // ":pw" would be a group name and "?" the modifier of ":b"; escaped they are separators.
  auto init = parse_constructor_string("https://user\\:pw@example.com:8080/a/:b\\?q=1#top");
  ASSERT_TRUE(init.has_value()) << init.error().message;
  // The escaped colon separates username from password and the escaped ? ends the pathname; search
  // and hash are kept without their ? and # marks.
  EXPECT_EQ(init->protocol, "https");
  EXPECT_EQ(init->username, "user");
  EXPECT_EQ(init->password, "pw");
  EXPECT_EQ(init->hostname, "example.com");
  EXPECT_EQ(init->port, "8080");
  EXPECT_EQ(init->pathname, "/a/:b");
  EXPECT_EQ(init->search, "q=1");
  EXPECT_EQ(init->hash, "top");
}

TEST(UrlPatternConstructorString, HostWithoutPortMeansDefaultPort) {
  auto init = parse_constructor_string("https://example.com");
  ASSERT_TRUE(init.has_value());
  EXPECT_EQ(init->hostname, "example.com");
  // A host with no port gives an empty port, the default, while pathname and search stay unset
  // rather than empty.
  EXPECT_EQ(init->port, "");
  EXPECT_FALSE(init->pathname.has_value());
  EXPECT_FALSE(init->search.has_value());
}

TEST(UrlPatternConstructorString, RelativeTexts) {
  auto path = parse_constructor_string("/a/*");
  ASSERT_TRUE(path.has_value());
  // Without a scheme, nothing before the path is set; a text starting with ? holds only search and
  // hash.
  EXPECT_FALSE(path->protocol.has_value());
  EXPECT_EQ(path->pathname, "/a/*");
  auto search = parse_constructor_string("?x#y");
  ASSERT_TRUE(search.has_value());
  EXPECT_EQ(search->search, "x");
  EXPECT_EQ(search->hash, "y");
  EXPECT_FALSE(search->pathname.has_value());
}

TEST(UrlPatternConstructorString, GroupModifierIsNotASearch) {
  auto init = parse_constructor_string("https://example.com/:id?");
  ASSERT_TRUE(init.has_value());
  // The ? right after :id is that group's modifier, so it stays in the pathname and starts no
  // search.
  EXPECT_EQ(init->pathname, "/:id?");
  EXPECT_FALSE(init->search.has_value());
}

TEST(UrlPatternConstructorString, BracketedIpv6HostKeepsItsColons) {
  auto init = parse_constructor_string("http://[\\:\\:1]:81/");
  ASSERT_TRUE(init.has_value());
  // Inside the brackets the escaped colons belong to the hostname, and the port is what follows
  // the closing bracket.
  EXPECT_EQ(init->hostname, "[\\:\\:1]");
  EXPECT_EQ(init->port, "81");
}

TEST(UrlPatternConstructorString, ProtocolThatDoesNotCompileIsAnError) {
  // The protocol part is compiled as a pattern, so a regexp group it cannot accept fails the whole
  // string.
  EXPECT_FALSE(parse_constructor_string("(caf\xC3\xA9)://x").has_value());
  EXPECT_FALSE(parse_constructor_string("(a://x").has_value());
}

// ---- creation ----

class CreateError : public ::testing::TestWithParam<const char*> {};

TEST_P(CreateError, IsAValue) {
  auto p = UrlPattern::create(GetParam());
  ASSERT_FALSE(p.has_value());
  // Every failure comes back as an error value with a non-empty message.
  EXPECT_FALSE(p.error().message.empty());
}

// Covered: relative text with no base, empty text, no scheme, a space in the host, port 99999, an
// unclosed bracket or group, refused regexp syntax, a repeated group name and an unclosed brace.
INSTANTIATE_TEST_SUITE_P(UrlPattern, CreateError,
                         ::testing::Values("/relative",  // no base
                                           "", "example.com/foo", "https://exa mple.com/",
                                           "https://example.com:99999/", "https://[::1/",
                                           "https://example.com/(", "https://example.com/(\\m)",
                                           "https://example.com/:a/:a", "https://{x/",
                                           "https://example.com/(a*+)", "http://[\\:\\:xy]/",
                                           "data:foobar"));

TEST(UrlPatternCreate, RelativeAgainstBase) {
  auto p = UrlPattern::create("../admin/*", std::string_view("https://forum.example/a/b/"));
  ASSERT_TRUE(p.has_value()) << p.error().message;
  EXPECT_EQ(p->protocol(), "https");
  EXPECT_EQ(p->hostname(), "forum.example");
  EXPECT_EQ(p->pathname(), "/a/admin/*");
  EXPECT_TRUE(p->test("https://forum.example/a/admin/users"));
  EXPECT_FALSE(p->test("https://forum.example/admin/users"));
}

TEST(UrlPatternCreate, DictionaryBesideBaseIsRefused) {
  UrlPatternInit init;
  init.pathname = "/x";
  // A base goes only with string input: given beside a dictionary, it is refused at creation and
  // makes test return an error rather than false.
  EXPECT_FALSE(UrlPattern::create(init, std::string_view("https://a.example"), {}).has_value());
  auto p = UrlPattern::create(init);
  ASSERT_TRUE(p.has_value());
  EXPECT_FALSE(p->test(init, std::string_view("https://a.example")).has_value());
}

TEST(UrlPatternCreate, HasRegexpGroups) {
  // Named groups and wildcards with their default expressions do not count; only a custom
  // expression such as \\d+ does.
  EXPECT_FALSE(UrlPattern::create("https://example.com/:id/*")->has_regexp_groups());
  EXPECT_TRUE(UrlPattern::create("https://example.com/:id(\\d+)")->has_regexp_groups());
  // A group spelled as the segment wildcard's own expression is that wildcard.
  EXPECT_FALSE(UrlPattern::create("https://example.com/([^\\/]+?)")->has_regexp_groups());
}

// ---- matching ----

TEST(UrlPatternMatch, GroupsOfNamedAndRegexpParts) {
  // The :sub group in the hostname stops at dots and so takes one label: shop matches, while a.b
  // fails below.
  auto p = UrlPattern::create("https://:sub.example.com/books/:id(\\d+)/*");
  ASSERT_TRUE(p.has_value()) << p.error().message;
  auto r = p->exec("https://shop.example.com/books/42/cover/large?x#y");
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->hostname.groups.size(), 1u);
  EXPECT_EQ(r->hostname.groups[0].first, "sub");
  EXPECT_EQ(r->hostname.groups[0].second, "shop");
  ASSERT_EQ(r->pathname.groups.size(), 2u);
  EXPECT_EQ(r->pathname.groups[0].second, "42");
  // The trailing wildcard captures across slashes, so it holds cover/large.
  EXPECT_EQ(r->pathname.groups[1].second, "cover/large");
  EXPECT_FALSE(p->test("https://shop.example.com/books/x42/cover"));
  EXPECT_FALSE(p->test("https://a.b.example.com/books/42/"));
}

TEST(UrlPatternMatch, OptionalGroupLeftOutHasNoValue) {
  auto p = UrlPattern::create("https://example.com/products/:id?");
  ASSERT_TRUE(p.has_value());
  auto r = p->exec("https://example.com/products");
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->pathname.groups.size(), 1u);
  // An optional group that did not match still appears among the groups, with no value.
  EXPECT_FALSE(r->pathname.groups[0].second.has_value());
  // The / belongs to the optional group as its prefix, so /products/ leaves an empty id and fails.
  EXPECT_FALSE(p->test("https://example.com/products/"));
}

TEST(UrlPatternMatch, IgnoreCase) {
  // The true passed in UrlPatternOptions makes the fixed text Docs compare without regard to case,
  // as the checks against the sensitive pattern show.
  auto p = UrlPattern::create("https://example.com/Docs/*", std::nullopt, UrlPatternOptions{true});
  ASSERT_TRUE(p.has_value());
  EXPECT_TRUE(p->test("https://example.com/docs/x"));
  EXPECT_TRUE(p->test("https://example.com/DOCS/x"));
  EXPECT_FALSE(p->test("https://example.com/doc/x"));
  auto sensitive = UrlPattern::create("https://example.com/Docs/*");
  EXPECT_FALSE(sensitive->test("https://example.com/docs/x"));
}

TEST(UrlPatternMatch, UnparsableInputMatchesNothing) {
  auto p = UrlPattern::create("https://example.com/*");
  ASSERT_TRUE(p.has_value());
  // Input that does not parse, or relative input without a usable base, gives false rather than an
  // error; with a valid base the relative input resolves and matches.
  EXPECT_FALSE(p->test("https://exa mple.com/"));
  EXPECT_FALSE(p->test("/relative"));
  EXPECT_FALSE(p->test("/relative", std::string_view("not a url")));
  EXPECT_TRUE(p->test("/relative", std::string_view("https://example.com/")));
  UrlPatternInit bad;
  // A dictionary with an out-of-range port also fails to match instead of failing the call.
  bad.port = "99999";
  EXPECT_FALSE(p->test(bad));
}

// Direct comparison and the regular expression must agree on what "*" takes.
TEST(UrlPatternMatch, WildcardStopsAtLineTerminatorsLikeEcmascript) {
  const auto identity = [](std::string_view v) -> tolmi::Result<std::string> {
    return std::string(v);
  };
  auto direct = detail::Component::compile("/a/*", identity, detail::pathname_options());
  auto regex = detail::Component::compile("/a/*+", identity, detail::pathname_options());
  ASSERT_TRUE(direct.has_value());
  ASSERT_TRUE(regex.has_value());
  EXPECT_TRUE(direct->uses_direct_match());
  EXPECT_FALSE(regex->uses_direct_match());
  for (const char* input : {"/a/x", "/a/", "/a/x\ny", "/a/x\ry", "/a/x\xE2\x80\xA8y", "/b/x"}) {
    // Expected is true for every input except /b/x and any input holding \\n, \\r or a 0xE2 byte.
    const bool expected = std::string_view(input) != "/b/x" &&
                          std::string_view(input).find_first_of("\n\r\xE2") == std::string::npos;
    EXPECT_EQ(direct->test(input), expected) << input;
    EXPECT_EQ(regex->test(input), expected) << input;
  }
  // Direct matching also reports the wildcard's capture, which here is b/c across the slash.
  auto groups = direct->exec("/a/b/c");
  ASSERT_TRUE(groups.has_value());
  ASSERT_EQ(groups->size(), 1u);
  EXPECT_EQ((*groups)[0], "b/c");
}

TEST(UrlPatternMatch, ConcurrentReadersOfOneRegexPattern) {
  // Eight threads share one compiled pattern with regexp groups, each with its own ids, such as
  // 3042 for t 3 and i 42, so a result leaking between threads would show up as a wrong id.
  auto p = UrlPattern::create("https://example.com/users/:id(\\d+)/:tab(a|b)?");
  ASSERT_TRUE(p.has_value());
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        const std::string id = std::to_string(t * 1000 + i);
        auto r = p->exec("https://example.com/users/" + id + "/b");
        if (!r || r->pathname.groups.size() != 2 || r->pathname.groups[0].second != id) ++wrong;
        // An x before the digits must never satisfy \\d+, so every true result is counted as
        // wrong.
        if (p->test("https://example.com/users/x" + id)) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Nested stars backtrack exponentially on a near miss; the match is cut off and fails closed
// (found by the fuzzer as a constructor string that hung).
TEST(UrlPatternMatch, ExponentialBacktrackingFailsClosed) {
  UrlPatternInit init;
  // Built from a dictionary, so the 48 asterisks reach the protocol component directly; both test
  // and exec must return and report no match.
  init.protocol = std::string(48, '*') + "x";
  auto p = UrlPattern::create(init);
  ASSERT_TRUE(p.has_value()) << p.error().message;
  EXPECT_FALSE(p->test("https://example.com/"));
  EXPECT_FALSE(p->exec("https://example.com/").has_value());
}

// ---- context patterns of the command access table ----

TEST(ContextPattern, Defaulting) {
  auto local = compile_context_pattern("http://localhost:3000/*");
  ASSERT_TRUE(local.has_value()) << local.error().message;
  EXPECT_EQ(local->protocol(), "http");
  EXPECT_EQ(local->hostname(), "localhost");
  EXPECT_EQ(local->port(), "3000");
  EXPECT_EQ(local->pathname(), "/*");
  EXPECT_EQ(local->search(), "*");
  EXPECT_EQ(local->hash(), "*");

  // With no path, or only /, the pathname becomes *; with no port, the port is empty, the scheme's
  // default.
  for (const char* text : {"https://tolmi.example", "https://tolmi.example/"}) {
    auto p = compile_context_pattern(text);
    ASSERT_TRUE(p.has_value()) << text;
    EXPECT_EQ(p->port(), "") << text;
    EXPECT_EQ(p->pathname(), "*") << text;
    EXPECT_EQ(p->search(), "*") << text;
    EXPECT_EQ(p->hash(), "*") << text;
  }
  // An empty search and hash written as ?# still default to *, while a search that is given stays
  // exact.
  auto app = compile_context_pattern("https://tolmi.example/app?#");
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(app->pathname(), "/app");
  EXPECT_EQ(app->search(), "*");
  EXPECT_EQ(app->hash(), "*");
  auto query = compile_context_pattern("https://tolmi.example/app?tab=1");
  ASSERT_TRUE(query.has_value());
  EXPECT_EQ(query->search(), "tab=1");
}

// A context pattern, a URL, and whether the two must match.
struct ContextCase {
  const char* pattern;
  const char* url;
  bool expected;
};

class ContextMatch : public ::testing::TestWithParam<ContextCase> {};

// The parsed URL record, the string and exec must all agree, so the record path cannot drift from
// string matching.
TEST_P(ContextMatch, StringRecordAndExecAgree) {
  const ContextCase& c = GetParam();
  auto pattern = compile_context_pattern(c.pattern);
  ASSERT_TRUE(pattern.has_value()) << pattern.error().message;
  auto url = tolmi::url::parse(c.url);
  ASSERT_TRUE(url.has_value()) << c.url;
  EXPECT_EQ(pattern->test(*url), c.expected);
  EXPECT_EQ(pattern->test(c.url), c.expected);
  EXPECT_EQ(pattern->exec(*url).has_value(), c.expected);
}

// Inputs are normalised before matching: the default port 443 counts as none, host case is folded,
// user info is ignored, and a percent-escaped path still falls under *. A different port, scheme
// or host, a subdomain, a longer look-alike host, a URL inside the search, or a host that follows
// @ must all fail.
INSTANTIATE_TEST_SUITE_P(
    UrlPattern, ContextMatch,
    ::testing::Values(
        ContextCase{"http://localhost:3000/*", "http://localhost:3000/", true},
        ContextCase{"http://localhost:3000/*", "http://localhost:3000", true},
        ContextCase{"http://localhost:3000/*", "http://localhost:3000/a/b/c?x=1&y#frag", true},
        ContextCase{"http://localhost:3000/*", "http://LOCALHOST:3000/%7Ea", true},
        ContextCase{"http://localhost:3000/*", "http://user:pw@localhost:3000/", true},
        ContextCase{"http://localhost:3000/*", "http://localhost:3001/", false},
        ContextCase{"http://localhost:3000/*", "http://localhost/", false},
        ContextCase{"http://localhost:3000/*", "http://127.0.0.1:3000/", false},
        ContextCase{"http://localhost:3000/*", "https://localhost:3000/", false},
        ContextCase{"http://localhost:3000/*", "http://app.localhost:3000/", false},
        ContextCase{"http://localhost:3000/*", "ws://localhost:3000/", false},
        ContextCase{"https://tolmi.example/*", "https://tolmi.example/", true},
        ContextCase{"https://tolmi.example/*", "https://tolmi.example:443/a?b#c", true},
        ContextCase{"https://tolmi.example/*", "https://TOLMI.example/x", true},
        ContextCase{"https://tolmi.example/*", "http://tolmi.example/", false},
        ContextCase{"https://tolmi.example/*", "https://www.tolmi.example/", false},
        ContextCase{"https://tolmi.example/*", "https://tolmi.example:8443/", false},
        ContextCase{"https://tolmi.example/*", "https://tolmi.example.evil/", false},
        ContextCase{"https://tolmi.example/*", "https://evil.example/?https://tolmi.example/",
                    false},
        ContextCase{"https://tolmi.example/*", "https://tolmi.example@evil.example/", false},
        ContextCase{"https://tolmi.example", "https://tolmi.example/deep/page?q#h", true},
        ContextCase{"https://tolmi.example/app", "https://tolmi.example/app?q#h", true},
        ContextCase{"https://tolmi.example/app", "https://tolmi.example/app/x", false},
        // A longer fixed path before "*": the record's segments are compared in place.
        ContextCase{"https://tolmi.example/app/*", "https://tolmi.example/app/", true},
        ContextCase{"https://tolmi.example/app/*", "https://tolmi.example/app/a/b", true},
        ContextCase{"https://tolmi.example/app/*", "https://tolmi.example/app", false},
        ContextCase{"https://tolmi.example/app/*", "https://tolmi.example/apple/", false},
        ContextCase{"https://tolmi.example/app/*", "https://tolmi.example/ap/p/", false},
        ContextCase{"https://tolmi.example/app/*", "https://tolmi.example/", false},
        ContextCase{"file:///srv/app/*", "file:///srv/app/index.html", true}));

class ContextError : public ::testing::TestWithParam<const char*> {};

TEST_P(ContextError, IsAValue) {
  auto p = compile_context_pattern(GetParam());
  EXPECT_FALSE(p.has_value()) << GetParam();
}

// Refused: empty text, patterns with no scheme, an unclosed group, a broken bracket, port 70000, a
// space in the host, a repeated group name, and a scheme made of bytes that are not valid text.
INSTANTIATE_TEST_SUITE_P(UrlPattern, ContextError,
                         ::testing::Values("", "/", "/app/*", "?x", "#y", "localhost:3000/*x(",
                                           "http://[", "https://tolmi.example/(",
                                           "https://tolmi.example:70000/", "https://a b/",
                                           "https://tolmi.example/:x/:x", "\xFF\xFE://x"));

}  // namespace
