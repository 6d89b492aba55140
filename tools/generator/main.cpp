// tolmi_generate: turns config/, public/ and icons/ into the C++ of record/generated.hpp.
//
//   tolmi_generate --config FILE --project-root DIR --output FILE [--depfile FILE]
//                  [--define NAME=VALUE]...
//                  [--permissions DIR --capabilities DIR --access-header FILE --access-source FILE]

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "generate.hpp"

namespace {

namespace fs = std::filesystem;

// Parsed command line: the generator inputs plus where each output goes; after parse_arguments
// succeeds, the four access paths are either all empty or all set.
struct Options {
  tolmi::generator::GeneratorInputs inputs;
  fs::path output;
  fs::path depfile;
  fs::path access_header;
  fs::path access_source;
};

// Every flag takes exactly one value, so arguments are consumed in pairs; a flag at the very end
// has no value and is an error, and a repeated single-value flag keeps its last value.
tolmi::Result<Options> parse_arguments(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (i + 1 >= argc) return tolmi::make_error(std::string(flag) + ": missing value");
    const std::string_view value = argv[++i];
    if (flag == "--config") {
      options.inputs.config_file = value;
    } else if (flag == "--project-root") {
      options.inputs.project_root = value;
    } else if (flag == "--output") {
      options.output = value;
    } else if (flag == "--depfile") {
      options.depfile = value;
    } else if (flag == "--permissions") {
      options.inputs.permissions_folder = value;
    } else if (flag == "--capabilities") {
      options.inputs.capabilities_folder = value;
    } else if (flag == "--access-header") {
      options.access_header = value;
    } else if (flag == "--access-source") {
      options.access_source = value;
    } else if (flag == "--define") {
      const std::size_t equals = value.find('=');
      // Only the first '=' splits, so "A=b=c" defines A as "b=c"; a missing '=' or an empty name
      // is rejected.
      if (equals == std::string_view::npos || equals == 0) {
        return tolmi::make_error("--define: expected NAME=VALUE, got \"" + std::string(value) +
                                 "\"");
      }
      // A later --define of the same name overwrites the earlier value.
      options.inputs.variables.insert_or_assign(std::string(value.substr(0, equals)),
                                                std::string(value.substr(equals + 1)));
    } else {
      return tolmi::make_error("unknown option " + std::string(flag));
    }
  }
  if (options.inputs.config_file.empty() || options.inputs.project_root.empty() ||
      options.output.empty()) {
    return tolmi::make_error("--config, --project-root and --output are required");
  }
  // The four access options are all-or-nothing: setting some but not all is rejected here rather
  // than producing a partial set of outputs.
  const bool any_access = !options.inputs.permissions_folder.empty() ||
                          !options.inputs.capabilities_folder.empty() ||
                          !options.access_header.empty() || !options.access_source.empty();
  const bool all_access = !options.inputs.permissions_folder.empty() &&
                          !options.inputs.capabilities_folder.empty() &&
                          !options.access_header.empty() && !options.access_source.empty();
  if (any_access && !all_access) {
    return tolmi::make_error(
        "--permissions, --capabilities, --access-header and --access-source go together");
  }
  return options;
}

std::string depfile_path(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  std::string out;
  for (const char c : (ec ? path : absolute).lexically_normal().string()) {
    if (c == ' ' || c == '#' || c == '\\') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

// Writes beside the target and renames, so a failed run never leaves a half-written file
// that looks up to date.
tolmi::Status write_file(const fs::path& path, const std::string& text) {
  // The temporary name is the target's full name plus ".partial", e.g. out.hpp.partial, in the
  // same folder as the target.
  const fs::path partial = fs::path(path) += ".partial";
  std::error_code ec;
  // With no parent path no directory is created and ec stays clear.
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  if (ec) return tolmi::make_error(path.parent_path().string() + ": " + ec.message());
  {
    // The stream lives in its own block so it is closed before the rename.
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << text;
    // A failed open or write leaves the stream in a failed state, which flush then reports.
    if (!out.flush()) return tolmi::make_error(partial.string() + ": cannot be written");
  }
  // std::filesystem::rename replaces an existing target file.
  fs::rename(partial, path, ec);
  if (ec) return tolmi::make_error(path.string() + ": cannot be written: " + ec.message());
  return {};
}

}  // namespace

// Exit status 2 means bad arguments, 1 means generation or writing failed, 0 success. The depfile
// is written last, so it appears only after every output was written.
int main(int argc, char** argv) {
  auto options = parse_arguments(argc, argv);
  if (!options) {
    std::fprintf(stderr, "tolmi_generate: %s\n", options.error().message.c_str());
    return 2;
  }
  auto generated = tolmi::generator::generate(options->inputs);
  if (!generated) {
    std::fprintf(stderr, "tolmi_generate: error: %s\n", generated.error().message.c_str());
    return 1;
  }
  // Pointers into options and generated, both of which outlive the write loop.
  std::vector<std::pair<const fs::path*, const std::string*>> outputs = {
      {&options->output, &generated->code}};
  if (generated->access) {
    outputs.emplace_back(&options->access_header, &generated->access->header);
    outputs.emplace_back(&options->access_source, &generated->access->source);
  }
  // The first failed write stops the run; outputs written before it stay in place.
  for (const auto& [path, text] : outputs) {
    if (tolmi::Status s = write_file(*path, *text); !s) {
      std::fprintf(stderr, "tolmi_generate: error: %s\n", s.error().message.c_str());
      return 1;
    }
  }
  if (!options->depfile.empty()) {
    // One rule: the main output depends on every file and folder generate() reported reading, each
    // on a continued line.
    std::string rule = depfile_path(options->output) + ":";
    for (const auto& input : generated->inputs) rule += " \\\n  " + depfile_path(input);
    if (tolmi::Status s = write_file(options->depfile, rule + "\n"); !s) {
      std::fprintf(stderr, "tolmi_generate: error: %s\n", s.error().message.c_str());
      return 1;
    }
  }
  return 0;
}
