// A window shell of another build, which the program must refuse before entering it.
extern "C" {
__attribute__((visibility("default"))) const char* tolmi_shell_interface() {
  return "0.0.0-another-build";
}
__attribute__((visibility("default"))) int tolmi_shell_run(void* /*start*/) { return 42; }
}
