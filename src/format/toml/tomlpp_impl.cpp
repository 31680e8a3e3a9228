// The one object that holds toml++'s compiled functions. Everything else includes the
// library with TOML_HEADER_ONLY=0 (set for the whole library and its users) and sees
// declarations only: compiled into every file that includes it, toml++ cost each of them
// several seconds of CPU time.
#define TOML_IMPLEMENTATION
#include <toml++/toml.h>
