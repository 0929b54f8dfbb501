#include "framework/runtime/alert/alert_panel_dialog.h"

#include <string>

namespace valdrin {
namespace {

// The icon is drawn larger than the theme's image, as dialogs show it.
constexpr int kIconSize = 64;
// Texts taller than this scroll, so the buttons stay on the screen.
constexpr int kTextsMaxHeight = 320;
constexpr const char* kHelpPopoverKey = "valdrin-help-popover";
// The toolkit breaks a word too long for a line in time that grows with the
// square of its length; a break opportunity this often keeps it quick.
constexpr int kLongestUnbrokenRun = 40;

// The text with an invisible break opportunity (U+200B) inside every run of
// more than kLongestUnbrokenRun characters without white space.
std::string breakable(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  int run = 0;
  for (const char c : text) {
    const bool startsCharacter = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (startsCharacter) {
      if (c == ' ' || c == '\n' || c == '\t') {
        run = 0;
      } else if (++run > kLongestUnbrokenRun) {
        shown += "\xE2\x80\x8B";
        run = 1;
      }
    }
    shown += c;
  }
  return shown;
}

GtkWidget* iconWidget(const VDBadgedIcon& icon) {
  auto surface = icon.render(kIconSize, kIconSize);
  return gtk_image_new_from_surface(surface.get());
}

// Always set as text, never as markup; the headline is made bold through an
// attribute, so nothing in the text itself is read as formatting.
GtkWidget* label(const std::string& text, bool emphasised) {
  GtkWidget* widget = gtk_label_new(breakable(plainAlertText(text)).c_str());
  if (emphasised) {
    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
    gtk_label_set_attributes(GTK_LABEL(widget), attributes);
    pango_attr_list_unref(attributes);
  }
  gtk_label_set_line_wrap(GTK_LABEL(widget), TRUE);
  // A long word (a path, a run of one character) wraps as well.
  gtk_label_set_line_wrap_mode(GTK_LABEL(widget), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_max_width_chars(GTK_LABEL(widget), 60);
  gtk_label_set_xalign(GTK_LABEL(widget), 0);
  return widget;
}

GtkWidget* texts(const VDAlertPanel& panel) {
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_box_pack_start(GTK_BOX(column), label(panel.messageText, true), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), label(panel.informativeText, false), FALSE, FALSE, 0);
  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(scrolled), TRUE);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scrolled), TRUE);
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scrolled), kTextsMaxHeight);
  gtk_container_add(GTK_CONTAINER(scrolled), column);
  return scrolled;
}

void addHelpButton(GtkWidget* dialog, const VDAlertPanel& panel) {
  GtkWidget* help = gtk_button_new_with_label("Help");
  gtk_dialog_add_action_widget(GTK_DIALOG(dialog), help, GTK_RESPONSE_HELP);
  GtkWidget* popover = gtk_popover_new(help);
  GtkWidget* anchor = label(panel.helpAnchor, false);
  gtk_container_set_border_width(GTK_CONTAINER(popover), 6);
  gtk_container_add(GTK_CONTAINER(popover), anchor);
  gtk_widget_show(anchor);
  g_object_set_data(G_OBJECT(dialog), kHelpPopoverKey, popover);
}

}  // namespace

GtkWidget* makeAlertDialog(const VDAlertPanel& panel, const VDBadgedIcon& icon) {
  GtkWidget* dialog = gtk_dialog_new();
  gtk_window_set_title(GTK_WINDOW(dialog), "");
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  // The caller's buttons are the only answers: no close box.
  gtk_window_set_deletable(GTK_WINDOW(dialog), panel.buttons.empty());

  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_container_set_border_width(GTK_CONTAINER(row), 12);
  gtk_box_pack_start(GTK_BOX(row), iconWidget(icon), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), texts(panel), TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), row, TRUE, TRUE, 0);

  GtkWidget* first = nullptr;
  int response = 0;
  for (const auto& button : shownButtons(panel)) {
    // A plain label: an underscore in a title is no mnemonic.
    GtkWidget* widget = gtk_button_new_with_label(plainAlertText(button.title).c_str());
    gtk_widget_set_can_default(widget, TRUE);
    gtk_dialog_add_action_widget(GTK_DIALOG(dialog), widget, response++);
    if (!first) first = widget;
  }
  if (panel.showsHelp) addHelpButton(dialog, panel);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
  gtk_widget_grab_focus(first);
  return dialog;
}

std::optional<std::size_t> runAlertDialog(GtkDialog* dialog, const VDAlertPanel& panel) {
  for (;;) {
    const int response = gtk_dialog_run(dialog);
    if (response >= 0) return static_cast<std::size_t>(response);
    if (response == GTK_RESPONSE_HELP) {
      gtk_popover_popup(GTK_POPOVER(g_object_get_data(G_OBJECT(dialog), kHelpPopoverKey)));
      continue;
    }
    // Closed from the keyboard (Escape) or by the window manager: the dialog
    // still stands. Destroyed, it answers GTK_RESPONSE_NONE.
    if (response == GTK_RESPONSE_DELETE_EVENT && !panel.buttons.empty()) continue;
    return std::nullopt;
  }
}

}  // namespace valdrin
