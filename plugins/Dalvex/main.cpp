// The Dalvex plugin executable: one run of DalvexPlugin, whose status is the
// exit code.
#include <memory>

#include "plugins/Dalvex/dalvex_plugin.h"

int main() { std::make_shared<valdrin::DalvexPlugin>()->main(); }
