#pragma once

// What the live path's sound is on its way to the card: 16-bit stereo at 48 kHz.
namespace SoundFormat {
constexpr int kRate = 48000;
constexpr int kChannels = 2;
}  // namespace SoundFormat
