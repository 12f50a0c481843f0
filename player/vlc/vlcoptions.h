#pragma once

#include <vector>

// Every option the player hands to libVLC, in one place.
namespace VlcOptions {

// Arguments of the libVLC instance.
const std::vector<const char*>& Instance();

}  // namespace VlcOptions
