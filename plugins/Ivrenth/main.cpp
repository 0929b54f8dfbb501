// The Ivrenth plugin executable: one run of IvrenthPlugin, whose status is
// the exit code.
#include <memory>

#include "plugins/Ivrenth/ivrenth_plugin.h"

int main() { std::make_shared<valdrin::IvrenthPlugin>()->main(); }
