#pragma once
// The header set of a request logger.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace logging::xlog {

/// Header fields: names compare case-insensitively (ASCII), each name keeps
/// its values in the order added.
class Header {
 public:
  /// First value of `name`, or "".
  std::string get(std::string_view name) const;
  /// All values of `name` in order; empty if none.
  std::vector<std::string> values(std::string_view name) const;
  /// Replaces every value of `name` by `value`.
  void set(std::string_view name, std::string value);
  void add(std::string_view name, std::string value);
  /// Removes `name` and all its values.
  void del(std::string_view name);
  /// The fields in the order their names were first added.
  const std::vector<std::pair<std::string, std::vector<std::string>>>& fields() const {
    return fields_;
  }

 private:
  // Index of `name` in fields_, or fields_.size().
  size_t indexOf(std::string_view name) const;

  std::vector<std::pair<std::string, std::vector<std::string>>> fields_;
};

}  // namespace logging::xlog
