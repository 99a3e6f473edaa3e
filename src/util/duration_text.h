#pragma once
// Durations in the usual compact notation: "1h0m3s", "2m0.25s", "45.5s",
// "1.5ms", "0s".

#include <chrono>
#include <string>

namespace util {

/// At least a second: hours ("h") when any, minutes ("m") when any or when
/// hours were written, then seconds with up to nine fraction digits without
/// trailing zeros and "s". Below a second: the largest of "ms", "µs", "ns"
/// that fits, with its fraction. Zero is "0s"; negative values get "-".
std::string durationText(std::chrono::nanoseconds d);

}  // namespace util
