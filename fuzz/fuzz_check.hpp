#pragma once

// What every fuzz target shares: a failed property prints what broke and ends the run, so
// libFuzzer keeps the input that shows it.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "base/result.hpp"

namespace tolmi::fuzz {

[[noreturn]] inline void fail(std::string_view what) {
  std::fprintf(stderr, "property failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

inline void check(bool holds, std::string_view what) {
  if (!holds) fail(what);
}

// Readers report bad input as an Error with a message, never by throwing.
template <class Read>
auto no_throw(Read&& read, std::string_view what) {
  try {
    return read();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    fail(what);
  } catch (...) {
    fail(what);
  }
}

template <class T>
void check_error_told(const Result<T>& result, std::string_view what) {
  if (!result) check(!result.error().message.empty(), what);
}

inline void check_error_told(const Status& status, std::string_view what) {
  if (!status) check(!status.error().message.empty(), what);
}

}  // namespace tolmi::fuzz
