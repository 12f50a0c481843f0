#include "player/live/sound/soundframes.h"

namespace {

// The length of the frame whose header starts at p, 0 when none starts there.
int FrameLength(AVCodecID codec, const uint8_t* p, int size) {
    if (codec == AV_CODEC_ID_AAC) {
        // ADTS: 12 bits of sync, the frame's length in 13 bits from bit 30, header included.
        if (size < 7 || p[0] != 0xFF || (p[1] & 0xF6) != 0xF0) return 0;
        const int length = (p[3] & 0x03) << 11 | p[4] << 3 | p[5] >> 5;
        return length >= 7 ? length : 0;
    }
    // LOAS: 11 bits of sync (0x2B7), then 13 bits of length after the 3 bytes.
    if (size < 3 || p[0] != 0x56 || (p[1] & 0xE0) != 0xE0) return 0;
    return 3 + ((p[1] & 0x1F) << 8 | p[2]);
}

}  // namespace

bool SoundFrames::Cuts(AVCodecID codec) { return codec == AV_CODEC_ID_AAC || codec == AV_CODEC_ID_AAC_LATM; }

void SoundFrames::Cut(AVCodecID codec, const uint8_t* data, int size,
                      const std::function<void(const uint8_t*, int)>& frame) {
    if (!Cuts(codec)) {
        if (size > 0) frame(data, size);
        return;
    }
    int at = 0;
    while (at < size) {
        const int length = FrameLength(codec, data + at, size - at);
        if (length == 0 || length > size - at) {
            // No header here, or a frame cut short: what is left goes as it is.
            frame(data + at, size - at);
            return;
        }
        frame(data + at, length);
        at += length;
    }
}
