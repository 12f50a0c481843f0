#include "player/live/keyframes.h"

#include <algorithm>

namespace {

// Whether an H.264 slice (its bytes after the NAL header) is an intra slice:
// first_mb_in_slice, then slice_type, both Exp-Golomb coded.
bool IntraSlice(const uint8_t* p, int size) {
    int bit = 0;
    auto readUe = [&]() -> int {
        int zeros = 0;
        while (bit < size * 8 && !(p[bit / 8] & (0x80 >> (bit % 8)))) {
            ++bit;
            if (++zeros > 20) return -1;
        }
        ++bit;
        int value = 0;
        for (int i = 0; i < zeros; ++i, ++bit) {
            if (bit >= size * 8) return -1;
            value = value << 1 | ((p[bit / 8] >> (7 - bit % 8)) & 1);
        }
        return (1 << zeros) - 1 + value;
    };
    if (readUe() < 0) return false;
    const int type = readUe();
    return type >= 0 && type % 5 == 2;
}

enum class Unit { Other, ParameterSet, Starts, DoesNotStart };

// What one unit after a start code (its first byte at p[0]) says.
Unit Classify(const uint8_t* p, int size, AVCodecID codec) {
    const uint8_t header = p[0];
    switch (codec) {
    case AV_CODEC_ID_H264: {
        const int type = header & 0x1F;
        if (type == 5) return Unit::Starts;
        if (type == 1) return IntraSlice(p + 1, std::min(16, size - 1)) ? Unit::Starts : Unit::DoesNotStart;
        return type == 7 ? Unit::ParameterSet : Unit::Other;
    }
    case AV_CODEC_ID_HEVC: {
        const int type = (header >> 1) & 0x3F;
        if (type >= 16 && type <= 21) return Unit::Starts;
        if (type < 16) return Unit::DoesNotStart;  // the first picture's slice: not random access
        return type == 32 || type == 33 ? Unit::ParameterSet : Unit::Other;
    }
    case AV_CODEC_ID_MPEG1VIDEO:
    case AV_CODEC_ID_MPEG2VIDEO:
        // A picture header: 10 bits of temporal reference, then the coding type.
        if (header == 0x00 && size > 2) return ((p[2] >> 3) & 7) == 1 ? Unit::Starts : Unit::DoesNotStart;
        return header == 0xB3 ? Unit::ParameterSet : Unit::Other;
    case AV_CODEC_ID_MPEG4:
        if (header == 0xB6 && size > 1) return (p[1] >> 6) == 0 ? Unit::Starts : Unit::DoesNotStart;
        return header == 0xB0 ? Unit::ParameterSet : Unit::Other;
    default: return Unit::Other;
    }
}

}  // namespace

AVCodecID Keyframes::VideoCodec(int streamType) {
    switch (streamType) {
    case 0x01: return AV_CODEC_ID_MPEG1VIDEO;
    case 0x02: return AV_CODEC_ID_MPEG2VIDEO;
    case 0x10: return AV_CODEC_ID_MPEG4;
    case 0x1B: return AV_CODEC_ID_H264;
    case 0x24: return AV_CODEC_ID_HEVC;
    default: return AV_CODEC_ID_NONE;
    }
}

bool Keyframes::StartsPictures(const uint8_t* p, int size, AVCodecID codec, bool whole) {
    bool parameterSets = false;
    for (int i = 0; i + 3 < size; ++i) {
        if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1) continue;
        switch (Classify(p + i + 3, size - i - 3, codec)) {
        case Unit::Starts: return true;
        case Unit::DoesNotStart: return false;
        case Unit::ParameterSet: parameterSets = true; break;
        case Unit::Other: break;
        }
        i += 2;
    }
    return !whole && parameterSets;
}

bool Keyframes::UnitLengths(const AVCodecParameters* parameters) {
    // avcC and hvcC begin with their version, 1; Annex B with a start code.
    return parameters && parameters->extradata_size > 0 && parameters->extradata[0] == 1;
}

bool Keyframes::StartsPictures(const AVPacket& picture, AVCodecID codec, bool unitLengths) {
    switch (codec) {
    case AV_CODEC_ID_H264:
    case AV_CODEC_ID_HEVC:
        // From MP4 the units come with their lengths, not start codes: the
        // container's flag says.
        if (unitLengths) return (picture.flags & AV_PKT_FLAG_KEY) != 0;
        return StartsPictures(picture.data, picture.size, codec);
    case AV_CODEC_ID_MPEG1VIDEO:
    case AV_CODEC_ID_MPEG2VIDEO:
    case AV_CODEC_ID_MPEG4: return StartsPictures(picture.data, picture.size, codec);
    default: return (picture.flags & AV_PKT_FLAG_KEY) != 0;
    }
}
