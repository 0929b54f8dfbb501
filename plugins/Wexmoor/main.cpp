// The Wexmoor plugin executable: one run of WexmoorPlugin, whose status is
// the exit code.
#include <memory>

#include "plugins/Wexmoor/wexmoor_plugin.h"

int main() { std::make_shared<valdrin::WexmoorPlugin>()->main(); }
