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

    // Larger pictures than this are refused rather than allocated.
    static constexpr unsigned kMaxSide = 8192;

protected:
    ~PictureSink() = default;
};

// Picture buffers of one size, used again once nobody holds them (not shown,
// not being painted): the decoders write into these.
class PicturePool {
public:
    using Buffer = PictureSink::Buffer;

    // Starts over at `bytes` a picture with `count` ready; those of the old
    // size live on only with whoever still holds them.
    void reset(size_t bytes, size_t count) {
        buffers_.clear();
        for (size_t i = 0; i < count; ++i) buffers_.push_back(std::make_shared<std::vector<uchar>>(bytes));
    }
    void clear() { buffers_.clear(); }
    // One of `bytes` that only the pool holds, other than `busy`; a new one,
    // kept for later pictures, when every one is held.
    Buffer take(size_t bytes, const Buffer& busy = {}) {
        std::erase_if(buffers_, [bytes](const Buffer& b) { return b->size() != bytes; });
        for (const Buffer& b : buffers_)
            if (b != busy && b.use_count() == 1) return b;
        buffers_.push_back(std::make_shared<std::vector<uchar>>(bytes));
        return buffers_.back();
    }
    size_t size() const { return buffers_.size(); }

private:
    std::vector<Buffer> buffers_;
};
