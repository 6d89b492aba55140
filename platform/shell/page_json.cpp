/*
 * Reads JSON text into nlohmann values by parsing with simdjson's DOM reader and then converting
 * the built tree under a depth check. Only when simdjson refuses a number does it fall back to
 * nlohmann's own parser, guarded by a depth callback. Writing walks the nlohmann tree itself and
 * escapes strings in runs, so the output matches dump(). It can also record where byte strings
 * were replaced by base64. A depth overflow travels as the TooDeep exception, and each read entry
 * point turns it into JsonFault::too_deep.
 */
#include "shell/page_json.hpp"

#include <simdjson.h>

#include <cstdint>
#include <utility>

#include "shell/bytes.hpp"

namespace tolmi::shell {

namespace {

using nlohmann::json;

// Thrown from deep inside a recursive walk or a parser callback to abandon the whole read at once;
// no partial value survives it.
struct TooDeep {};

// The reader lets an empty object or array one level past its limit; this walk, over what the
// reader built and not the text, stops there. Its recursion is bounded by the reader's limit.
json to_json(simdjson::dom::element element, std::size_t depth, std::size_t max_depth) {
  using simdjson::dom::element_type;
  const auto type = element.type();
  // Only containers count: with max_depth 2, [[1]] passes, the inner array sitting at depth 1 and
  // the scalar never being tested, while [[[]]] throws at its innermost array, at depth 2.
  if ((type == element_type::OBJECT || type == element_type::ARRAY) && depth >= max_depth) {
    throw TooDeep{};
  }
  switch (type) {
    case element_type::OBJECT: {
      // value_unsafe skips the error check, which the type test above has already settled.
      const simdjson::dom::object fields = element.get_object().value_unsafe();
      json object = json::object();
      auto& members = object.get_ref<json::object_t&>();
      // A repeated key keeps its last value, as nlohmann's own reader does.
      for (const auto field : fields) {
        // Keys are copied into owned strings because the reader's views die with its parser.
        members.insert_or_assign(std::string(field.key),
                                 to_json(field.value, depth + 1, max_depth));
      }
      return object;
    }
    case element_type::ARRAY: {
      const simdjson::dom::array items = element.get_array().value_unsafe();
      json array = json::array();
      auto& values = array.get_ref<json::array_t&>();
      values.reserve(items.size());
      for (const auto item : items) values.push_back(to_json(item, depth + 1, max_depth));
      return array;
    }
    case element_type::STRING:
      return std::string(element.get_string().value_unsafe());
    case element_type::INT64: {
      // nlohmann reads a whole number without a sign as unsigned; handlers rely on it.
      const std::int64_t number = element.get_int64().value_unsafe();
      // For example, 5 becomes the unsigned 5 and -5 stays signed.
      if (number >= 0) return static_cast<std::uint64_t>(number);
      return number;
    }
    case element_type::UINT64:
      return element.get_uint64().value_unsafe();
    case element_type::DOUBLE:
      return element.get_double().value_unsafe();
    case element_type::BOOL:
      return element.get_bool().value_unsafe();
    case element_type::NULL_VALUE:
      break;
  }
  // NULL_VALUE falls through to here and becomes a JSON null.
  return nullptr;
}

// For the numbers the fast reader refuses and nlohmann takes (whole numbers past 64 bits, read
// as doubles): a rare path, so it may read the text a second time.
JsonRead read_with_nlohmann(std::string_view text, std::size_t max_depth) {
  // The callback sees each container as it opens, so the same bound as in to_json rejects the text
  // before the deeper level is built.
  const json::parser_callback_t watch = [max_depth](int depth, json::parse_event_t event, json&) {
    if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
        static_cast<std::size_t>(depth) >= max_depth) {
      throw TooDeep{};
    }
    return true;
  };
  try {
    // With exceptions off, a syntax error comes back as a discarded value rather than a throw;
    // TooDeep from the callback still escapes and is caught below.
    JsonRead read{json::parse(text.begin(), text.end(), watch, false)};
    if (read.value.is_discarded()) return {nullptr, JsonFault::invalid};
    return read;
  } catch (const TooDeep&) {
    return {nullptr, JsonFault::too_deep};
  } catch (const json::exception&) {
    return {nullptr, JsonFault::invalid};
  }
}

void write_escaped(std::string_view text, std::string& out) {
  static constexpr char hex[] = "0123456789abcdef";
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // run marks where the pending unescaped stretch began; it is flushed before each escape and
    // once more at the end.
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xf];
    }
  }
  out.append(text.substr(run));
}

// way holds the keys and indexes from the root to the current value. It is pushed before each
// member and popped after it, and it is touched only when byte_ways is given.
void write_value(const json& value, std::string& out, json* byte_ways, json& way) {
  switch (value.type()) {
    case json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.get_ref<const json::object_t&>()) {
        if (!first) out += ',';
        first = false;
        write_json_string(key, out);
        out += ':';
        if (byte_ways) way.push_back(key);
        write_value(member, out, byte_ways, way);
        if (byte_ways) way.erase(way.size() - 1);
      }
      out += '}';
      return;
    }
    case json::value_t::array: {
      out += '[';
      const auto& items = value.get_ref<const json::array_t&>();
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ',';
        if (byte_ways) way.push_back(i);
        write_value(items[i], out, byte_ways, way);
        if (byte_ways) way.erase(way.size() - 1);
      }
      out += ']';
      return;
    }
    case json::value_t::string:
      write_json_string(value.get_ref<const std::string&>(), out);
      return;
    case json::value_t::binary:
      if (byte_ways) {
        // The current way is copied in before the base64 text is written, so the reader of
        // byte_ways can find and decode it.
        byte_ways->push_back(way);
        out += '"';
        out += encode_base64(value.get_binary());
        out += '"';
        return;
      }
      break;
    default:
      break;
  }
  // Numbers, booleans, null, and byte strings when byte_ways is absent all take nlohmann's own
  // text for them.
  out += value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

JsonRead read_json(std::string_view text, std::size_t max_depth) {
  // An empty text or a zero depth is refused before any room is allocated.
  if (text.empty() || max_depth == 0) return {nullptr, JsonFault::invalid};
  // A parser of its own per text: one kept for reuse would keep the room of the largest text.
  simdjson::dom::parser parser;
  // The reader's limit sits one level above max_depth, and to_json enforces the exact bound on
  // what it built.
  if (parser.allocate(text.size(), max_depth + 1) != simdjson::SUCCESS) {
    return {nullptr, JsonFault::invalid};
  }
  simdjson::dom::element root;
  switch (parser.parse(text.data(), text.size()).get(root)) {
    case simdjson::SUCCESS:
      try {
        return {to_json(root, 0, max_depth)};
      } catch (const TooDeep&) {
        return {nullptr, JsonFault::too_deep};
      }
    case simdjson::DEPTH_ERROR:
      return {nullptr, JsonFault::too_deep};
    case simdjson::NUMBER_ERROR:
      // A number simdjson refuses is retried with nlohmann, which may accept it, for example as a
      // double.
      return read_with_nlohmann(text, max_depth);
    default:
      return {nullptr, JsonFault::invalid};
  }
}

void write_json_string(std::string_view text, std::string& out) {
  // Invalid UTF-8 goes through nlohmann's dump with replace, which puts U+FFFD for the bad bytes;
  // valid text takes the faster escaping path.
  if (!simdjson::validate_utf8(text.data(), text.size())) {
    out += json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
    return;
  }
  out += '"';
  write_escaped(text, out);
  out += '"';
}

void write_json(const json& value, std::string& out, json* byte_ways) {
  // The root's way is the empty array.
  json way = json::array();
  write_value(value, out, byte_ways, way);
}

std::string json_text(const json& value) {
  std::string out;
  write_json(value, out);
  return out;
}

}  // namespace tolmi::shell
