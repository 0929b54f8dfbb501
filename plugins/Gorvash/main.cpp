// The Gorvash plugin executable: one run of GorvashPlugin, whose status is
// the exit code.
#include <memory>

#include "plugins/Gorvash/gorvash_plugin.h"

int main() { std::make_shared<valdrin::GorvashPlugin>()->main(); }
