#include "http/transport.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "util/ascii.h"

namespace http {
std::string Headers::get(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (util::equalFold(k, name)) {
      return v;
    }
  }
  return {};
}

std::vector<std::string> Headers::values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : fields_) {
    if (util::equalFold(k, name)) {
      out.push_back(v);
    }
  }
  return out;
}

bool Headers::has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const auto& f) { return util::equalFold(f.first, name); });
}

void Headers::set(std::string_view name, std::string value) {
  // Keep the field where it first appeared so that a replaced header does not
  // move to the end of the request.
  auto first = std::find_if(fields_.begin(), fields_.end(),
                            [&](const auto& f) { return util::equalFold(f.first, name); });
  if (first == fields_.end()) {
    fields_.emplace_back(std::string(name), std::move(value));
    return;
  }
  first->second = std::move(value);
  fields_.erase(std::remove_if(first + 1, fields_.end(),
                               [&](const auto& f) { return util::equalFold(f.first, name); }),
                fields_.end());
}

void Headers::add(std::string_view name, std::string value) {
  fields_.emplace_back(std::string(name), std::move(value));
}

void Headers::del(std::string_view name) {
  fields_.erase(std::remove_if(fields_.begin(), fields_.end(),
                               [&](const auto& f) { return util::equalFold(f.first, name); }),
                fields_.end());
}

util::Result<std::string> readAll(Body& body) {
  return readAll(body, std::numeric_limits<size_t>::max());
}

util::Error replyTooLarge(size_t limit) {
  std::string size = limit % (size_t{1} << 20) == 0 ? std::to_string(limit >> 20) + " MiB"
                                                    : std::to_string(limit) + " bytes";
  return util::Error::plain("reply body larger than " + size);
}

util::Result<std::string> readAll(Body& body, size_t limit) {
  std::string out;
  char buf[32 * 1024];
  for (;;) {
    util::Result<size_t> n = body.read(buf, sizeof buf);
    if (!n.ok()) {
      return {std::move(out), n.error()};
    }
    if (n.value() == 0) {
      return out;
    }
    if (n.value() > limit - out.size()) {
      return replyTooLarge(limit);
    }
    out.append(buf, n.value());
  }
}

util::Error Body::forEachPiece(const PieceFn& piece) {
  constexpr size_t kBuf = 512 * 1024;  // as large as the transport's receive buffer
  std::unique_ptr<char[]> buf(new char[kBuf]);
  for (;;) {
    util::Result<size_t> n = read(buf.get(), kBuf);
    if (!n.ok()) {
      return n.error();
    }
    if (n.value() == 0) {
      return {};
    }
    if (util::Error err = piece(std::string_view(buf.get(), n.value()))) {
      return err;
    }
  }
}

util::Error readAll(Body& body, util::Spool& into) {
  return body.forEachPiece([&](std::string_view data) { return into.append(data); });
}

}  // namespace http
