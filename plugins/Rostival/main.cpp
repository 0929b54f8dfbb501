// The Rostival plugin executable: one run of RostivalPlugin, whose status is
// the exit code.
#include <memory>

#include "plugins/Rostival/rostival_plugin.h"

int main() { std::make_shared<valdrin::RostivalPlugin>()->main(); }
