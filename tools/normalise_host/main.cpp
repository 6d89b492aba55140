// Writes its one argument as the URL parser writes the host of a special URL ("Tolmi.Example"
// gives "tolmi.example"), or why it is no host. The build runs it on host settings before
// anything compares them with hosts of parsed URLs.
#include <cstdio>

#include "url/url.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: normalise_host HOST\n", stderr);
    return 2;
  }
  const auto host = tolmi::url::parse_host(argv[1], false);
  if (!host) {
    std::fprintf(stderr, "%s\n", host.error().message.c_str());
    return 1;
  }
  std::fputs(host.value().c_str(), stdout);
  return 0;
}
