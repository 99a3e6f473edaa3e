#include "util/console.h"

#include "util/sys_error.h"

namespace util {

// Never destroyed: used until exit, also by lines logged while static
// objects are torn down.
Output& stdoutOutput() {
  static FdOutput* out = new FdOutput(1, true);
  return *out;
}

Output& stderrOutput() {
  static FdOutput* err = new FdOutput(2, false);
  return *err;
}

Console& console() {
  static FdInput* in = new FdInput(0);
  static Console c{&stdoutOutput(), &stderrOutput(), in};
  return c;
}

int stdoutWriteError() { return stdoutOutput().error(); }

Error checkOutput() {
  console().out->flush();
  if (int e = stdoutWriteError()) {
    return sysError("write", "/dev/stdout", e);
  }
  return {};
}

}  // namespace util
