#include "util/console.h"

#include "util/display_text.h"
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
  // One place for every message: a server's error text, a daemon's progress
  // line or a file name from a cloned repository may hold escape sequences.
  static ShownOutput* out = new ShownOutput(stdoutOutput());
  static ShownOutput* err = new ShownOutput(stderrOutput());
  static Console c{out, err, in};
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
