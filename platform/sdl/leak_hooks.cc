// Under the leak checker: the system's GL driver and D-Bus keep a few allocations for the
// process's life, and the driver is unloaded with them still held, which leaves the checker no
// name to match. The driver is kept loaded so its frames keep their names, and those
// allocations, not ours, are left out of the report.
#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>

#include <initializer_list>

namespace {
const bool kKeptLoaded = [] {
  for (const char* lib : {"libGLX_mesa.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"}) {
    dlopen(lib, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
  }
  return true;
}();
}  // namespace

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libX11.so\nleak:libGLX_mesa.so\nleak:swrast_dri.so\nleak:libLLVM\n";
}
// A run's output stays its own.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif
