/*
 * Stores header fields in a vector searched from the front. Every operation by name goes through
 * indexOf and compares its result with fields_.size(), the "not found" value, before touching an
 * entry.
 */
#include "logging/header.h"

#include "util/ascii.h"

namespace logging::xlog {
size_t Header::indexOf(std::string_view name) const {
  size_t i = 0;
  while (i < fields_.size() && !util::equalFold(fields_[i].first, name)) {
    ++i;
  }
  return i;
}

std::string Header::get(std::string_view name) const {
  const size_t i = indexOf(name);
  return i < fields_.size() && !fields_[i].second.empty() ? fields_[i].second.front()
                                                          : std::string();
}

std::vector<std::string> Header::values(std::string_view name) const {
  const size_t i = indexOf(name);
  return i < fields_.size() ? fields_[i].second : std::vector<std::string>();
}

void Header::set(std::string_view name, std::string value) {
  const size_t i = indexOf(name);
  if (i < fields_.size()) {
    // The name keeps its first spelling and position: after add("X-Id", "1"), set("x-id", "2")
    // leaves "X-Id" with the single value "2".
    fields_[i].second.assign(1, std::move(value));
  } else {
    fields_.emplace_back(std::string(name), std::vector<std::string>{std::move(value)});
  }
}

void Header::add(std::string_view name, std::string value) {
  const size_t i = indexOf(name);
  if (i < fields_.size()) {
    fields_[i].second.push_back(std::move(value));
  } else {
    fields_.emplace_back(std::string(name), std::vector<std::string>{std::move(value)});
  }
}

void Header::del(std::string_view name) {
  const size_t i = indexOf(name);
  if (i < fields_.size()) {
    // Later fields move down by one, which keeps their order but outdates indexes obtained
    // earlier.
    fields_.erase(fields_.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

}  // namespace logging::xlog
