/*
 * Converts between bytes and base64 text by packing bits into an integer and taking them out in
 * groups of 6 or 8. The variant picks the alphabet and the padding rule; reverse tables built at
 * compile time turn digits back into values. Decoding settles padding and length first, then
 * checks digits one by one and gives up at the first bad one.
 */
#include "util/base64.h"

#include <array>
#include <cstdint>

namespace util {
namespace {

constexpr std::string_view kStdAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

bool isUrl(Base64 enc) { return enc == Base64::Url || enc == Base64::RawUrl; }
bool isPadded(Base64 enc) { return enc == Base64::Std || enc == Base64::Url; }

// 0xff marks a byte outside the alphabet.
constexpr std::array<uint8_t, 256> reverse(std::string_view alphabet) {
  std::array<uint8_t, 256> r{};
  r.fill(0xff);
  for (size_t i = 0; i < alphabet.size(); ++i) {
    r[static_cast<uint8_t>(alphabet[i])] = static_cast<uint8_t>(i);
  }
  return r;
}

constexpr std::array<uint8_t, 256> kStdReverse = reverse(kStdAlphabet);
constexpr std::array<uint8_t, 256> kUrlReverse = reverse(kUrlAlphabet);

Error illegalAt(size_t offset) {
  return Error::plain("illegal base64 data at input byte " + std::to_string(offset));
}

}  // namespace

std::string base64Encode(std::string_view data, Base64 enc) {
  const std::string_view alphabet = isUrl(enc) ? kUrlAlphabet : kStdAlphabet;
  std::string out;
  // Rounds up to whole groups of four: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(data[i])) << 16 |
                       static_cast<uint32_t>(static_cast<uint8_t>(data[i + 1])) << 8 |
                       static_cast<uint8_t>(data[i + 2]);
    out += alphabet[v >> 18 & 0x3f];
    out += alphabet[v >> 12 & 0x3f];
    out += alphabet[v >> 6 & 0x3f];
    out += alphabet[v & 0x3f];
  }
  const size_t rest = data.size() - i;
  if (rest == 0) {
    return out;
  }
  // The tail sits in the high bits as if zero bytes followed. "f" (0x66) gives digits 25 and 32,
  // "Zg", then two "=".
  uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(data[i])) << 16;
  if (rest == 2) {
    v |= static_cast<uint32_t>(static_cast<uint8_t>(data[i + 1])) << 8;
  }
  out += alphabet[v >> 18 & 0x3f];
  out += alphabet[v >> 12 & 0x3f];
  if (rest == 2) {
    out += alphabet[v >> 6 & 0x3f];
  }
  if (isPadded(enc)) {
    out.append(3 - rest, '=');
  }
  return out;
}

Result<std::string> base64Decode(std::string_view text, Base64 enc) {
  const std::array<uint8_t, 256>& rev = isUrl(enc) ? kUrlReverse : kStdReverse;
  size_t dataLen = text.size();
  if (isPadded(enc)) {
    if (text.size() % 4 != 0) {
      return illegalAt(text.size());
    }
    // At most two "=" and only at the very end.
    while (dataLen > 0 && text.size() - dataLen < 2 && text[dataLen - 1] == '=') {
      // Stopping after two leaves the first "=" of "Z===" among the digits, where the table lookup
      // rejects it at offset 1.
      --dataLen;
    }
  }
  // A lone last digit carries 6 bits, too few for a byte.
  if (dataLen % 4 == 1) {
    return illegalAt(dataLen - 1);
  }
  std::string out;
  out.reserve(dataLen / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < dataLen; ++i) {
    const uint8_t d = rev[static_cast<uint8_t>(text[i])];
    if (d == 0xff) {
      return illegalAt(i);
    }
    // Old bits shift out at the top of the unsigned value harmlessly, as fewer than 8 are still
    // pending. Over four digits, bits runs 6, 4, 2, 0 and three bytes come out.
    acc = acc << 6 | d;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(acc >> bits & 0xff);
    }
  }
  return out;
}

}  // namespace util
