// Runs every case of the public URL Pattern conformance data (urlpatterntestdata.json) as the
// data's own harness reads it: the constructor arguments, the expected component pattern
// strings (explicit or derived), and the expected match of each input.
//
// Two things the JavaScript harness gets from the language are done here by hand:
// - Overload resolution of the constructor and of test()/exec(): the second argument is a base
//   URL when it is a string and the options when it is an object; a third argument must be the
//   options object, anything else is refused as a binding would refuse it.
// - USVString conversion: the data holds lone UTF-16 surrogates (written as \uD83D escapes),
//   which become U+FFFD before the strings reach the pattern.
//
// The result's echo of its inputs (expected_match.inputs) is not part of this API and is not
// compared.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "url/url.hpp"
#include "url/url_pattern.hpp"

namespace {

using nlohmann::json;
using tolmi::Result;
using tolmi::url::UrlPattern;
using tolmi::url::UrlPatternComponentResult;
using tolmi::url::UrlPatternInit;
using tolmi::url::UrlPatternOptions;
using tolmi::url::UrlPatternResult;

// Path of the conformance data, built from the TOLMI_TESTDATA_DIR macro given at build time;
// data() and the IsPresent test both open it.
const char* const kDataFile = TOLMI_TESTDATA_DIR "/wpt/urlpatterntestdata.json";

// Gives the value of one hex digit in either case, and -1 for any other character, which escape_at
// takes to mean "not an escape".
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape starting at i, or -1.
long escape_at(const std::string& text, std::size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  long value = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const int h = hex_value(text[k]);
    if (h < 0) return -1;
    value = value * 16 + h;
  }
  return value;
}

// Replaces escapes of unpaired surrogates with \uFFFD, as USVString conversion would.
std::string replace_lone_surrogates(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // A backslash that is the last character is copied as it is.
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i++]);
      continue;
    }
    const long unit = escape_at(text, i);
    if (unit < 0) {  // some other escape: copy both characters
      out.append(text, i, 2);
      i += 2;
      continue;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // escape_at gives -1 when no escape follows, and -1 fails the range test below.
      const long next = escape_at(text, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.append(text, i, 12);
        i += 12;
        continue;
      }
      out += "\\uFFFD";
      i += 6;
      continue;
    }
    // A low surrogate reaching this point had no high surrogate just before it, because a pair is
    // taken whole above.
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += "\\uFFFD";
      i += 6;
      continue;
    }
    out.append(text, i, 6);
    i += 6;
  }
  return out;
}

// Parsed once, on first use, and shared by index among case_indices, run_case and IsPresent.
const json& data() {
  static const json loaded = [] {
    std::ifstream in(kDataFile);
    // A missing file gives an empty array, so both suites get no cases and IsPresent skips; a
    // malformed file makes json::parse throw.
    if (!in) return json::array();
    std::stringstream buffer;
    buffer << in.rdbuf();
    return json::parse(replace_lone_surrogates(buffer.str()));
  }();
  return loaded;
}

// The first pattern argument decides the suite: a string goes to ConstructorString, while a
// dictionary or an empty argument list goes to Dictionary.
bool is_constructor_string_case(const json& entry) {
  const json& pattern = entry.at("pattern");
  return !pattern.empty() && pattern[0].is_string();
}

// Gives the indices of data() entries of one kind, in data order; the calls with true and false
// split the cases between them.
std::vector<std::size_t> case_indices(bool constructor_strings) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < data().size(); ++i) {
    if (is_constructor_string_case(data()[i]) == constructor_strings) out.push_back(i);
  }
  return out;
}

// Copies only string values. A missing key or a non-string value leaves the field unset, so
// {"port": 80} acts as if port were absent.
UrlPatternInit to_init(const json& object) {
  UrlPatternInit init;
  const auto take = [&](const char* key, std::optional<std::string>& field) {
    if (object.contains(key) && object[key].is_string()) field = object[key].get<std::string>();
  };
  take("protocol", init.protocol);
  take("username", init.username);
  take("password", init.password);
  take("hostname", init.hostname);
  take("port", init.port);
  take("pathname", init.pathname);
  take("search", init.search);
  take("hash", init.hash);
  take("baseURL", init.base_url);
  return init;
}

// Reads only a boolean ignoreCase; any other value leaves the default options.
UrlPatternOptions to_options(const json& object) {
  UrlPatternOptions options;
  if (object.contains("ignoreCase") && object["ignoreCase"].is_boolean()) {
    options.ignore_case = object["ignoreCase"].get<bool>();
  }
  return options;
}

Result<UrlPattern> construct(const json& args) {
  // With no arguments, the pattern is built from an empty dictionary with default options.
  if (args.empty()) return UrlPattern::create(UrlPatternInit{}, UrlPatternOptions{});
  const json& input = args[0];
  std::optional<std::string> base;
  UrlPatternOptions options;
  if (args.size() >= 3) {
    // (input, baseURL, options): a string where the options dictionary belongs is refused.
    if (!args[2].is_object()) return tolmi::make_error("options must be a dictionary");
    // A non-string base in the three-argument form becomes the text a JavaScript object converts
    // to, as the binding's string conversion would give.
    base = args[1].is_string() ? args[1].get<std::string>() : std::string("[object Object]");
    options = to_options(args[2]);
  } else if (args.size() == 2) {
    if (args[1].is_string()) {
      base = args[1].get<std::string>();
    } else {
      options = to_options(args[1]);
    }
  }
  if (input.is_string()) {
    const std::string text = input.get<std::string>();
    if (base) return UrlPattern::create(text, std::string_view(*base), options);
    return UrlPattern::create(text, std::nullopt, options);
  }
  // A non-string input is read as a dictionary, and to_init also takes its baseURL key.
  const UrlPatternInit init = to_init(input);
  if (base) return UrlPattern::create(init, std::string_view(*base), options);
  return UrlPattern::create(init, options);
}

// Holds the outcome of one input run through both exec() and test(): refused marks arguments
// rejected outright, result holds exec()'s match, and test holds test()'s answer.
struct Exec {
  bool refused = false;  // the arguments themselves were refused
  std::optional<UrlPatternResult> result;
  bool test = false;
};

// Resolves the overloads of exec() and test(). No inputs means an empty dictionary. A string input
// takes an optional string base. A dictionary with a separate base string is the form whose
// failure is recorded as refusal.
Exec run(const UrlPattern& pattern, const json& inputs) {
  Exec out;
  if (inputs.empty()) {
    out.result = pattern.exec(UrlPatternInit{});
    out.test = pattern.test(UrlPatternInit{});
    return out;
  }
  const json& input = inputs[0];
  std::optional<std::string> base;
  // A non-string second input is ignored, not read as options.
  if (inputs.size() > 1 && inputs[1].is_string()) base = inputs[1].get<std::string>();
  if (input.is_string()) {
    const std::string text = input.get<std::string>();
    const std::optional<std::string_view> base_view =
        base ? std::optional<std::string_view>(*base) : std::nullopt;
    out.result = pattern.exec(text, base_view);
    out.test = pattern.test(text, base_view);
    return out;
  }
  const UrlPatternInit init = to_init(input);
  if (base) {
    Result<std::optional<UrlPatternResult>> r = pattern.exec(init, std::string_view(*base));
    Result<bool> t = pattern.test(init, std::string_view(*base));
    // On this path only the refusal is recorded; result and test keep their defaults.
    out.refused = !r.has_value() && !t.has_value();
    return out;
  }
  out.result = pattern.exec(init);
  out.test = pattern.test(init);
  return out;
}

// Component names in the order in which pattern strings and match results are both checked.
const std::vector<std::string> kComponents = {"protocol", "username", "password", "hostname",
                                              "port",     "pathname", "search",   "hash"};

// Any name not matched above gives the hash.
std::string pattern_component(const UrlPattern& p, const std::string& name) {
  if (name == "protocol") return p.protocol();
  if (name == "username") return p.username();
  if (name == "password") return p.password();
  if (name == "hostname") return p.hostname();
  if (name == "port") return p.port();
  if (name == "pathname") return p.pathname();
  if (name == "search") return p.search();
  return p.hash();
}

// Uses the same mapping as pattern_component, but returns a reference into r, so r must outlive
// it.
const UrlPatternComponentResult& result_component(const UrlPatternResult& r,
                                                  const std::string& name) {
  if (name == "protocol") return r.protocol;
  if (name == "username") return r.username;
  if (name == "password") return r.password;
  if (name == "hostname") return r.hostname;
  if (name == "port") return r.port;
  if (name == "pathname") return r.pathname;
  if (name == "search") return r.search;
  return r.hash;
}

// The URL getter of a base URL, without the separators the getters add.
std::string base_component(const tolmi::url::Url& url, const std::string& name) {
  // The protocol getter ends with ':', which is dropped: "https:" gives "https".
  if (name == "protocol") {
    std::string s = url.protocol();
    if (!s.empty()) s.pop_back();
    return s;
  }
  if (name == "hostname") return url.hostname();
  if (name == "port") return url.port_text();
  if (name == "pathname") return url.pathname();
  // The leading '?' or '#' is dropped, so "?q=1" gives "q=1"; an empty getter stays empty.
  if (name == "search") return url.search().empty() ? "" : url.search().substr(1);
  if (name == "hash") return url.hash().empty() ? "" : url.hash().substr(1);
  // Username, password and any other name give an empty string.
  return "";
}

// True when entry[key] is a list holding component; a missing key counts as not listed.
bool listed(const json& entry, const char* key, const std::string& component) {
  if (!entry.contains(key)) return false;
  for (const json& v : entry[key]) {
    if (v == component) return true;
  }
  return false;
}

// The expected pattern string when the data leaves it out, derived as its harness does.
std::string derived_pattern_string(const json& entry, const std::string& component) {
  const json& args = entry["pattern"];
  std::optional<tolmi::url::Url> base;
  // A non-empty baseURL in the dictionary wins over a string second argument; a base that fails to
  // parse leaves no base.
  if (!args.empty() && args[0].is_object() && args[0].contains("baseURL") &&
      !args[0]["baseURL"].get<std::string>().empty()) {
    Result<tolmi::url::Url> u = tolmi::url::parse(args[0]["baseURL"].get<std::string>());
    if (u) base = *u;
  } else if (args.size() > 1 && args[1].is_string()) {
    Result<tolmi::url::Url> u = tolmi::url::parse(args[1].get<std::string>());
    if (u) base = *u;
  }
  static const std::map<std::string, std::vector<std::string>> kEarlier = {
      {"protocol", {}},
      {"hostname", {"protocol"}},
      {"port", {"protocol", "hostname"}},
      {"username", {}},
      {"password", {}},
      {"pathname", {"protocol", "hostname", "port"}},
      {"search", {"protocol", "hostname", "port", "pathname"}},
      {"hash", {"protocol", "hostname", "port", "pathname", "search"}},
  };
  // A component listed as exactly empty expects "" whatever the arguments are.
  if (listed(entry, "exactly_empty_components", component)) return "";
  const bool dictionary = !args.empty() && args[0].is_object();
  // An explicit empty string does not count here and falls through to the later rules.
  if (dictionary && args[0].contains(component) && args[0][component].is_string() &&
      !args[0][component].get<std::string>().empty()) {
    return args[0][component].get<std::string>();
  }
  if (dictionary) {
    for (const std::string& earlier : kEarlier.at(component)) {
      // Presence alone counts, even with an empty value.
      if (args[0].contains(earlier)) return "*";
    }
  }
  // Username and password never inherit from the base and fall through to "*".
  if (base && component != "username" && component != "password") {
    return base_component(*base, component);
  }
  return "*";
}

// Copies the groups into a std::map so they compare with the expected groups whatever order
// r.groups holds them in.
std::map<std::string, std::optional<std::string>> groups_of(const UrlPatternComponentResult& r) {
  std::map<std::string, std::optional<std::string>> out;
  for (const auto& [name, value] : r.groups) out[name] = value;
  return out;
}

// Checks one entry: that construction succeeds or is refused as expected, then each component's
// pattern string, then test() and exec() on the inputs.
void run_case(std::size_t index) {
  const json& entry = data()[index];
  // The whole entry is dumped into every failure message below.
  SCOPED_TRACE("case " + std::to_string(index) + ": " + entry.dump());

  Result<UrlPattern> pattern = construct(entry["pattern"]);
  // An expected "error" only checks that construction failed; nothing else in the case is looked
  // at.
  if (entry.contains("expected_obj") && entry["expected_obj"] == "error") {
    EXPECT_FALSE(pattern.has_value()) << "the pattern should be refused";
    return;
  }
  ASSERT_TRUE(pattern.has_value()) << pattern.error().message;

  // Without expected_obj, every component's pattern string is derived.
  const json expected_obj = entry.contains("expected_obj") ? entry["expected_obj"] : json::object();
  for (const std::string& component : kComponents) {
    const std::string expected = expected_obj.contains(component)
                                     ? expected_obj[component].get<std::string>()
                                     : derived_pattern_string(entry, component);
    EXPECT_EQ(pattern_component(*pattern, component), expected) << "pattern of " << component;
  }

  // Cases without expected_match check construction only.
  if (!entry.contains("expected_match")) return;
  const json& expected_match = entry["expected_match"];
  // Missing inputs means an empty list, which run matches against an empty dictionary.
  const json inputs = entry.contains("inputs") ? entry["inputs"] : json::array();
  const Exec exec = run(*pattern, inputs);
  if (expected_match == "error") {
    EXPECT_TRUE(exec.refused) << "the match arguments should be refused";
    return;
  }
  ASSERT_FALSE(exec.refused);
  // A null expected_match means no match; any other value means test() must be true.
  EXPECT_EQ(exec.test, !expected_match.is_null()) << "test()";
  if (expected_match.is_null()) {
    EXPECT_FALSE(exec.result.has_value()) << "exec() should not match";
    return;
  }
  ASSERT_TRUE(exec.result.has_value()) << "exec() should match";
  for (const std::string& component : kComponents) {
    // Defaults are an empty input and no groups, which is what an exactly-empty component expects.
    std::string expected_input;
    std::map<std::string, std::optional<std::string>> expected_groups;
    // A component given in expected_match must match its input and groups exactly; a null group
    // stands for an optional group that did not take part.
    if (expected_match.contains(component)) {
      const json& c = expected_match[component];
      expected_input = c["input"].get<std::string>();
      for (const auto& [name, value] : c["groups"].items()) {
        expected_groups[name] =
            value.is_null() ? std::nullopt : std::optional<std::string>(value.get<std::string>());
      }
    } else if (!listed(entry, "exactly_empty_components", component)) {
      // A default "*" captures the empty component.
      expected_groups["0"] = "";
    }
    const UrlPatternComponentResult& actual = result_component(*exec.result, component);
    EXPECT_EQ(actual.input, expected_input) << "input of " << component;
    EXPECT_EQ(groups_of(actual), expected_groups) << "groups of " << component;
  }
}

// Skips when the file cannot be opened; otherwise fails when the data is empty or either suite got
// no cases.
TEST(UrlPatternConformanceData, IsPresent) {
  if (!std::ifstream(kDataFile)) {
    GTEST_SKIP() << "no conformance data at " << kDataFile
                 << ": configure with -DTOLMI_TESTDATA_DIR=FOLDER (the folder holding wpt/)";
  }
  ASSERT_FALSE(data().empty()) << "no cases read from " << kDataFile;
  EXPECT_FALSE(case_indices(true).empty());
  EXPECT_FALSE(case_indices(false).empty());
}

class ConstructorString : public ::testing::TestWithParam<std::size_t> {};
TEST_P(ConstructorString, Case) { run_case(GetParam()); }
// One test per constructor-string case; the parameter is the index into data(), the same index the
// trace prints.
INSTANTIATE_TEST_SUITE_P(UrlPattern, ConstructorString, ::testing::ValuesIn(case_indices(true)));

class Dictionary : public ::testing::TestWithParam<std::size_t> {};
TEST_P(Dictionary, Case) { run_case(GetParam()); }
INSTANTIATE_TEST_SUITE_P(UrlPattern, Dictionary, ::testing::ValuesIn(case_indices(false)));
// Without the data there are no cases, which IsPresent reports as skipped.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ConstructorString);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Dictionary);

}  // namespace
