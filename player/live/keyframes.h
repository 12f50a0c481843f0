#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>

// Where pictures can be joined: the one rule the decoder (which waits for
// such a picture before it decodes) and the held reads (which keep the
// stream from the newest one on) both go by.
namespace Keyframes {

// The codec of a programme table's stream type, for pictures; none for others.
AVCodecID VideoCodec(int streamType);

// Whether the picture whose bytes begin at p decodes without those before
// it: an H.264 IDR or intra slice (broadcasts often send no IDR, only intra
// pictures), an HEVC random-access picture, an MPEG-1/2 intra picture, an
// MPEG-4 intra VOP. With only the picture's first bytes in hand (`whole`
// false), parameter sets that the bytes end after, before any picture
// data, count as its start: encoders send them with each keyframe.
bool StartsPictures(const uint8_t* p, int size, AVCodecID codec, bool whole = true);

// The same for a whole picture as a demuxer gives it: by its bytes where
// the codec's start codes tell, else (Windows Media, VC-1 in ASF, H.264 in
// MP4, its units led by their lengths: `unitLengths`) by the container's
// keyframe flag.
bool StartsPictures(const AVPacket& picture, AVCodecID codec, bool unitLengths = false);

// Whether a stream's H.264 or HEVC units are led by their lengths (as MP4
// stores them), not by start codes: its codec set-up says.
bool UnitLengths(const AVCodecParameters* parameters);

}  // namespace Keyframes
