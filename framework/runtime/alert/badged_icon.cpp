/*
 * Loads two PNG images once and paints them into a cairo context at each drawing. The constructor
 * keeps the images that load and takes the icon's size from the base image, or else from the
 * caution image. render() runs draw() on a new transparent surface, and no drawing depends on an
 * earlier one.
 */
#include "framework/runtime/alert/badged_icon.h"

#include <cmath>

namespace valdrin {
namespace {

// cairo reports a failed load through the surface's status, not a null pointer. Null is returned
// here because draw() tests for it.
CairoSurface loadImage(const std::string& path, VDLogger& logger) {
  CairoSurface image(cairo_image_surface_create_from_png(path.c_str()));
  if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) {
    logger.error("Alert icon image " + path + " could not be loaded: " +
                     cairo_status_to_string(cairo_surface_status(image.get())),
                 true);
    return nullptr;
  }
  return image;
}

// Paints `image` scaled into the rectangle. Its edge pixels are padded
// outwards, so the scaled image does not fade into transparency at its border.
void paintScaled(cairo_t* context, cairo_surface_t* image, double x, double y, double width, double height) {
  const int imageWidth = cairo_image_surface_get_width(image);
  const int imageHeight = cairo_image_surface_get_height(image);
  // A zero scale would put the context into an error state, and cairo would ignore what is drawn
  // after it.
  if (imageWidth <= 0 || imageHeight <= 0 || width <= 0 || height <= 0) return;
  cairo_save(context);
  cairo_rectangle(context, x, y, width, height);
  // The padded source has no bounds, so without the clip the paint would spread beyond the
  // rectangle.
  cairo_clip(context);
  cairo_translate(context, x, y);
  cairo_scale(context, width / imageWidth, height / imageHeight);
  cairo_set_source_surface(context, image, 0, 0);
  // Must follow cairo_set_source_surface, which makes a new pattern with the default extend mode.
  cairo_pattern_set_extend(cairo_get_source(context), CAIRO_EXTEND_PAD);
  cairo_paint(context);
  cairo_restore(context);
}

}  // namespace

VDBadgedIcon::VDBadgedIcon(std::shared_ptr<VDLogger> logger, const std::string& basePath,
                           const std::string& cautionPath)
    : logger_(std::move(logger)), base_(loadImage(basePath, *logger_)), caution_(loadImage(cautionPath, *logger_)) {
  // Without any image the size stays at the fallback.
  if (cairo_surface_t* sized = base_ ? base_.get() : caution_.get()) {
    width_ = cairo_image_surface_get_width(sized);
    height_ = cairo_image_surface_get_height(sized);
  }
}

bool VDBadgedIcon::draw(cairo_t* context, double x, double y, double width, double height) const {
  if (base_) paintScaled(context, base_.get(), x, y, width, height);
  if (caution_) {
    const double left = std::floor(x + width * 0.5);
    const double top = std::floor(y + height * 0.5);
    const double right = std::ceil(x + width);
    const double bottom = std::ceil(y + height);
    paintScaled(context, caution_.get(), left, top, right - left, bottom - top);
  }
  logger_->info("Done drawing alert", false);
  return true;
}

CairoSurface VDBadgedIcon::render(int width, int height) const {
  CairoSurface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  cairo_t* context = cairo_create(surface.get());
  draw(context, 0, 0, width, height);
  cairo_destroy(context);
  // Completes pending drawing before the caller reads the pixels directly.
  cairo_surface_flush(surface.get());
  return surface;
}

}  // namespace valdrin
