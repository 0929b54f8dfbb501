// The Sarnox plugin executable: one run of SarnoxPlugin, whose status is the
// exit code.
#include <memory>

#include "plugins/Sarnox/sarnox_plugin.h"

int main() { std::make_shared<valdrin::SarnoxPlugin>()->main(); }
