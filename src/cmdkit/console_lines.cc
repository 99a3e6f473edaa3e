/*
 * Writes command text through util::console(), which is asked anew on each call.
 */
#include "cmdkit/console_lines.h"

#include "util/console.h"

namespace cmdkit {

void println(const std::string& text) { *util::console().out << text << '\n'; }
void print(const std::string& text) { *util::console().out << text; }

}  // namespace cmdkit
