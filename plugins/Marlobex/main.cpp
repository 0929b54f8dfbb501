// The Marlobex plugin executable: one run of MarlobexPlugin, whose status is
// the exit code.
#include <memory>

#include "plugins/Marlobex/marlobex_plugin.h"

int main() { std::make_shared<valdrin::MarlobexPlugin>()->main(); }
