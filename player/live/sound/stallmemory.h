#pragma once

// The moments in which the machine stood still, as the sound output saw
// them (a virtual machine's host busy elsewhere, a page read back from
// disk): the margin the clock keeps behind arriving sound grows at once to
// cover the longest of them, and shrinks back slowly, as a jitter buffer
// does, so that a machine that stalls again is not heard again. Shared by
// every stream of the program: the stalls are the machine's, not a channel's.
namespace StallMemory {

constexpr double kSpare = 0.08;             // seconds of margin past the stall itself
constexpr double kMost = 0.8;               // the margin never grows past this
constexpr double kShrinkPerSecond = 0.005;  // a 0.3-s stall is forgotten in a minute

// The sound output did not run for `seconds` up to `at` (seconds on the steady clock).
void Stalled(double seconds, double at);
// The margin wanted behind arriving sound at `at`: `base`, or more after a stall.
double Margin(double base, double at);
// Forgets every stall (for tests).
void Forget();

}  // namespace StallMemory
