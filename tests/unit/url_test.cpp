#include "url/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

namespace url = tolmi::url;
using namespace std::string_literals;

// --- Hosts ----------------------------------------------------------------------------------

struct HostCase {
  std::string input;
  std::optional<std::string> hostname;  // nullopt: the URL must fail to parse
};

class UrlHost : public testing::TestWithParam<HostCase> {};

TEST_P(UrlHost, SerialisesCanonically) {
  const auto& c = GetParam();
  const auto parsed = url::parse(c.input);
  if (!c.hostname) {
    EXPECT_FALSE(parsed) << "parsed as " << parsed->href();
    return;
  }
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(parsed->hostname(), *c.hostname);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, UrlHost,
    testing::Values(
        // IPv4 in its shortened, octal and hex spellings.
        HostCase{"http://127.1/", "127.0.0.1"}, HostCase{"http://127.0.1/", "127.0.0.1"},
        HostCase{"http://2130706433/", "127.0.0.1"}, HostCase{"http://0x7f.1/", "127.0.0.1"},
        HostCase{"http://0177.0.0.1/", "127.0.0.1"}, HostCase{"http://0x/", "0.0.0.0"},
        HostCase{"http://192.168.0.1./", "192.168.0.1"},
        HostCase{"http://0xffffffff/", "255.255.255.255"},
        HostCase{"http://4294967296/", std::nullopt}, HostCase{"http://256.0.0.1/", std::nullopt},
        HostCase{"http://1.2.3.4.5/", std::nullopt}, HostCase{"http://1.2.3.09/", std::nullopt},
        HostCase{"http://example.09/", std::nullopt},
        HostCase{"http://99999999999999999999999/", std::nullopt},
        // A label that only looks numeric at the end is a domain.
        HostCase{"http://1.2.3.4x/", "1.2.3.4x"}, HostCase{"http://0x1g/", "0x1g"},
        // IPv6: compression of the first longest zero run, embedded IPv4, lower-case hex.
        HostCase{"http://[0:0::1]/", "[::1]"}, HostCase{"http://[::]/", "[::]"},
        HostCase{"http://[1:0:0:2:0:0:0:3]/", "[1:0:0:2::3]"},
        HostCase{"http://[1:0:0:2:0:0:3:4]/", "[1::2:0:0:3:4]"},
        HostCase{"http://[1:2:3:4:5:6:7:0]/", "[1:2:3:4:5:6:7:0]"},
        HostCase{"http://[::FFFF:192.168.0.1]/", "[::ffff:c0a8:1]"},
        HostCase{"http://[1:2:3:4:5:6:7:8:9]/", std::nullopt},
        HostCase{"http://[1::2::3]/", std::nullopt}, HostCase{"http://[::1.2.3]/", std::nullopt},
        HostCase{"http://[::1]x/", std::nullopt},
        // Domains go through UTS #46 and are lower-cased.
        HostCase{"https://EXAMPLE.Com/", "example.com"},
        HostCase{"https://fa\xC3\x9F.de/", "xn--fa-hia.de"},
        HostCase{"https://%65xample.com/", "example.com"},
        HostCase{"https://ex%20ample.com/", std::nullopt},
        HostCase{"https://a<b/", std::nullopt}, HostCase{"https://xn--a.com/", std::nullopt},
        // Non-special schemes keep an opaque host as written.
        HostCase{"sc://EXAMPLE.com/", "EXAMPLE.com"}, HostCase{"sc://a%2/", "a%2"},
        HostCase{"sc://a b/", std::nullopt}));

TEST(UrlParseHost, MatchesTheParserForSpecialAndOpaqueHosts) {
  EXPECT_EQ(url::parse_host("127.1", false).value(), "127.0.0.1");
  EXPECT_EQ(url::parse_host("EXAMPLE.com", true).value(), "EXAMPLE.com");
  EXPECT_EQ(url::parse_host("[::1]", true).value(), "[::1]");
  EXPECT_FALSE(url::parse_host("", false));
  EXPECT_FALSE(url::parse_host("a:b", true));
  EXPECT_EQ(url::domain_to_ascii("B\xC3\xBC\x63her.example").value(), "xn--bcher-kva.example");
}

// --- Canonical forms the rest of the shell relies on ----------------------------------------

struct HrefCase {
  std::string input;
  std::string href;
};

class UrlCanonical : public testing::TestWithParam<HrefCase> {};

TEST_P(UrlCanonical, Href) {
  const auto parsed = url::parse(GetParam().input);
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(parsed->href(), GetParam().href);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, UrlCanonical,
    testing::Values(
        // Scheme and host are lower-cased; the path keeps its case.
        HrefCase{"HTTPS://EXAMPLE.COM/Path", "https://example.com/Path"},
        HrefCase{"  https://a.test/ \t", "https://a.test/"},
        HrefCase{"ht\ntp://a.test/x\ty", "http://a.test/xy"},
        // Default ports are dropped, others kept.
        HrefCase{"https://a.test:443/", "https://a.test/"},
        HrefCase{"http://a.test:80/", "http://a.test/"},
        HrefCase{"ws://a.test:80/", "ws://a.test/"},
        HrefCase{"http://a.test:443/", "http://a.test:443/"},
        HrefCase{"https://a.test:0000443/", "https://a.test/"},
        HrefCase{"sc://a.test:80/", "sc://a.test:80/"},
        // Dot segments and backslashes in special URLs.
        HrefCase{"https://a.test/b/./c/../d", "https://a.test/b/d"},
        HrefCase{"https://a.test/%2e%2E/x", "https://a.test/x"},
        HrefCase{"https:\\\\a.test\\b\\c", "https://a.test/b/c"},
        HrefCase{"https://a.test/..", "https://a.test/"},
        // Windows drive letters in file URLs.
        HrefCase{"file:///C|/x", "file:///C:/x"}, HrefCase{"file:c:\\x\\..\\..", "file:///c:/"},
        HrefCase{"file://localhost/etc", "file:///etc"},
        // Percent-encoding per component.
        HrefCase{"https://a.test/a b?c d#e f", "https://a.test/a%20b?c%20d#e%20f"},
        HrefCase{"https://u:p@a.test/", "https://u:p@a.test/"},
        HrefCase{"https://u@s:p@s@a.test/", "https://u%40s:p%40s@a.test/"},
        HrefCase{"https://a.test/?'", "https://a.test/?%27"},
        HrefCase{"sc://a.test/?'", "sc://a.test/?'"},
        HrefCase{"web+demo:/.//not-a-host/", "web+demo:/.//not-a-host/"}));

TEST(UrlComponents, AboutBlankHasAnOpaquePath) {
  const auto u = url::parse("about:blank");
  ASSERT_TRUE(u);
  EXPECT_TRUE(u->opaque_path);
  EXPECT_FALSE(u->host);
  EXPECT_EQ(u->pathname(), "blank");
  EXPECT_EQ(u->href(), "about:blank");
  EXPECT_EQ(u->origin(), "null");
  EXPECT_EQ(u->protocol(), "about:");
}

TEST(UrlComponents, DataUrlKeepsItsPayloadInThePath) {
  const auto u = url::parse("data:text/plain;base64,SGk= x?q=1#frag");
  ASSERT_TRUE(u);
  EXPECT_TRUE(u->opaque_path);
  EXPECT_EQ(u->pathname(), "text/plain;base64,SGk= x");
  EXPECT_EQ(u->search(), "?q=1");
  EXPECT_EQ(u->hash(), "#frag");
  EXPECT_EQ(u->origin(), "null");
}

TEST(UrlComponents, OpaquePathEncodesASpaceBeforeQueryOrFragment) {
  const auto u = url::parse("data:space ?q");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->pathname(), "space%20");
  url::Url edited = *u;
  url::set_search(edited, "");
  EXPECT_EQ(edited.href(), "data:space%20");
  EXPECT_TRUE(url::parse(edited.href()).value() == edited);
}

struct SplitCase {
  std::string input;
  std::string pathname;
  std::string search;
  std::string hash;
};

class UrlSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(UrlSplit, QueryAndFragmentNeverEnterThePath) {
  const auto& c = GetParam();
  const auto u = url::parse(c.input);
  ASSERT_TRUE(u) << u.error().message;
  EXPECT_EQ(u->pathname(), c.pathname);
  EXPECT_EQ(u->search(), c.search);
  EXPECT_EQ(u->hash(), c.hash);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, UrlSplit,
    testing::Values(SplitCase{"https://a.test/p?q#f", "/p", "?q", "#f"},
                    SplitCase{"https://a.test/p#f?q", "/p", "", "#f?q"},
                    SplitCase{"https://a.test?q", "/", "?q", ""},
                    SplitCase{"https://a.test#f", "/", "", "#f"},
                    SplitCase{"https://a.test/p%3Fq%23f", "/p%3Fq%23f", "", ""},
                    SplitCase{"https://a.test/p?", "/p", "", ""},
                    SplitCase{"mailto:a@b.test?subject=x#y", "a@b.test", "?subject=x", "#y"},
                    SplitCase{"sc:/p?q#f", "/p", "?q", "#f"}));

TEST(UrlComponents, RelativeReferencesResolveAgainstTheBase) {
  EXPECT_EQ(url::parse("../x?y", "https://a.test/b/c/d").value().href(),
            "https://a.test/b/x?y");
  EXPECT_EQ(url::parse("//other.test/p", "https://a.test/b").value().href(),
            "https://other.test/p");
  EXPECT_EQ(url::parse("#f", "about:blank").value().href(), "about:blank#f");
  EXPECT_FALSE(url::parse("x", "about:blank"));
  EXPECT_FALSE(url::parse("x", "not a url"));
  EXPECT_FALSE(url::parse("relative/path"));
}

TEST(UrlComponents, Origins) {
  EXPECT_EQ(url::parse("https://A.test:8443/x").value().origin(), "https://a.test:8443");
  EXPECT_EQ(url::parse("https://a.test:443/x").value().origin(), "https://a.test");
  EXPECT_EQ(url::parse("ftp://a.test/").value().origin(), "ftp://a.test");
  EXPECT_EQ(url::parse("blob:https://a.test/uuid").value().origin(), "https://a.test");
  EXPECT_EQ(url::parse("blob:ws://a.test/uuid").value().origin(), "null");
  EXPECT_EQ(url::parse("blob:junk").value().origin(), "null");
  EXPECT_EQ(url::parse("file:///etc/hosts").value().origin(), "null");
  EXPECT_EQ(url::parse("sc://a.test/").value().origin(), "null");
}

// --- parse_with_override --------------------------------------------------------------------

struct OverrideFailure {
  std::string start;
  url::StateOverride state;
  std::string input;
};

class UrlOverrideFailure : public testing::TestWithParam<OverrideFailure> {};

TEST_P(UrlOverrideFailure, ReportsFailureAndLeavesTheRecordAlone) {
  const auto& c = GetParam();
  auto u = url::parse(c.start);
  ASSERT_TRUE(u);
  const url::Url before = *u;
  EXPECT_FALSE(url::parse_with_override(c.input, *u, c.state).ok());
  EXPECT_TRUE(*u == before) << "now " << u->href();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlOverrideFailure,
    testing::Values(
        OverrideFailure{"https://a.test/", url::StateOverride::scheme_start, "1http:"},
        OverrideFailure{"https://a.test/", url::StateOverride::scheme_start, "http"},
        OverrideFailure{"https://a.test/", url::StateOverride::port, "99999"},
        OverrideFailure{"https://a.test/", url::StateOverride::port, "x"},
        OverrideFailure{"https://a.test/", url::StateOverride::hostname, "b.test:1"},
        OverrideFailure{"https://a.test/", url::StateOverride::hostname, ""},
        OverrideFailure{"https://a.test/", url::StateOverride::host, "a b"},
        // The host is parsed before the port fails, yet nothing of it may stick.
        OverrideFailure{"https://a.test/", url::StateOverride::host, "b.test:99999"},
        OverrideFailure{"https://u@a.test/", url::StateOverride::host, ""}));

TEST(UrlOverride, SuccessfulOverridesEditInPlace) {
  auto u = url::parse("https://a.test:8080/p?q#f").value();
  ASSERT_TRUE(url::parse_with_override("b.test:443", u, url::StateOverride::host).ok());
  EXPECT_EQ(u.href(), "https://b.test/p?q#f");
  ASSERT_TRUE(url::parse_with_override("81x", u, url::StateOverride::port).ok());
  EXPECT_EQ(u.port_text(), "81");
  u.query = "";
  ASSERT_TRUE(url::parse_with_override("a b#c", u, url::StateOverride::query).ok());
  EXPECT_EQ(u.search(), "?a%20b%23c");

  url::Url opaque;
  opaque.scheme = "sc";
  ASSERT_TRUE(url::parse_with_override("x\x01y z", opaque, url::StateOverride::opaque_path).ok());
  EXPECT_TRUE(opaque.opaque_path);
  EXPECT_EQ(opaque.pathname(), "x%01y z");
}

// --- Setters --------------------------------------------------------------------------------

TEST(UrlSetters, FollowTheUrlInterface) {
  auto u = url::parse("https://a.test/p").value();
  url::set_protocol(u, "sc");  // special to non-special is refused
  EXPECT_EQ(u.protocol(), "https:");
  url::set_protocol(u, "WSS");
  EXPECT_EQ(u.href(), "wss://a.test/p");
  url::set_username(u, "us er");
  url::set_password(u, "p@ss");
  EXPECT_EQ(u.href(), "wss://us%20er:p%40ss@a.test/p");
  url::set_port(u, "443");
  EXPECT_EQ(u.port_text(), "");
  url::set_port(u, "8443");
  url::set_hostname(u, "B.test");
  EXPECT_EQ(u.host_and_port(), "b.test:8443");
  url::set_pathname(u, "/x/../y z");
  url::set_search(u, "?a=1");
  url::set_hash(u, "#top");
  EXPECT_EQ(u.href(), "wss://us%20er:p%40ss@b.test:8443/y%20z?a=1#top");
  url::set_search(u, "");
  url::set_hash(u, "");
  EXPECT_EQ(u.href(), "wss://us%20er:p%40ss@b.test:8443/y%20z");
  EXPECT_FALSE(url::set_href(u, "no scheme").ok());
  EXPECT_EQ(u.hostname(), "b.test");
  EXPECT_TRUE(url::set_href(u, "about:blank").ok());
  EXPECT_EQ(u.href(), "about:blank");
}

TEST(UrlSetters, HostSetterKeepsTheHostWhenOnlyThePortFails) {
  auto u = url::parse("https://a.test/p").value();
  url::set_host(u, "b.test:99999");
  EXPECT_EQ(u.href(), "https://b.test/p");
}

// --- Hostile input --------------------------------------------------------------------------

TEST(UrlHostileInput, InvalidUtf8BecomesReplacementCharacters) {
  const auto u = url::parse("https://a.test/\xFF\xC3?\xE2\x82#\xED\xA0\x80");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->pathname(), "/%EF%BF%BD%EF%BF%BD");
  EXPECT_EQ(u->search(), "?%EF%BF%BD");
  // A surrogate encoded in UTF-8 is three ill-formed bytes: three replacements.
  EXPECT_EQ(u->hash(), "#%EF%BF%BD%EF%BF%BD%EF%BF%BD");
  EXPECT_FALSE(url::parse("https://a\xFF.test/"));
  EXPECT_FALSE(url::parse("https://a%FF.test/"));
  EXPECT_FALSE(url::parse("\xFF"));
  EXPECT_FALSE(url::domain_to_ascii("\xC3"));
  EXPECT_EQ(url::percent_encode("a\xFF", url::EncodeSet::component), "a%EF%BF%BD");
  EXPECT_EQ(url::parse("sc://h\xFF/").value().hostname(), "h%EF%BF%BD");
}

TEST(UrlHostileInput, NulBytesAreValuesNotTerminators) {
  const auto path = url::parse("https://a.test/x\0y"s);
  ASSERT_TRUE(path);
  EXPECT_EQ(path->pathname(), "/x%00y");
  EXPECT_FALSE(url::parse("https://a\0b.test/"s));
  EXPECT_FALSE(url::parse("https://a%00b.test/"));
  EXPECT_FALSE(url::parse("sc://a\0b/"s));
  EXPECT_FALSE(url::parse("\0"s));
  const auto trimmed = url::parse("\0https://a.test/\0"s);
  ASSERT_TRUE(trimmed);
  EXPECT_EQ(trimmed->href(), "https://a.test/");
  EXPECT_FALSE(url::domain_to_ascii("a\0b"s));
}

TEST(UrlHostileInput, VeryLongInputsParse) {
  const std::string long_path(1 << 20, 'a');
  const auto u = url::parse("https://a.test/" + long_path + "?q");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->pathname().size(), long_path.size() + 1);

  std::string many_dots;
  for (int i = 0; i < 100000; ++i) many_dots += "../";
  EXPECT_EQ(url::parse("https://a.test/" + many_dots + "x").value().href(), "https://a.test/x");

  std::string long_host;
  for (int i = 0; i < 50000; ++i) long_host += "ab.";
  long_host += "com";
  EXPECT_EQ(url::parse("https://" + long_host + "/").value().hostname(), long_host);

  // Longer than DNS allows is fine (VerifyDnsLength is false)...
  const auto idn = url::parse("https://" + std::string(250, 'a') + "\xC3\xA9.test/");
  ASSERT_TRUE(idn);
  EXPECT_EQ(idn->hostname().substr(0, 4), "xn--");
  // ...but ICU caps the Punycode input; past that the answer is still a value.
  const auto huge_idn = url::parse("https://" + std::string(20000, 'a') + "\xC3\xA9.test/");
  EXPECT_TRUE(!huge_idn || huge_idn->hostname().substr(0, 4) == "xn--");

  EXPECT_EQ(url::parse("http://a.test:" + std::string(10000, '0') + "80/").value().port_text(),
            "");
  EXPECT_FALSE(url::parse("http://a.test:" + std::string(10000, '9') + "/"));
  EXPECT_FALSE(url::parse("http://" + std::string(10000, '1') + "/"));
  EXPECT_FALSE(url::parse("http://[" + std::string(10000, ':') + "]/"));
}

TEST(UrlPercent, EncodeSetsDifferWhereTheStandardSaysSo) {
  constexpr std::string_view sample = " \"#'<>?^`{}/:;=@[\\]|$%&+,!()~";
  EXPECT_EQ(url::percent_encode(sample, url::EncodeSet::c0_control), sample);
  EXPECT_EQ(url::percent_encode(sample, url::EncodeSet::fragment),
            "%20%22#'%3C%3E?^%60{}/:;=@[\\]|$%&+,!()~");
  EXPECT_EQ(url::percent_encode(sample, url::EncodeSet::query),
            "%20%22%23'%3C%3E?^`{}/:;=@[\\]|$%&+,!()~");
  EXPECT_EQ(url::percent_encode(sample, url::EncodeSet::special_query),
            "%20%22%23%27%3C%3E?^`{}/:;=@[\\]|$%&+,!()~");
  EXPECT_EQ(url::percent_encode(sample, url::EncodeSet::path),
            "%20%22%23'%3C%3E%3F%5E%60%7B%7D/:;=@[\\]|$%&+,!()~");
  EXPECT_EQ(url::percent_encode(sample, url::EncodeSet::userinfo),
            "%20%22%23'%3C%3E%3F%5E%60%7B%7D%2F%3A%3B%3D%40%5B%5C%5D%7C$%&+,!()~");
  EXPECT_EQ(url::percent_encode(sample, url::EncodeSet::component),
            "%20%22%23'%3C%3E%3F%5E%60%7B%7D%2F%3A%3B%3D%40%5B%5C%5D%7C%24%25%26%2B%2C!()~");
  EXPECT_EQ(url::percent_encode(sample, url::EncodeSet::form_urlencoded),
            "%20%22%23%27%3C%3E%3F%5E%60%7B%7D%2F%3A%3B%3D%40%5B%5C%5D%7C%24%25%26%2B%2C%21%28%29%7E");
  EXPECT_EQ(url::percent_encode("\x7F\xC3\xA9", url::EncodeSet::c0_control), "%7F%C3%A9");
  EXPECT_EQ(url::percent_decode("%41%2g%%7e"), "A%2g%~");
}

}  // namespace
