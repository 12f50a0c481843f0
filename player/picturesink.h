#pragma once

#include <QtGlobal>

#include <memory>
#include <vector>

// Where a decoder of ours hands the pictures it has converted: a width x
// height RV32 picture (lines of width * 4 bytes) becomes the newest shown.
// The live path reaches the view only through this, so that it can be loaded
// on its own, after the window is up.
class PictureSink {
public:
    using Buffer = std::shared_ptr<std::vector<uchar>>;
    virtual void showPicture(Buffer picture, unsigned width, unsigned height) = 0;

protected:
    ~PictureSink() = default;
};
