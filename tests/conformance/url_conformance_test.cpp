// Runs the web-platform-tests URL data (read at run time from TOLMI_TESTDATA_DIR/wpt) through
// the URL parser: every case of urltestdata.json, setters_tests.json, toascii.json and
// IdnaTestV2.json. A case that cannot match its file is listed below with the reason, and
// still runs against what the parser is meant to give instead.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

#include "url/url.hpp"

namespace {

using nlohmann::json;
namespace url = tolmi::url;

// --- Known differences from the data --------------------------------------------------------
//
// The opaque-path trailing-space cases: urltestdata.json (wpt 59cc8262) and setters_tests.json
// (wpt 3d12af38) were taken from two different drafts of the same WHATWG URL standard change and
// contradict each other. urltestdata.json expects "non-special:opaque  ?hi" to drop the spaces
// ("opaque?hi"); setters_tests.json expects "data:space ?query" to keep the last one as "%20"
// ("data:space%20" once the query is removed). No parser can satisfy both. The WHATWG URL
// standard as merged percent-encodes a U+0020 that directly precedes "?" or "#" and keeps the
// others, which is what the parser does; the cases below assert that result instead of the
// file's.
const std::map<std::string, std::pair<std::string, std::string>> url_exceptions = {
    {"non-special:opaque  ?hi",
     {"non-special:opaque %20?hi", "opaque-path trailing space: file predates the final rule"}},
    {"non-special:opaque  #hi",
     {"non-special:opaque %20#hi", "opaque-path trailing space: file predates the final rule"}},
};

// Stands in for a setters_tests.json case whose expected components cannot be met: the test
// compares only u.href() with `href` and skips the file's component list, and SettersTests reports
// an entry that no case reached as stale.
struct SetterException {
  std::string href;    // what the parser gives after the setter runs
  std::string reason;
};

// Keyed by attribute, starting href and new value.
const std::map<std::tuple<std::string, std::string, std::string>, SetterException>
    setter_exceptions = {
        {{"hash", "data:space" + std::string(130, ' ') + "#fragment", ""},
         {"data:space" + std::string(129, ' ') + "%20",
          "opaque-path trailing space: hash cases predate the final rule"}},
        {{"hash", "sc:space    #fragment", ""},
         {"sc:space   %20", "opaque-path trailing space: hash cases predate the final rule"}},
        {{"hash", "data:space  ?query#fragment", ""},
         {"data:space %20?query", "opaque-path trailing space: hash cases predate the final rule"}},
        {{"hash", "sc:space  ?query#fragment", ""},
         {"sc:space %20?query", "opaque-path trailing space: hash cases predate the final rule"}},
};

// toascii.json expects the all-digit label before an Arabic one to pass; ICU 72 reports a Bidi
// error for it (RFC 5893 condition 1 applied to every label of a Bidi domain name). Either result
// is accepted; any other is a failure.
const std::map<std::string, std::string> toascii_exceptions = {
    {"1.\u064A", "ICU 72 applies the Bidi rule to the all-digit label \"1\" and refuses it"},
};

// IdnaTestV2.json follows UTS #46 data newer than ICU 72 carries (Unicode 15.0). For the inputs
// below the data changed since; the case passes with either the file's output or ICU 72's
// result, so it starts matching the file by itself once ICU is upgraded.
struct IdnaException {
  std::optional<std::string> icu72;  // nullopt: ICU 72 refuses the domain
  // Shown in the SCOPED_TRACE of the matching case; it points at one of the shared constants
  // below, so several inputs carry the same text.
  const char* reason;
};

// Each reason text is used by many idna_exceptions entries, so it is written once here and the map
// stores only the pointer.
constexpr const char* sharp_s = "U+1E9E maps to U+00DF since Unicode 15.1; ICU 72 gives \"ss\"";
constexpr const char* georgian =
    "Georgian capitals U+10A0..U+10C5 map to lowercase since Unicode 16.0; ICU 72 disallows them";
constexpr const char* filler =
    "Hangul fillers and U+17B4 are ignored since Unicode 16.0; ICU 72 disallows them";
constexpr const char* cjk =
    "CJK compatibility ideographs U+2F868 and others are mapped since Unicode 16.0; ICU 72 "
    "disallows them";
constexpr const char* claudian = "U+2183 maps to U+2184 since Unicode 16.0; ICU 72 disallows it";
constexpr const char* turned_f = "U+2132 maps to U+214E since Unicode 16.0; ICU 72 disallows it";
constexpr const char* palochka = "U+04C0 maps to U+04CF since Unicode 16.0; ICU 72 disallows it";
constexpr const char* beam = "U+1D175 is ignored since Unicode 16.0; ICU 72 disallows it";

// Looked up with find on the exact UTF-8 input of an IdnaTestV2.json entry, so a key must match
// the file byte for byte. Any key that matches no entry is reported as stale when IdnaTestV2 ends.
const std::map<std::string, IdnaException> idna_exceptions = {
    {"FA\u1E9E.de", {"fass.de", sharp_s}},
    {"FA\u1E9E.DE", {"fass.de", sharp_s}},
    {"=\u0338\u1899>\u0338.\u1109\u1169\u11BE-\u1874\u10A0", {std::nullopt, georgian}},
    {"\u2260\u1899\u226F.\uC1A3-\u1874\u10A0", {std::nullopt, georgian}},
    {"\U0001E925\U000E016E\uFF0E\u1844\u10AE", {std::nullopt, georgian}},
    {"\U0001E925\U000E016E.\u1844\u10AE", {std::nullopt, georgian}},
    {"\U0001E903\U000E016E.\u1844\u10AE", {std::nullopt, georgian}},
    {"\U0001E903.\u1844\u10AE", {std::nullopt, georgian}},
    {"\U0001E903\U000E016E\uFF0E\u1844\u10AE", {std::nullopt, georgian}},
    {"\U0001E925.\u1844\u10AE", {std::nullopt, georgian}},
    {"\u00DF\uFF61\U000102F3\u10AC\u0FB8", {std::nullopt, georgian}},
    {"\u00DF\u3002\U000102F3\u10AC\u0FB8", {std::nullopt, georgian}},
    {"SS\u3002\U000102F3\u10AC\u0FB8", {std::nullopt, georgian}},
    {"Ss\u3002\U000102F3\u10AC\u0FB8", {std::nullopt, georgian}},
    {"SS.\U000102F3\u10AC\u0FB8", {std::nullopt, georgian}},
    {"Ss.\U000102F3\u10AC\u0FB8", {std::nullopt, georgian}},
    {"SS\uFF61\U000102F3\u10AC\u0FB8", {std::nullopt, georgian}},
    {"Ss\uFF61\U000102F3\u10AC\u0FB8", {std::nullopt, georgian}},
    {"\u10BA\U000102F8\U000E0104\u3002\U0001D7DD\uD7F6\u103A", {std::nullopt, georgian}},
    {"\u10BA\U000102F8\U000E0104\u30025\uD7F6\u103A", {std::nullopt, georgian}},
    {"\u10BA\U000102F8.5\uD7F6\u103A", {std::nullopt, georgian}},
    {"\u3002\u3002\u10A3\u226F", {std::nullopt, georgian}},
    {"\u3002\u3002\u10A3>\u0338", {std::nullopt, georgian}},
    {"SS\uAAF6\u18A5.\u22B6\u10C1\u10B6", {std::nullopt, georgian}},
    {"Ss\uAAF6\u18A5.\u22B6\u10C1\u2D16", {std::nullopt, georgian}},
    {"\u10BA.\u03A3", {std::nullopt, georgian}},
    {"\u10BA.\u03C2", {std::nullopt, georgian}},
    {"\u10BA.\u03C3", {std::nullopt, georgian}},
    {"\u10A1\u755D.<\u0338", {std::nullopt, georgian}},
    {"\u10A1\u755D.\u226E", {std::nullopt, georgian}},
    {"\u03C2\u10C5\u3002\u075A", {std::nullopt, georgian}},
    {"\u03A3\u10C5\u3002\u075A", {std::nullopt, georgian}},
    {"\u03A3\u10C5.\u075A", {std::nullopt, georgian}},
    {"\U00010A57.\u10A9\u10B5", {std::nullopt, georgian}},
    {"\U00010A57.\u10A9\u2D15", {std::nullopt, georgian}},
    {"\u10B5\u3002\u06F0\u226E\u00DF\u0745", {std::nullopt, georgian}},
    {"\u10B5\u3002\u06F0<\u0338\u00DF\u0745", {std::nullopt, georgian}},
    {"\u10B5\u3002\u06F0\u226ESS\u0745", {std::nullopt, georgian}},
    {"\u10B5\u3002\u06F0<\u0338SS\u0745", {std::nullopt, georgian}},
    {"\u10B5\u3002\u06F0\u226ESs\u0745", {std::nullopt, georgian}},
    {"\u10B5\u3002\u06F0<\u0338Ss\u0745", {std::nullopt, georgian}},
    {"\u10B5.\u06F0<\u0338SS\u0745", {std::nullopt, georgian}},
    {"\u10B5.\u06F0\u226ESS\u0745", {std::nullopt, georgian}},
    {"\u10B5.\u06F0\u226ESs\u0745", {std::nullopt, georgian}},
    {"\u10B5.\u06F0<\u0338Ss\u0745", {std::nullopt, georgian}},
    {"\u10B6\u0366.", {std::nullopt, georgian}},
    {"\u08BB.\u10A3\U0001E012", {std::nullopt, georgian}},
    {"\u650C\uABED.\u1896-\u10B8", {std::nullopt, georgian}},
    {"\U0001F0B4\u10AB.\u226E", {std::nullopt, georgian}},
    {"\U0001F0B4\u10AB.<\u0338", {std::nullopt, georgian}},
    {"\u10C1\u10B16\u0318\u3002\u00DF\u1B03", {std::nullopt, georgian}},
    {"\u10C1\u10B16\u0318\u3002SS\u1B03", {std::nullopt, georgian}},
    {"\u10C1\u2D116\u0318\u3002Ss\u1B03", {std::nullopt, georgian}},
    {"\u10C1\u10B16\u0318.SS\u1B03", {std::nullopt, georgian}},
    {"\u10C1\u2D116\u0318.Ss\u1B03", {std::nullopt, georgian}},
    {"\u06B9\uFF0E\u1873\u115F", {std::nullopt, filler}},
    {"\u06B9.\u1873\u115F", {std::nullopt, filler}},
    {"\U0001F57C\uFF0E\uFFA0", {std::nullopt, filler}},
    {"\U0001F57C.\u1160", {std::nullopt, filler}},
    {"\u17B4.\uCB87-", {std::nullopt, filler}},
    {"\u17B4.\u110D\u1170\u11AE-", {std::nullopt, filler}},
    {"\uF951\U0002F868\U0002F874\U0002F91F\U0002F95F\U0002F9BF", {std::nullopt, cjk}},
    {"\uA846\u3002\u2183\u0FB5\uB1AE-", {std::nullopt, claudian}},
    {"\uA846\u3002\u2183\u0FB5\u1102\u116A\u11C1-", {std::nullopt, claudian}},
    {"\u2132\u17D2.=\u0338", {std::nullopt, turned_f}},
    {"\u2132\u17D2.\u2260", {std::nullopt, turned_f}},
    {"\uA9D0\u04C0\u1BAA\u08F6\uFF0E\uB235", {std::nullopt, palochka}},
    {"\uA9D0\u04C0\u1BAA\u08F6\uFF0E\u1102\u116F\u11BC", {std::nullopt, palochka}},
    {"\uA9D0\u04C0\u1BAA\u08F6.\uB235", {std::nullopt, palochka}},
    {"\uA9D0\u04C0\u1BAA\u08F6.\u1102\u116F\u11BC", {std::nullopt, palochka}},
    {"\U0001D175\u30029\U0001E008\u4B3A1.", {std::nullopt, beam}},
};

// IdnaTestV2.json restates UTS #46 ToASCII alone, while domain to ASCII (beStrict false) also
// refuses an empty result; the wpt runner skips this input for that reason. It must fail here.
constexpr std::string_view idna_empty_input;

// --- Loading ------------------------------------------------------------------------------

// JSON "\uD900" with no low surrogate after it is not text nlohmann accepts; a JavaScript
// string becomes a USVString with U+FFFD in its place before any URL code sees it, so do that.
std::string replace_lone_surrogates(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // Reads the four hex digits that start at `at`, in either case. It gives nullopt when fewer than
  // four characters remain or any of them is not a hex digit.
  auto hex4 = [&text](std::size_t at) -> std::optional<unsigned> {
    if (at + 4 > text.size()) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
      const char ch = text[i];
      unsigned digit = 0;
      if (ch >= '0' && ch <= '9') digit = static_cast<unsigned>(ch - '0');
      else if (ch >= 'a' && ch <= 'f') digit = static_cast<unsigned>(ch - 'a' + 10);
      else if (ch >= 'A' && ch <= 'F') digit = static_cast<unsigned>(ch - 'A' + 10);
      else return std::nullopt;
      // Worked example: "D900" gives 13, then 13*16+9 = 217, then 3472, then 55552, which is
      // 0xD900.
      value = value * 16 + digit;
    }
    return value;
  };
  // Outside a string, only a double quote matters. Keys and values are both JSON strings, so
  // escapes in either are repaired.
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (!in_string) {
      in_string = ch == '"';
      out.push_back(ch);
      continue;
    }
    // Reaching this line means the quote is unescaped and closes the string. An escaped quote is
    // consumed together with its backslash by the two-character copy below.
    if (ch == '"') {
      in_string = false;
      out.push_back(ch);
      continue;
    }
    // A backslash as the very last character is copied unchanged, and the JSON parser rejects the
    // text afterwards.
    if (ch != '\\' || i + 1 >= text.size()) {
      out.push_back(ch);
      continue;
    }
    if (text[i + 1] != 'u') {
      out.append(text, i, 2);
      ++i;
      continue;
    }
    // The escape is copied as is when it lacks four hex digits or lies outside the surrogate range
    // 0xD800 to 0xDFFF. Its digits then pass through as ordinary characters on the following
    // iterations.
    const auto unit = hex4(i + 2);
    if (!unit || *unit < 0xD800 || *unit > 0xDFFF) {
      out.append(text, i, 2);
      ++i;
      continue;
    }
    if (*unit <= 0xDBFF && i + 11 < text.size() && text[i + 6] == '\\' &&
        text[i + 7] == 'u') {
      const auto low = hex4(i + 8);
      if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
        // The whole pair is copied. Adding 11 here and 1 from the loop moves past all twelve
        // characters, so the low half is never seen on its own.
        out.append(text, i, 12);
        i += 11;
        continue;
      }
    }
    // This is reached by a low surrogate with no high one before it, or by a high surrogate with
    // no low one after it. Adding 5 here and 1 from the loop skips the six original characters.
    out += "\\uFFFD";
    i += 5;
  }
  return out;
}

// TOLMI_TESTDATA_DIR must be defined as a string literal at compile time, and the data files are
// read from its wpt subfolder.
std::string data_path(const std::string& name) {
  return std::string(TOLMI_TESTDATA_DIR) + "/wpt/" + name;
}

// A checkout without the public data still tests everything else.
#define SKIP_WITHOUT_DATA(name)                                                          \
  if (!std::ifstream(data_path(name))) {                                                 \
    GTEST_SKIP() << "no conformance data at " << data_path(name)                        \
                 << ": configure with -DTOLMI_TESTDATA_DIR=FOLDER (the folder holding wpt/)"; \
  }

// Reads the whole file in binary, repairs lone surrogates, then parses without exceptions. Any
// failure is recorded as non-fatal and a null json is returned, which the callers' ASSERT_TRUE on
// is_array or is_object then stops.
json load(const std::string& name) {
  const std::string path = data_path(name);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path << " (set TOLMI_TESTDATA_DIR)";
    return json();
  }
  std::stringstream text;
  text << in.rdbuf();
  // A nullptr callback and false for allow_exceptions make bad JSON come back as a discarded value
  // instead of throwing.
  json parsed = json::parse(replace_lone_surrogates(text.str()), nullptr, false);
  if (parsed.is_discarded()) {
    ADD_FAILURE() << path << " is not valid JSON";
    return json();
  }
  return parsed;
}

// A readable, escaped rendering of an input for failure messages.
std::string shown(const std::string& text) {
  return json(text).dump(-1, ' ', true, json::error_handler_t::replace);
}

// Maps the wpt attribute names onto the Url accessors. "host" means host with port, and username
// and password are read as plain members. An unknown name records a failure and returns an empty
// text, so the comparison that follows fails too.
std::string getter(const url::Url& u, std::string_view name) {
  if (name == "href") return u.href();
  if (name == "origin") return u.origin();
  if (name == "protocol") return u.protocol();
  if (name == "username") return u.username;
  if (name == "password") return u.password;
  if (name == "host") return u.host_and_port();
  if (name == "hostname") return u.hostname();
  if (name == "port") return u.port_text();
  if (name == "pathname") return u.pathname();
  if (name == "search") return u.search();
  if (name == "hash") return u.hash();
  ADD_FAILURE() << "no getter named " << name;
  return {};
}

// The result of set_href is discarded because each case is judged only by the components of `u`
// afterwards.
void apply_setter(url::Url& u, std::string_view name, const std::string& value) {
  if (name == "href") {
    (void)url::set_href(u, value);
  } else if (name == "protocol") {
    url::set_protocol(u, value);
  } else if (name == "username") {
    url::set_username(u, value);
  } else if (name == "password") {
    url::set_password(u, value);
  } else if (name == "host") {
    url::set_host(u, value);
  } else if (name == "hostname") {
    url::set_hostname(u, value);
  } else if (name == "port") {
    url::set_port(u, value);
  } else if (name == "pathname") {
    url::set_pathname(u, value);
  } else if (name == "search") {
    url::set_search(u, value);
  } else if (name == "hash") {
    url::set_hash(u, value);
  } else {
    ADD_FAILURE() << "no setter named " << name;
  }
}

// These are the ten keys every successful urltestdata.json entry is read for, and entry.at throws
// if one is missing. "origin" is left out because not every entry has it, so it is checked
// separately.
constexpr const char* components[] = {"href",     "protocol", "username", "password",
                                      "host",     "hostname", "port",     "pathname",
                                      "search",   "hash"};

// --- urltestdata.json ---------------------------------------------------------------------

TEST(UrlConformance, UrlTestData) {
  // The existence check comes before load, so a missing data file skips the test instead of
  // failing it.
  SKIP_WITHOUT_DATA("urltestdata.json");
  const json data = load("urltestdata.json");
  ASSERT_TRUE(data.is_array());
  std::set<std::string> used_exceptions;
  std::size_t index = 0;
  // Stays false when the file parses but holds only comment strings. The final expectation then
  // fails instead of the test passing with nothing checked.
  bool any_case = false;
  for (const auto& entry : data) {
    // Counts comment strings too, so the traced number is the 1-based position in the array.
    ++index;
    if (!entry.is_object()) {
      continue;  // a comment
    }
    any_case = true;
    const std::string input = entry.at("input").get<std::string>();
    // A base that is absent or not a string, such as null, means the input is parsed without a
    // base.
    const bool has_base = entry.contains("base") && entry.at("base").is_string();
    const std::string base_text = has_base ? entry.at("base").get<std::string>() : std::string();
    SCOPED_TRACE("urltestdata.json entry " + std::to_string(index) + ": input " + shown(input) +
                 (has_base ? " base " + shown(base_text) : std::string(" no base")));

    std::optional<url::Url> base;
    if (has_base) {
      auto parsed_base = url::parse(base_text);
      if (!parsed_base) {
        ADD_FAILURE() << "base failed to parse: " << parsed_base.error().message;
        continue;
      }
      base = std::move(parsed_base.value());
    }
    // The same parse result serves both as the case under test and as the reference for the
    // string-base comparison below.
    const auto result = url::parse(input, base ? &*base : nullptr);
    // The string-base overload must agree with the record-base one.
    if (has_base) {
      const auto via_text = url::parse(input, std::string_view(base_text));
      EXPECT_EQ(via_text.has_value(), result.has_value());
      if (via_text && result) {
        EXPECT_EQ(via_text->href(), result->href());
      }
    }

    // An entry without "failure" is expected to parse. The failure message calls href() only when
    // a result exists.
    if (entry.value("failure", false)) {
      EXPECT_FALSE(result) << "parsed as " << shown(result ? result->href() : "");
      continue;
    }
    if (!result) {
      ADD_FAILURE() << "failed: " << result.error().message;
      continue;
    }

    // An exception is consulted only after a successful parse, and only the href is compared for
    // it. Its component values in the file are not checked.
    if (const auto exception = url_exceptions.find(input); exception != url_exceptions.end()) {
      used_exceptions.insert(input);
      SCOPED_TRACE("documented exception: " + exception->second.second);
      EXPECT_EQ(result->href(), exception->second.first);
      continue;
    }
    for (const char* name : components) {
      EXPECT_EQ(getter(*result, name), entry.at(name).get<std::string>()) << "component " << name;
    }
    if (entry.contains("origin")) {
      EXPECT_EQ(result->origin(), entry.at("origin").get<std::string>()) << "component origin";
    }
    // Serialising is idempotent: the href parses back to the same record.
    const auto again = url::parse(result->href());
    if (!again) {
      ADD_FAILURE() << "href does not parse back: " << again.error().message;
      continue;
    }
    EXPECT_EQ(again->href(), result->href());
    EXPECT_TRUE(*again == *result) << "re-parsed record differs";
  }
  EXPECT_TRUE(any_case) << "urltestdata.json held no cases";
  // A set holds each input once, so count()==1 means that exception met its case at least once.
  for (const auto& [input, exception] : url_exceptions) {
    EXPECT_TRUE(used_exceptions.count(input) == 1)
        << "stale exception, no such case: " << shown(input);
  }
}

// --- setters_tests.json -------------------------------------------------------------------

TEST(UrlConformance, SettersTests) {
  SKIP_WITHOUT_DATA("setters_tests.json");
  const json data = load("setters_tests.json");
  // The top level maps each attribute to its array of cases. The "comment" key holds text, not
  // cases, and is skipped.
  ASSERT_TRUE(data.is_object());
  std::set<std::tuple<std::string, std::string, std::string>> used_exceptions;
  bool any_case = false;
  for (const auto& [attribute, cases] : data.items()) {
    if (attribute == "comment") {
      continue;
    }
    // Restarts for each attribute, so a traced "#3" is the third case of that attribute.
    std::size_t index = 0;
    for (const auto& entry : cases) {
      ++index;
      any_case = true;
      const std::string href = entry.at("href").get<std::string>();
      const std::string value = entry.at("new_value").get<std::string>();
      SCOPED_TRACE("setters_tests.json " + attribute + " #" + std::to_string(index) + ": href " +
                   shown(href) + " new value " + shown(value));
      // The starting href is parsed without a base, and a failure skips the case, because no
      // setter can then be tried.
      auto parsed = url::parse(href);
      if (!parsed) {
        ADD_FAILURE() << "starting href failed: " << parsed.error().message;
        continue;
      }
      url::Url u = std::move(parsed.value());
      apply_setter(u, attribute, value);

      // The key is the triple of attribute, starting href and new value, in the order the
      // setter_exceptions map uses.
      if (const auto exception = setter_exceptions.find({attribute, href, value});
          exception != setter_exceptions.end()) {
        used_exceptions.insert(exception->first);
        SCOPED_TRACE("documented exception: " + exception->second.reason);
        EXPECT_EQ(u.href(), exception->second.href);
        continue;
      }
      // "expected" lists only some components, and those it leaves out are not compared.
      for (const auto& [name, expected] : entry.at("expected").items()) {
        EXPECT_EQ(getter(u, name), expected.get<std::string>()) << "component " << name;
      }
    }
  }
  EXPECT_TRUE(any_case) << "setters_tests.json held no cases";
  for (const auto& [key, exception] : setter_exceptions) {
    EXPECT_TRUE(used_exceptions.count(key) == 1)
        << "stale exception, no such case: " << std::get<0>(key) << " " << shown(std::get<1>(key));
  }
}

// --- toascii.json -------------------------------------------------------------------------

TEST(UrlConformance, ToAscii) {
  SKIP_WITHOUT_DATA("toascii.json");
  const json data = load("toascii.json");
  ASSERT_TRUE(data.is_array());
  std::set<std::string> used_exceptions;
  std::size_t index = 0;
  bool any_case = false;
  for (const auto& entry : data) {
    ++index;
    if (!entry.is_object()) {
      continue;
    }
    any_case = true;
    const std::string input = entry.at("input").get<std::string>();
    // A null output means the host must be refused.
    const bool fails = entry.at("output").is_null();
    const std::string output = fails ? std::string() : entry.at("output").get<std::string>();
    SCOPED_TRACE("toascii.json entry " + std::to_string(index) + ": input " + shown(input));

    const auto parsed = url::parse("https://" + input + "/x");
    if (const auto exception = toascii_exceptions.find(input);
        exception != toascii_exceptions.end()) {
      used_exceptions.insert(input);
      SCOPED_TRACE("documented exception: " + exception->second);
      // Either a refusal or the file's output passes. The message, and with it parsed->href(), is
      // evaluated only on failure, which needs parsed to hold a value.
      EXPECT_TRUE(!parsed || parsed->href() == "https://" + output + "/x")
          << "parsed as " << shown(parsed->href());
      // A setter that refuses the input leaves the hostname as "x". So either "x" or the file's
      // output is accepted through both setters.
      for (const bool use_hostname : {false, true}) {
        auto u = url::parse("https://x/x");
        ASSERT_TRUE(u);
        use_hostname ? url::set_hostname(*u, input) : url::set_host(*u, input);
        EXPECT_TRUE(u->hostname() == "x" || u->hostname() == output) << u->hostname();
      }
      continue;
    }
    if (fails) {
      EXPECT_FALSE(parsed) << "parsed as " << shown(parsed ? parsed->href() : "");
    } else if (!parsed) {
      ADD_FAILURE() << "failed: " << parsed.error().message;
    } else {
      // The URL has no port, so host with port must equal the hostname exactly.
      EXPECT_EQ(parsed->host_and_port(), output);
      EXPECT_EQ(parsed->hostname(), output);
      EXPECT_EQ(parsed->pathname(), "/x");
      EXPECT_EQ(parsed->href(), "https://" + output + "/x");
    }

    // Both setters must give the same verdict as parsing. When the host is refused, they keep the
    // starting host "x".
    for (const bool use_hostname : {false, true}) {
      SCOPED_TRACE(use_hostname ? "through the hostname setter" : "through the host setter");
      auto start = url::parse("https://x/x");
      if (!start) {
        ADD_FAILURE() << "https://x/x failed: " << start.error().message;
        continue;
      }
      url::Url u = std::move(start.value());
      if (use_hostname) {
        url::set_hostname(u, input);
      } else {
        url::set_host(u, input);
      }
      // The host setter is judged by host_and_port and the hostname setter by hostname, matching
      // the attribute each one writes.
      const std::string now = use_hostname ? u.hostname() : u.host_and_port();
      EXPECT_EQ(now, fails ? std::string("x") : output);
    }
  }
  EXPECT_TRUE(any_case) << "toascii.json held no cases";
  for (const auto& [input, exception] : toascii_exceptions) {
    EXPECT_TRUE(used_exceptions.count(input) == 1)
        << "stale exception, no such case: " << shown(input);
  }
}

// --- IdnaTestV2.json ----------------------------------------------------------------------

TEST(UrlConformance, IdnaTestV2) {
  SKIP_WITHOUT_DATA("IdnaTestV2.json");
  const json data = load("IdnaTestV2.json");
  ASSERT_TRUE(data.is_array());
  std::set<std::string> used_idna_exceptions;
  std::size_t index = 0;
  bool any_case = false;
  for (const auto& entry : data) {
    ++index;
    if (!entry.is_object()) {
      continue;
    }
    any_case = true;
    const std::string input = entry.at("input").get<std::string>();
    // A null output means domain_to_ascii must fail.
    const bool fails = entry.at("output").is_null();
    SCOPED_TRACE("IdnaTestV2.json entry " + std::to_string(index) + ": input " + shown(input) +
                 (entry.contains("comment") ? " (" + entry.at("comment").dump() + ")" : ""));
    // Calls domain to ASCII directly, without a URL, so no other parsing step can refuse the input
    // first.
    const auto result = url::domain_to_ascii(input);

    // A default std::string_view is empty, so this matches only the empty input. It is checked
    // before the exception table and must fail whatever the file says.
    if (input == idna_empty_input) {
      SCOPED_TRACE("documented exception: domain to ASCII refuses an empty result");
      EXPECT_FALSE(result);
      continue;
    }
    if (const auto exception = idna_exceptions.find(input); exception != idna_exceptions.end()) {
      used_idna_exceptions.insert(input);
      SCOPED_TRACE(std::string("documented exception: ") + exception->second.reason);
      // Failure and output are turned into optionals so that a single comparison covers both the
      // file's verdict and the icu72 verdict.
      const std::optional<std::string> got =
          result ? std::optional<std::string>(*result) : std::nullopt;
      const std::optional<std::string> expected =
          fails ? std::nullopt : std::optional<std::string>(entry.at("output").get<std::string>());
      // The case passes when the result equals the file's output or the icu72 entry. Two nullopt
      // values compare equal, so an expected refusal is matched as well.
      EXPECT_TRUE(got == expected || got == exception->second.icu72)
          << "got " << (got ? shown(*got) : "failure");
      continue;
    }
    if (fails) {
      // The message reads *result only on failure, and failure here requires result to hold a
      // value.
      EXPECT_FALSE(result) << "converted to " << shown(result ? *result : "");
    } else {
      if (!result) {
        ADD_FAILURE() << "failed: " << result.error().message;
        continue;
      }
      EXPECT_EQ(*result, entry.at("output").get<std::string>());
    }
  }
  EXPECT_TRUE(any_case) << "IdnaTestV2.json held no cases";
  // Every idna_exceptions key must have met an entry. An entry that no longer matches anything is
  // reported as stale.
  for (const auto& [input, exception] : idna_exceptions) {
    EXPECT_TRUE(used_idna_exceptions.count(input) == 1)
        << "stale exception, no such case: " << shown(input);
  }
}

}  // namespace
