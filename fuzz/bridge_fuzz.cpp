// Arbitrary bytes as what a page sends the command bridge: the page's call (decode_page_call),
// and base64 byte texts. Properties: a rejected message gives an error text and never throws;
// whatever decodes encodes back (page_call_text) to a message that decodes to the same call,
// with the id the decoder reported; a reply always parses and carries the call's id; a
// command key splits into parts that join back to it; base64 has exactly one spelling per byte
// string.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_check.hpp"
#include "shell/bridge.hpp"
#include "shell/bytes.hpp"

namespace {

using nlohmann::json;
using tolmi::fuzz::check;
using tolmi::fuzz::check_error_told;
using tolmi::fuzz::no_throw;
namespace shell = tolmi::shell;

void check_call(std::string_view message) {
  const auto decoded =
      no_throw([&] { return shell::decode_page_call(message); }, "decode_page_call threw");
  check_error_told(decoded.call, "a refused call has no error text");
  if (!decoded.call) {
    // The reply to a refused call still reaches the page's promise when the id was read.
    const auto reply = json::parse(shell::encode_reply(decoded.id, decoded.call.error()));
    check(reply.at("ok") == false, "a refused call's reply is not ok: false");
    check(decoded.id ? reply.at("id") == *decoded.id : reply.at("id").is_null(),
          "a refused call's reply carries another id");
    return;
  }
  const shell::PageCall& call = decoded.call.value();
  check(decoded.id == call.id, "the reported id is not the call's");
  check(call.args.is_object(), "args is not an object");

  const auto again = shell::decode_page_call(shell::page_call_text(call.id, call.key, call.args));
  check(again.call.has_value(), "a decoded call does not decode again");
  check(again.call->id == call.id && again.call->key == call.key && again.call->args == call.args,
        "a decoded call encodes to another call");

  const auto reply = json::parse(shell::encode_reply(call.id, tolmi::Result<json>(call.args)));
  check(reply.at("id") == call.id && reply.at("ok") == true && reply.at("value") == call.args,
        "a reply does not carry the call's id and value");

  if (const auto name = shell::split_command_key(call.key)) {
    check(!name->group.empty() && !name->name.empty(), "a command key splits into an empty part");
    check("plugin:" + name->group + "|" + name->name == call.key,
          "a command key's parts do not join back to it");
  }
}

void check_base64(std::string_view text, std::span<const std::uint8_t> bytes) {
  const auto decoded = no_throw([&] { return shell::decode_base64(text); }, "decode_base64 threw");
  const auto size = shell::base64_decoded_size(text);
  if (decoded) {
    check(size && *size == decoded->size(), "base64_decoded_size disagrees with decode_base64");
    check(shell::encode_base64(*decoded) == text, "a base64 text has a second spelling");
  } else {
    check_error_told(decoded, "a refused base64 text has no error text");
  }
  const auto text_of_bytes = shell::encode_base64(bytes);
  const auto back = shell::decode_base64(text_of_bytes);
  check(back && std::equal(back->begin(), back->end(), bytes.begin(), bytes.end()),
        "bytes do not survive base64");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  check_call(input);

  // Any text as an error message, invalid UTF-8 included, still gives a reply that parses.
  const auto reply = json::parse(shell::encode_reply(size, tolmi::make_error(std::string(input))),
                                 nullptr, false);
  check(!reply.is_discarded() && reply.at("id") == size, "an error reply does not parse");

  check_base64(input, std::span(data, size));
  return 0;
}
