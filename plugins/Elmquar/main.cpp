// The Elmquar plugin executable: one run of ElmquarPlugin, whose status is
// the exit code.
#include <memory>

#include "plugins/Elmquar/elmquar_plugin.h"

int main() { std::make_shared<valdrin::ElmquarPlugin>()->main(); }
