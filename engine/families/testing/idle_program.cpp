// A harmless program for the families' test infections, for jobs whose
// arguments the sleeper would refuse: whatever its arguments, it waits an
// hour and ends.
#include <unistd.h>

int main() {
  unsigned left = 3600;
  while (left > 0) left = ::sleep(left);
  return 0;
}
