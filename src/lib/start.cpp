/*
 * Builds the application record on a dedicated thread with a chosen stack size and reports
 * start-up failures on standard error with fatal_status. The caller's RecordJob carries the
 * builder and embedded assets in and the record out. The thread writes a build error itself, and
 * an empty record afterwards means the build failed or threw.
 */
#include "lib/start.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace tolmi {

namespace {

struct RecordJob {
  RecordBuilder build;
  record::EmbeddedAssets assets;
  std::optional<record::ApplicationRecord> record;
};

void* build_record_thread(void* argument) {
  auto& job = *static_cast<RecordJob*>(argument);
  try {
    auto built = job.build(std::move(job.assets));
    if (built) {
      job.record.emplace(std::move(built.value()));
    } else {
      const auto report = "failed to build the application record: " + built.error().message + "\n";
      std::fwrite(report.data(), 1, report.size(), stderr);
    }
  } catch (...) {
    // An escaping exception ends the building as abnormally as an error does.
    job.record.reset();
  }
  return nullptr;
}

// Builds the record on its own thread with the given stack; nothing else runs meanwhile.
Result<std::optional<record::ApplicationRecord>> build_on_record_thread(RecordJob& job,
                                                                        std::size_t stack_size) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // If setting the stack size fails, pthread_create is skipped and that error code is the one
  // reported.
  int rc = pthread_attr_setstacksize(&attributes, stack_size);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attributes, build_record_thread, &job);
  pthread_attr_destroy(&attributes);
  if (rc != 0) return make_error(std::strerror(rc));
  // The system keeps 15 bytes of a thread's name.
  constexpr std::string_view name = "generated zirel context creation";
  (void)pthread_setname_np(thread, std::string(name.substr(0, 15)).c_str());
  // Joining blocks the caller until the build ends, which keeps job, on the caller's stack, alive
  // for the thread.
  pthread_join(thread, nullptr);
  return std::move(job.record);
}

}  // namespace

int fail_start(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  return fatal_status;
}

int fail_running(const Error& error) {
  return fail_start("error while running Tolmi desktop application: " + error.message + "\n");
}

std::optional<record::ApplicationRecord> build_record_for_start(RecordBuilder build,
                                                                std::size_t stack_size) {
  RecordJob job{std::move(build), record::embedded_assets(), std::nullopt};
  auto built = build_on_record_thread(job, stack_size);
  // A thread that could not start and a build that produced no record get different messages; both
  // give nothing.
  if (!built) {
    (void)fail_start("unable to create thread with 8MiB stack: " + built.error().message + "\n");
    return std::nullopt;
  }
  if (!built.value()) {
    (void)fail_start("the generated Zirel `Context` panicked during creation\n");
    return std::nullopt;
  }
  return std::move(built.value());
}

}  // namespace tolmi
