#include "record/json_text.hpp"

#include <set>
#include <string>
#include <vector>

namespace tolmi::record {

namespace {

using nlohmann::json;

// Thrown from the parser's callback to stop at the first fault.
struct Refused {
  std::string message;
};

}  // namespace

Result<json> parse_json_text(std::string_view text, std::size_t max_depth) {
  // The keys met so far in each object that is still open, innermost last.
  std::vector<std::set<std::string, std::less<>>> open_objects;
  const json::parser_callback_t check = [&](int depth, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        // depth counts the structures around this one.
        if (static_cast<std::size_t>(depth) >= max_depth) {
          throw Refused{"nests deeper than " + std::to_string(max_depth) + " levels"};
        }
        if (event == json::parse_event_t::object_start) open_objects.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case json::parse_event_t::key:
        if (!open_objects.empty() &&
            !open_objects.back().insert(parsed.get<std::string>()).second) {
          throw Refused{"duplicate field `" + parsed.get<std::string>() + "`"};
        }
        break;
      case json::parse_event_t::array_end:
      case json::parse_event_t::value:
        break;
    }
    return true;
  };
  try {
    auto value = json::parse(text.begin(), text.end(), check, false);
    if (value.is_discarded()) return make_error("not valid JSON");
    return value;
  } catch (const Refused& refused) {
    return make_error(refused.message);
  } catch (const json::exception& e) {
    return make_error(std::string("not valid JSON: ") + e.what());
  }
}

}  // namespace tolmi::record
