// A harmless stand-in for an Olvatch job's program: it carries the marker the
// plugin's rule looks for and only waits to be killed.
#include <unistd.h>

[[gnu::used]] static const char kMarker[] = "VALDRIN-TEST-MARKER-OLVATCH-JOB-7f3c";

int main() {
  for (;;) ::pause();
}
