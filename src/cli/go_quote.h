#pragma once
// Quoting of strings the way the usual Go formatting verbs print them, so
// that error texts and listings match what users of such tools expect.

#include <string>
#include <string_view>
#include <vector>

namespace cli {

/// `s` in double quotes with \" \\ \a \b \f \n \r \t \v escapes, other
/// control bytes and invalid UTF-8 bytes as \xNN, non-printable characters as
/// \uNNNN or \UNNNNNNNN; printable UTF-8 is kept as it is (like %q).
std::string goQuote(std::string_view s);

/// One character in single quotes with the same escapes ('v', '\'', '\x01').
std::string goQuoteRune(char32_t r);

/// `s` in back quotes when that shows it unchanged (valid UTF-8, no back
/// quote, no control character but tab, no byte-order mark), else goQuote(s).
std::string goBackquote(std::string_view s);

/// A list of strings like %#q prints one: "[`a` `b`]".
std::string goList(const std::vector<std::string>& items);

}  // namespace cli
