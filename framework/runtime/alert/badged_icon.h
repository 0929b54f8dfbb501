#pragma once
// The alert's icon: the drive-security icon of the desktop's icon theme with
// the theme's warning image over its lower-right quarter. It is drawn afresh
// whenever it is rendered, as an image with a drawing procedure would be.

#include <cairo.h>

#include <memory>
#include <string>

#include "framework/runtime/logger/logger.h"

namespace valdrin {

// Debian's Adwaita theme (package adwaita-icon-theme): "security-high" stands
// for the disk-encryption feature, "dialog-warning" is the caution image.
inline constexpr const char* kAlertBaseIconPath = "/usr/share/icons/Adwaita/48x48/legacy/security-high.png";
inline constexpr const char* kAlertCautionIconPath = "/usr/share/icons/Adwaita/48x48/legacy/dialog-warning.png";
// The size drawn when neither image can be loaded.
inline constexpr int kAlertFallbackIconSize = 48;

struct CairoSurfaceDeleter {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using CairoSurface = std::unique_ptr<cairo_surface_t, CairoSurfaceDeleter>;

class VDBadgedIcon {
 public:
  // A missing or unreadable image is logged and left out of the drawing; the
  // icon is drawn with whatever remains.
  VDBadgedIcon(std::shared_ptr<VDLogger> logger, const std::string& basePath = kAlertBaseIconPath,
               const std::string& cautionPath = kAlertCautionIconPath);

  // The base icon's size (the caution image's, or the fallback, without one).
  int width() const { return width_; }
  int height() const { return height_; }

  // The drawing procedure: the base icon over the whole rectangle (cairo's
  // top-left origin), the caution image over its lower-right quarter with the
  // quarter's edges moved outwards to whole points; logs "Done drawing alert".
  bool draw(cairo_t* context, double x, double y, double width, double height) const;

  // Renders the icon into a new ARGB image of the given size.
  CairoSurface render(int width, int height) const;

 private:
  std::shared_ptr<VDLogger> logger_;
  CairoSurface base_;
  CairoSurface caution_;
  int width_ = kAlertFallbackIconSize;
  int height_ = kAlertFallbackIconSize;
};

}  // namespace valdrin
