#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "record/application_record.hpp"

namespace tolmi {

// The exit status of a start-up that fails.
inline constexpr int fatal_status = 101;
inline constexpr std::size_t record_thread_stack_size = 8'388'608;

using RecordBuilder = std::function<Result<record::ApplicationRecord>(record::EmbeddedAssets)>;

// Writes text to standard error; gives fatal_status.
int fail_start(std::string_view text);
// The same for a window shell that could not run, or could not be loaded.
int fail_running(const Error& error);

// Builds the record on a thread of its own with stack_size, while nothing else runs; nothing
// when that fails, once the reason is written to standard error.
std::optional<record::ApplicationRecord> build_record_for_start(RecordBuilder build,
                                                                std::size_t stack_size);

}  // namespace tolmi
