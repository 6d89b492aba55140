#pragma once

namespace tolmi {

// The program: start-up, the window shell and its event loop. Returns the exit status.
int run(int argc, char** argv);

}  // namespace tolmi
