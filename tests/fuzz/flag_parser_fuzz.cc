// The command-line flag parser on arbitrary words: flags of every type, long
// and short, in any position and combination.

#include <cstddef>
#include <cstdint>

#include "cli/flag_parser.h"
#include "cli/flag_set.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args = fuzzing::splitNul(data, size);
  bool b = false;
  bool help = false;
  int n = 0;
  std::string s;
  std::string t;
  cli::FlagSet fs;
  fs.boolVarP(&b, "bool", 'b', false, "a bool");
  fs.boolVarP(&help, "help", 'h', false, "help");
  fs.intVarP(&n, "num", 'n', 0, "an int");
  fs.stringVarP(&s, "str", 's', "", "a string");
  fs.stringVarP(&t, "text", '\0', "x", "a string without shorthand");
  cli::ParseSet set;
  for (cli::Flag& f : fs.all()) {
    set.flags.push_back(&f);
  }
  (void)cli::firstWord(set, args);
  util::Result<std::vector<std::string>> words = cli::parseFlags(set, args);
  if (words.ok() && words.value().size() > args.size()) {
    fuzzing::fail("more words than arguments");
  }
  (void)fs.usages();
  return 0;
}
