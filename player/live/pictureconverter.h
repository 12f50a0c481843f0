#pragma once

#include "player/picturesink.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <vector>

struct SwsContext;

// Turns a decoded picture into what the view paints (RV32), when it is
// shown rather than when it is decoded, so that pictures waiting their turn
// stay small and late ones cost nothing. Pixels are made square and the
// picture is kept within bounds the view can hold.
class PictureConverter {
public:
    static constexpr unsigned kMaxSide = PictureSink::kMaxSide;
    static constexpr double kMaxPixels = 3840.0 * 2160.0;  // shown larger, a picture is scaled down

    PictureConverter() = default;
    ~PictureConverter();
    PictureConverter(const PictureConverter&) = delete;
    PictureConverter& operator=(const PictureConverter&) = delete;

    // The size the picture is shown at.
    static void ShownSize(int width, int height, AVRational sampleAspect, unsigned& shownWidth, unsigned& shownHeight);
    // False when the picture cannot be converted.
    bool convert(const AVFrame* frame, PictureSink::Buffer& image, unsigned& width, unsigned& height);

private:
    SwsContext* scaler_ = nullptr;
    PicturePool pool_;
};
