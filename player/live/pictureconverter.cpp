/*
 * Turns a decoded frame into a tightly packed BGRA image at its shown size. ShownSize makes the
 * pixels square, caps the pixel count and the side length, and rounds each side down to an even
 * number; convert then scales into a pooled buffer with one reused scaler.
 */
#include "player/live/pictureconverter.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>

PictureConverter::~PictureConverter() { sws_freeContext(scaler_); }

void PictureConverter::ShownSize(int width, int height, AVRational sampleAspect, unsigned& shownWidth,
                                 unsigned& shownHeight) {
    double w = width, h = height;
    // Pictures with non-square pixels are widened or narrowed to their shape.
    if (sampleAspect.num > 0 && sampleAspect.den > 0) w *= std::clamp(av_q2d(sampleAspect), 0.01, 100.0);
    double scale = 1;
    // The pixel cap keeps the aspect by scaling both sides by the square root: 7680x4320 holds
    // four times kMaxPixels, so the scale is 0.5.
    if (w * h > kMaxPixels) scale = std::sqrt(kMaxPixels / (w * h));
    scale = std::min({scale, double(kMaxSide) / w, double(kMaxSide) / h});
    w *= scale;
    h *= scale;
    // Clearing the low bit makes the side even, and the clamp keeps it at least 2; for example,
    // 1081 becomes 1080.
    shownWidth = unsigned(std::clamp(std::lround(w), 2L, long(kMaxSide))) & ~1u;
    shownHeight = unsigned(std::clamp(std::lround(h), 2L, long(kMaxSide))) & ~1u;
}

bool PictureConverter::convert(const AVFrame* f, PictureSink::Buffer& image, unsigned& width, unsigned& height) {
    if (f->width <= 0 || f->height <= 0) return false;
    ShownSize(f->width, f->height, f->sample_aspect_ratio, width, height);
    // The cached context is reused while the sizes and formats stay the same, and rebuilt when
    // they change.
    scaler_ = sws_getCachedContext(scaler_, f->width, f->height, AVPixelFormat(f->format), int(width), int(height),
                                   AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!scaler_) return false;
    image = pool_.take(size_t(width) * height * 4);
    uint8_t* planes[4] = {image->data(), nullptr, nullptr, nullptr};
    // One packed plane, four bytes a pixel, with no row padding.
    const int strides[4] = {int(width * 4), 0, 0, 0};
    sws_scale(scaler_, f->data, f->linesize, 0, f->height, planes, strides);
    return true;
}
