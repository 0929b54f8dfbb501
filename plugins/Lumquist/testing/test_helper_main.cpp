// A harmless stand-in for a Lumquist job's program: it carries the marker the
// plugin's rule looks for and only waits to be killed.
#include <unistd.h>

[[gnu::used]] static const char kMarker[] = "VALDRIN-TEST-MARKER-LUMQUIST-JOB-41d9";

int main() {
  for (;;) ::pause();
}
