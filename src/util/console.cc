#include "util/console.h"

namespace util {

Console& console() {
  static Console c;
  return c;
}

}  // namespace util
