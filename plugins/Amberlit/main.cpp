// The Amberlit plugin executable: one run of AmberlitPlugin, whose status is
// the exit code.
#include <memory>

#include "plugins/Amberlit/amberlit_plugin.h"

int main() { std::make_shared<valdrin::AmberlitPlugin>()->main(); }
