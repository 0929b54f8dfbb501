// For the database tests: another process's writer. Opens the database at
// its first argument read-write, as a second program would, and exits 0 when
// the setting named by its second argument reads "1" (1 when it does not, 2
// on bad usage or when the database cannot be opened).
#include "framework/runtime/database/database.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const auto database = valdrin::VDDatabase::open(vorne::FileURL(argv[1]));
  if (!database) return 2;
  return database->readSetting(argv[2]) == "1" ? 0 : 1;
}
