/*
 * Reads and checks the named arguments of a page command, turning each missing, wrongly typed or
 * malformed value into an error that begins with the argument's name. find_arg treats a JSON null
 * the same as an absent key, so the readers built on it report "missing" in both cases. bool_arg
 * does its own lookup and reports only "expected true or false".
 */
#include "shell/command_args.hpp"

#include "shell/app.hpp"
#include "shell/bytes.hpp"

namespace tolmi::shell {

namespace {

using nlohmann::json;

Result<const json*> find_arg(const Invocation& call, std::string_view name) {
  const auto found = call.args.find(name);
  if (found == call.args.end() || found->is_null()) {
    return make_error(std::string(name) + ": missing");
  }
  // The pointer refers into call.args, so it is valid only as long as the invocation is.
  return &*found;
}

Error expected(std::string_view name, std::string_view what) {
  return make_error(std::string(name) + ": expected " + std::string(what));
}

// A std::string can hold a NUL at which a C string would end, so any such text is refused as a
// path.
Status check_path_text(std::string_view name, std::string_view text) {
  if (text.find('\0') != std::string_view::npos) {
    return make_error(std::string(name) + ": a path must not contain a NUL character");
  }
  return {};
}

}  // namespace

bool has_arg(const Invocation& call, std::string_view name) {
  const auto found = call.args.find(name);
  return found != call.args.end() && !found->is_null();
}

Result<std::string> text_arg(const Invocation& call, std::string_view name) {
  auto value = find_arg(call, name);
  if (!value) return value.error();
  if (!(*value)->is_string()) return expected(name, "a text");
  return (*value)->get<std::string>();
}

Result<std::string> path_arg(const Invocation& call, std::string_view name) {
  auto text = text_arg(call, name);
  if (!text) return text;
  if (auto clean = check_path_text(name, *text); !clean) return clean.error();
  return text;
}

// An empty list passes and gives an empty vector; the first entry that is not text, or that holds
// a NUL, fails the whole list.
Result<std::vector<std::string>> path_list_arg(const Invocation& call, std::string_view name) {
  auto value = find_arg(call, name);
  if (!value) return value.error();
  if (!(*value)->is_array()) return expected(name, "a list of texts");
  std::vector<std::string> paths;
  for (const auto& item : **value) {
    if (!item.is_string()) return expected(name, "a list of texts");
    if (auto clean = check_path_text(name, item.get_ref<const std::string&>()); !clean) {
      return clean.error();
    }
    paths.push_back(item.get<std::string>());
  }
  return paths;
}

Result<std::uint64_t> unsigned_arg(const Invocation& call, std::string_view name) {
  auto value = find_arg(call, name);
  if (!value) return value.error();
  if (!(*value)->is_number_unsigned()) return expected(name, "an unsigned integer");
  return (*value)->get<std::uint64_t>();
}

Result<std::uint32_t> count_arg(const Invocation& call, std::string_view name, std::uint32_t max) {
  auto value = find_arg(call, name);
  if (!value) return value.error();
  // With max 4, the values 1 to 4 pass; 0, 5 and any negative or fractional number all get this
  // same message.
  const auto what = "a whole number from 1 to " + std::to_string(max);
  if (!(*value)->is_number_unsigned()) return expected(name, what);
  const auto number = (*value)->get<std::uint64_t>();
  if (number == 0 || number > max) return expected(name, what);
  return static_cast<std::uint32_t>(number);
}

Result<std::vector<std::uint8_t>> bytes_arg(const Invocation& call, std::string_view name,
                                            std::optional<std::uint64_t> expected_size) {
  auto value = find_arg(call, name);
  if (!value) return value.error();
  if (!(*value)->is_string()) {
    return expected(name, "bytes (a Uint8Array, an ArrayBuffer or base64 text)");
  }
  const auto& text = (*value)->get_ref<const std::string&>();
  // The length is worked out from the text alone, so an argument of the wrong size is refused
  // before any allocation or decoding; decode_base64 then checks the text again as it decodes.
  const auto size = base64_decoded_size(text);
  if (!size) return expected(name, "bytes (a Uint8Array, an ArrayBuffer or base64 text)");
  if (expected_size && *size != *expected_size) {
    return make_error(std::string(name) + ": holds " + std::to_string(*size) + " bytes, " +
                      std::to_string(*expected_size) + " expected");
  }
  return decode_base64(text);
}

Result<bool> bool_arg(const Invocation& call, std::string_view name) {
  // Unlike the readers above, a null or absent value is not reported as "missing" here; both give
  // "expected true or false".
  const auto found = call.args.find(std::string(name));
  if (found == call.args.end() || !found->is_boolean()) {
    return make_error(std::string(name) + ": expected true or false");
  }
  return found->get<bool>();
}

Result<std::int32_t> coordinate_value(const nlohmann::json* value, const std::string& name,
                                      double limit) {
  if (!value || !value->is_number()) return make_error(name + ": expected a number");
  const double v = value->get<double>();
  // The negated range test also refuses NaN. The cast truncates toward zero: 12.9 gives 12 and
  // -12.9 gives -12.
  if (!(v >= -limit && v <= limit)) return make_error(name + ": out of range");
  return static_cast<std::int32_t>(v);
}

Result<std::shared_ptr<ShellWindow>> window_arg(App& app, const Invocation& call) {
  std::string label = call.window_label;
  // A null label counts as no label, so the call acts on the caller's own window.
  if (const auto found = call.args.find("label"); found != call.args.end() && !found->is_null()) {
    if (!found->is_string()) return make_error("label: expected a text");
    label = found->get<std::string>();
  }
  auto window = app.find_window(label);
  if (!window) return make_error("label: there is no window \"" + label + "\"");
  return window;
}

}  // namespace tolmi::shell
