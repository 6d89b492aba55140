#include "lib/run.hpp"

int main(int argc, char** argv) { return tolmi::run(argc, argv); }
