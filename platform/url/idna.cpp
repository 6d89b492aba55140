/*
 * Converts a domain to ASCII under UTS #46 using ICU, as the host parser needs. A pure-ASCII
 * domain with no "xn--" label is only lower-cased. Any other domain goes through one shared ICU
 * instance, which ignores the hyphen and length errors that URLs don't check and adds a check that
 * no Punycode label decodes to an "xn--" label. Both paths end with the same checks for an empty
 * result and forbidden bytes.
 */
#include <unicode/uidna.h>
#include <unicode/utypes.h>

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "url/internal.hpp"
#include "url/url.hpp"

namespace tolmi::url {

namespace {

// CheckBidi, CheckJoiners, nontransitional; UseSTD3ASCIIRules stays off.
const UIDNA* uts46() {
  // The instance is built once, on first use. If ICU fails to open it, the null is kept, and every
  // later call reports IDNA as unavailable.
  static const UIDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    constexpr auto options =
        static_cast<std::uint32_t>(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                   UIDNA_NONTRANSITIONAL_TO_ASCII |
                                   UIDNA_NONTRANSITIONAL_TO_UNICODE);
    UIDNA* created = uidna_openUTS46(options, &status);
    return U_FAILURE(status) ? nullptr : created;
  }();
  return instance;
}

// ICU reports these, but CheckHyphens and VerifyDnsLength are false for URLs.
constexpr std::uint32_t ignored_errors =
    static_cast<std::uint32_t>(UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                               UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                               UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4);

bool is_ascii(std::string_view text) noexcept {
  for (char ch : text) {
    if (static_cast<unsigned char>(ch) >= 0x80) {
      return false;
    }
  }
  return true;
}

bool starts_with_ace_prefix(std::string_view label) noexcept;

bool has_punycode_label(std::string_view text) noexcept {
  std::size_t start = 0;
  // Checks the first four bytes of each label without regard to case, so "a.XN--b" counts.
  while (start <= text.size()) {
    if (starts_with_ace_prefix(text.substr(start, 4))) {
      return true;
    }
    const auto dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      break;
    }
    start = dot + 1;
  }
  return false;
}

bool is_forbidden_domain_code_point(unsigned char c) noexcept {
  // Covers every byte up to and including space, plus DEL.
  if (c <= 0x20 || c == 0x7F) {
    return true;  // C0 controls and space
  }
  switch (c) {
    case '#': case '%': case '/': case ':': case '<': case '>': case '?': case '@': case '[':
    case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool starts_with_ace_prefix(std::string_view label) noexcept {
  return label.size() >= 4 && (label[0] == 'x' || label[0] == 'X') &&
         (label[1] == 'n' || label[1] == 'N') && label[2] == '-' && label[3] == '-';
}

// With CheckHyphens false, UTS #46 (since Unicode 15.1) refuses a Punycode label whose decoded
// form itself begins with "xn--"; ICU releases before that do not check it.
bool decodes_to_ace_prefix(const UIDNA* idna, const std::string& ascii) {
  if (!has_punycode_label(ascii)) {
    return false;
  }
  // Any ICU failure here returns false, so the domain is not refused on this ground.
  std::string unicode(ascii.size() * 4 + 16, '\0');
  UIDNAInfo info{};
  info.size = static_cast<std::int16_t>(sizeof(UIDNAInfo));
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t written = uidna_nameToUnicodeUTF8(
      idna, ascii.data(), static_cast<std::int32_t>(ascii.size()), unicode.data(),
      static_cast<std::int32_t>(unicode.size()), &info, &status);
  if (U_FAILURE(status) || written < 0) {
    return false;
  }
  const std::string_view decoded(unicode.data(), static_cast<std::size_t>(written));
  std::size_t start = 0;
  while (start <= decoded.size()) {
    const auto dot = decoded.find('.', start);
    if (starts_with_ace_prefix(decoded.substr(start, dot == std::string_view::npos
                                                         ? std::string_view::npos
                                                         : dot - start))) {
      return true;
    }
    if (dot == std::string_view::npos) {
      break;
    }
    start = dot + 1;
  }
  return false;
}

Result<std::string> uts46_to_ascii(std::string_view domain) {
  const UIDNA* idna = uts46();
  if (idna == nullptr) {
    return make_error("IDNA processing is unavailable");
  }
  // The cap keeps the length, and the buffer of twice the length plus 16, within the int32_t that
  // ICU takes.
  if (domain.size() > static_cast<std::size_t>(INT32_MAX / 4)) {
    return make_error("domain is too long");
  }
  const auto length = static_cast<std::int32_t>(domain.size());
  std::string out(domain.size() * 2 + 16, '\0');
  // On U_BUFFER_OVERFLOW_ERROR, written holds the length needed, so the buffer is resized and the
  // call tried once more; a second overflow ends in an error.
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info{};
    info.size = static_cast<std::int16_t>(sizeof(UIDNAInfo));
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t written =
        uidna_nameToASCII_UTF8(idna, domain.data(), length, out.data(),
                               static_cast<std::int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0 && written > 0) {
      out.assign(static_cast<std::size_t>(written), '\0');
      continue;
    }
    if (U_FAILURE(status) || written < 0) {
      return make_error("domain cannot be converted to ASCII");
    }
    // Errors outside ignored_errors refuse the domain, such as the bidi and joiner checks turned
    // on in uts46(). An empty or overlong label alone does not.
    if ((info.errors & ~ignored_errors) != 0) {
      return make_error("domain is not valid under UTS #46");
    }
    out.resize(static_cast<std::size_t>(written));
    if (decodes_to_ace_prefix(idna, out)) {
      return make_error("a Punycode label decodes to one that begins with \"xn--\"");
    }
    return out;
  }
  return make_error("domain cannot be converted to ASCII");
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain) {
  // The standard's input is a scalar value string: an ill-formed byte would be U+FFFD, which
  // UTS #46 disallows.
  if (!detail::is_valid_utf8(domain)) {
    return make_error("domain is not valid UTF-8");
  }
  std::string result;
  // Any "xn--" label takes the ICU path so that its Punycode is validated there.
  if (is_ascii(domain) && !has_punycode_label(domain)) {
    // ToASCII only lower-cases such a domain.
    result.resize(domain.size());
    for (std::size_t i = 0; i < domain.size(); ++i) {
      result[i] = detail::ascii_lower(domain[i]);
    }
  } else {
    auto converted = uts46_to_ascii(domain);
    if (!converted) {
      return converted;
    }
    result = std::move(*converted);
  }
  // An empty input reaches this point as an empty string from the ASCII path and is refused here.
  if (result.empty()) {
    return make_error("domain is empty after IDNA processing");
  }
  // UseSTD3ASCIIRules is off, so these bytes can come out of either path and are refused here: "a
  // b.com" fails on the space and "a%b" on the '%'.
  for (char ch : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(ch))) {
      return make_error("domain contains a forbidden code point");
    }
  }
  return result;
}

}  // namespace tolmi::url
