#pragma once
// The panel program's dialog, apart from its entry, so a test on a display can
// build one and look at it.

#include <gtk/gtk.h>

#include <cstddef>
#include <optional>

#include "framework/runtime/alert/alert_panel.h"
#include "framework/runtime/alert/badged_icon.h"

namespace valdrin {

// The dialog for `panel`, built but not shown: the icon, the two texts as
// plain labels (scrolled when they are too long for the screen), and the
// shown buttons in order with the response ids 0, 1, ...; the first is the
// default and has the focus. With showsHelp there is a help button
// (GTK_RESPONSE_HELP) whose popover shows the anchor.
GtkWidget* makeAlertDialog(const VDAlertPanel& panel, const VDBadgedIcon& icon);

// Runs the dialog until one of the shown buttons is pressed and answers its
// index. The help button only shows its anchor. Closing the window ends the
// one-button panel of a caller that added no buttons (as it always has) and
// is ignored otherwise: a caller's buttons are the only answers. Nothing
// when the dialog ended without a press (closed, or destroyed from outside).
std::optional<std::size_t> runAlertDialog(GtkDialog* dialog, const VDAlertPanel& panel);

}  // namespace valdrin
