#include <array>

#include "cmdkit/shape.h"
#include "util/console.h"
#include "util/parse_int.h"

namespace commands {

using namespace cmdkit;

namespace {

struct FlavorOption {
  const char* name;
  const char* line;
};

const std::array<FlavorOption, 5> kFlavors = {{
    {"M0C1", "0. M0C1   CPU*1   Mem:512M"},
    {"M1C2", "1. M1C2   CPU*2   Mem:1G"},
    {"M2C4", "2. M2C4   CPU*4   Mem:2G"},
    {"M4C8", "3. M4C8   CPU*8   Mem:4G"},
    {"M8C12", "4. M8C12  CPU*12  Mem:8G"},
}};

void printFlavorOpts() {
  println("");
  for (const auto& f : kFlavors) {
    println(f.line);
  }
  println("");
}

// The leading decimal integer of `line` after blanks, or -1 when there is
// none or it is too large to matter (either way out of range).
long leadingInt(const std::string& line) {
  size_t start = line.find_first_not_of(" \t\r");
  if (start == std::string::npos) {
    return -1;
  }
  size_t end = start;
  if (line[end] == '+' || line[end] == '-') {
    ++end;
  }
  while (end < line.size() && line[end] >= '0' && line[end] <= '9') {
    ++end;
  }
  util::Result<int64_t> v =
      util::parseInt(std::string_view(line).substr(start, end - start), -1'000'000, 1'000'000);
  return v.ok() ? static_cast<long>(v.value()) : -1;
}

// Asks until an index from 0 to 4 is given. Each answer is one whole line;
// at the end of the input no answer can come, so it gives up.
util::Result<int> userPrefFlavorFromCmd() {
  auto& in = *util::console().in;
  for (;;) {
    printFlavorOpts();
    print("Please choose a flavor index: ");
    util::console().out->flush();
    std::string line;
    util::LineEnd end = in.readLine(line);
    bool got = end == util::LineEnd::Newline || !line.empty();
    long index = got ? leadingInt(line) : -1;
    if (index >= 0 && index <= 4) {
      return static_cast<int>(index);
    }
    if (end != util::LineEnd::Newline) {
      println("");
      return localError("No flavor index could be read from standard input.");
    }
    println("Please enter a integer between 0 and 4.");
  }
}

util::Error runChangeFlavorCmd(const NoOptions&, Invocation& in) {
  // The menu comes before the login: an answer that cannot be read needs none.
  auto index = userPrefFlavorFromCmd();
  if (!index.ok()) {
    return index.error();
  }
  const std::string flavor = kFlavors[static_cast<size_t>(index.value())].name;
  auto session = in.session();
  if (!session.ok()) {
    return session.error();
  }
  auto [xl, client] = session.value();
  if (util::Error err = client.SwitchVelkFlavor(&xl, in.args[0], flavor)) {
    return in.fail("Swtich velk flavor failed: ", err, CmdFlavor);
  }
  println("Succeed.");
  return {};
}

constexpr Shape<NoOptions> kChflavor{
    .longText =
        "Change hardware configuration in which the velk app is running. The "
        "configuration only take effect after rebooting the running velk app instances.",
    .apps = AppRule::First,
    .worker = runChangeFlavorCmd,
};

}  // namespace

extern const CommandEntry kChflavorCommand{
    "chflavor <app>", "Change hardware configuration in which the velk app is running.", "other",
    setupFrom<kChflavor>};

}  // namespace commands
