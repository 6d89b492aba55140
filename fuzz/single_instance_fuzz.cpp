// Arbitrary bytes as a second launch's hand-over message. Properties: the decoder takes a
// message exactly when it ends with a NUL byte and gives an error text otherwise; what it takes
// encodes back to the very same bytes; and any working directory and arguments (texts without
// NUL, which is all a command line can hold) survive encoding and decoding unchanged.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "plugins/single_instance.hpp"

namespace {

using tolmi::fuzz::check;
using tolmi::fuzz::no_throw;
namespace plugins = tolmi::plugins;

// The input cut at newlines into a working directory and arguments, NUL bytes left out.
plugins::HandOver split(std::string_view input) {
  plugins::HandOver message;
  std::string* field = &message.cwd;
  for (const char c : input) {
    if (c == '\n') {
      field = &message.args.emplace_back();
    } else if (c != '\0') {
      *field += c;
    }
  }
  return message;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const auto decoded =
      no_throw([&] { return plugins::decode_hand_over(input); }, "decode_hand_over threw");
  check(decoded.has_value() == (!input.empty() && input.back() == '\0'),
        "a hand-over is taken or refused against its NUL ending");
  if (decoded) {
    const auto encoded = plugins::encode_hand_over(*decoded);
    check(encoded && *encoded == input, "a decoded hand-over encodes to other bytes");
  } else {
    check(!decoded.error().message.empty(), "a refused hand-over has no error text");
  }

  const auto message = split(input);
  const auto encoded = plugins::encode_hand_over(message);
  check(encoded.has_value(), "a hand-over without NUL bytes is refused");
  const auto back = plugins::decode_hand_over(*encoded);
  check(back && *back == message, "a hand-over does not survive encoding");

  // A NUL inside a text must be refused, never cut the message short.
  if (input.find('\0') != std::string_view::npos) {
    plugins::HandOver with_nul{{std::string(input)}, "/"};
    check(!plugins::encode_hand_over(with_nul), "an argument with a NUL byte is encoded");
  }
  return 0;
}
