// ValdrinAlertPanel: the alert's modal dialog, run as the console user on that
// user's display by the alert window of a plugin.
//
//   ValdrinAlertPanel --message TEXT --informative TEXT
//
// Shows the two texts and the badged icon with one dismiss button, and ends
// with 0 once the user has dismissed it (2 for wrong arguments, 1 when the
// display cannot be opened).

#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "framework/runtime/alert/badged_icon.h"

// GTK keeps caches for the life of the process on purpose; they are not leaks
// of this program.
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }  // NOLINT

namespace {

// The icon is drawn larger than the theme's image, as dialogs show it.
constexpr int kIconSize = 64;

GtkWidget* iconWidget(const valdrin::VDBadgedIcon& icon) {
  auto surface = icon.render(kIconSize, kIconSize);
  return gtk_image_new_from_surface(surface.get());
}

GtkWidget* label(const std::string& text, bool emphasised) {
  GtkWidget* widget = gtk_label_new(nullptr);
  if (emphasised) {
    char* markup = g_markup_printf_escaped("<b>%s</b>", text.c_str());
    gtk_label_set_markup(GTK_LABEL(widget), markup);
    g_free(markup);
  } else {
    gtk_label_set_text(GTK_LABEL(widget), text.c_str());
  }
  gtk_label_set_line_wrap(GTK_LABEL(widget), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(widget), 60);
  gtk_label_set_xalign(GTK_LABEL(widget), 0);
  return widget;
}

}  // namespace

int main(int argc, char** argv) {
  std::string message;
  std::string informative;
  bool haveMessage = false;
  bool haveInformative = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--message") == 0) {
      message = argv[i + 1];
      haveMessage = true;
    } else if (std::strcmp(argv[i], "--informative") == 0) {
      informative = argv[i + 1];
      haveInformative = true;
    }
  }
  if (argc != 5 || !haveMessage || !haveInformative) {
    std::fputs("usage: ValdrinAlertPanel --message TEXT --informative TEXT\n", stderr);
    return 2;
  }
  g_set_prgname("ValdrinAlertPanel");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("ValdrinAlertPanel: cannot open the display\n", stderr);
    return 1;
  }
  auto logger = std::make_shared<valdrin::VDLogger>("com.orvel.ValdrinFramework.PluginAPI", "ValdrinGUIUtils");
  const valdrin::VDBadgedIcon icon(logger);

  GtkWidget* dialog = gtk_dialog_new_with_buttons("", nullptr, GTK_DIALOG_MODAL, "OK", GTK_RESPONSE_OK, nullptr);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_container_set_border_width(GTK_CONTAINER(row), 12);
  gtk_box_pack_start(GTK_BOX(row), iconWidget(icon), FALSE, FALSE, 0);
  GtkWidget* texts = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_box_pack_start(GTK_BOX(texts), label(message, true), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(texts), label(informative, false), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), texts, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), row, TRUE, TRUE, 0);
  gtk_widget_show_all(dialog);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return 0;
}
