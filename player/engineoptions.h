#pragma once

#include <vector>

// Every option the player hands to libVLC, in one place: the library's own
// settings when the engine starts, and those given to each stream opened.
namespace EngineOptions {

// Arguments of the libVLC instance.
const std::vector<const char*>& Instance();

// Options of each media opened (":name=value").
const std::vector<const char*>& Media();

}  // namespace EngineOptions
