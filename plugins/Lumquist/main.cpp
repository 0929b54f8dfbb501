// The Lumquist plugin executable: one run of LumquistPlugin, whose status is
// the exit code.
#include <memory>

#include "plugins/Lumquist/lumquist_plugin.h"

int main() { std::make_shared<valdrin::LumquistPlugin>()->main(); }
