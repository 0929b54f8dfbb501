// The Vantrel plugin executable: one run of VantrelPlugin, whose status is
// the exit code.
#include <memory>

#include "plugins/Vantrel/vantrel_plugin.h"

int main() { std::make_shared<valdrin::VantrelPlugin>()->main(); }
