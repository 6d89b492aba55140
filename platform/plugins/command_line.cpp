/*
 * Reads this process's own argument list from /proc/self/cmdline, where each argument ends with a
 * NUL byte, and its working directory through getcwd, doubling the buffer until the path fits.
 */
#include "plugins/command_line.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace tolmi::plugins {

Result<std::vector<std::string>> own_command_line() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  if (!file) return make_error("cannot read /proc/self/cmdline");
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\0', start);
    // A last argument without a closing NUL is still kept whole, while a trailing NUL just ends
    // the loop, so "a\0b\0" gives two arguments and no empty third one.
    if (end == std::string::npos) {
      args.push_back(text.substr(start));
      break;
    }
    args.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

Result<std::string> own_working_directory() {
  std::string buffer(256, '\0');
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::strlen(buffer.c_str()));
      return buffer;
    }
    if (errno != ERANGE) return make_error(std::string("getcwd: ") + std::strerror(errno));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace tolmi::plugins
