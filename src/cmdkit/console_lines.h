#pragma once
// The lines a command prints on standard output, through the console.

#include <string>

namespace cmdkit {

/// Writes `text` and a newline to the console's standard output.
void println(const std::string& text);
/// Writes `text` as is to the console's standard output.
void print(const std::string& text);

}  // namespace cmdkit
