// ValdrinAlertPanel: the alert's modal dialog, run as the console user on that
// user's display by the alert window of a plugin.
//
//   ValdrinAlertPanel --message TEXT --informative TEXT [--button TITLE TAG]... [--help-anchor TEXT]
//
// Shows the two texts and the badged icon with the given buttons (one "OK"
// button answering 1000 without any) and a help button with --help-anchor.
// When a button is pressed it writes that button's tag and a line feed on
// standard output. Ends with 0 once the dialog has ended (2 for wrong
// arguments, 1 when the display cannot be opened).

#include <gtk/gtk.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "framework/runtime/alert/alert_panel.h"
#include "framework/runtime/alert/alert_panel_dialog.h"
#include "framework/runtime/alert/badged_icon.h"

// GTK keeps caches for the life of the process on purpose; they are not leaks
// of this program.
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }  // NOLINT

int main(int argc, char** argv) {
  const auto panel = valdrin::parseAlertPanelArguments(std::vector<std::string>(argv + 1, argv + argc));
  if (!panel) {
    std::fputs(
        "usage: ValdrinAlertPanel --message TEXT --informative TEXT [--button TITLE TAG]... "
        "[--help-anchor TEXT]\n",
        stderr);
    return 2;
  }
  g_set_prgname("ValdrinAlertPanel");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("ValdrinAlertPanel: cannot open the display\n", stderr);
    return 1;
  }
  auto logger = std::make_shared<valdrin::VDLogger>("com.orvel.ValdrinFramework.PluginAPI", "ValdrinGUIUtils");
  const valdrin::VDBadgedIcon icon(logger);

  // Held, so the dialog outlives a destruction from outside until we are done.
  GtkWidget* dialog = GTK_WIDGET(g_object_ref(valdrin::makeAlertDialog(*panel, icon)));
  gtk_widget_show_all(dialog);
  const auto pressed = valdrin::runAlertDialog(GTK_DIALOG(dialog), *panel);
  gtk_widget_destroy(dialog);
  g_object_unref(dialog);
  if (pressed) {
    const auto line = valdrin::alertPanelAnswerLine(valdrin::shownButtons(*panel)[*pressed].tag);
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
  }
  return 0;
}
