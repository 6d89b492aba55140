#include "lib/entry.hpp"

// entry_point: nothing but the start-up.
int main(int argc, char** argv) { return tolmi::start_program({argv, argv + argc}); }
