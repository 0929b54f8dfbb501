// The Quelbin plugin executable: one run of QuelbinAPlugin, whose status is
// the exit code.
#include <memory>

#include "plugins/Quelbin/quelbin_plugin.h"

int main() { std::make_shared<valdrin::QuelbinAPlugin>()->main(); }
