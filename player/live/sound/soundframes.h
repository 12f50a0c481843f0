#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>
#include <functional>

// Cuts a packet of AAC in ADTS or in LOAS/LATM into the frames it carries,
// by their own headers, so that each goes to the decoder alone: a damaged
// frame then costs that frame and not the rest of its packet, and a LATM
// frame that carries the stream's configuration is seen wherever it falls in
// a packet (the decoder drops whatever comes before it whole). Other codecs,
// and bytes that do not follow a header, go on as they are.
namespace SoundFrames {

// Whether packets of this codec are cut.
bool Cuts(AVCodecID codec);

// Calls `frame` for each piece of the packet, in order.
void Cut(AVCodecID codec, const uint8_t* data, int size, const std::function<void(const uint8_t*, int)>& frame);

}  // namespace SoundFrames
