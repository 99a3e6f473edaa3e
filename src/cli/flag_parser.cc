/*
 * Splits a command line into flag values and positional words. parseFlags walks the words and
 * hands each flag to the long or the shorthand parser, which may move the shared index past a
 * following value; both store through setFlag. firstWord makes a similar walk without setting
 * anything, so that a caller can find a command name before it knows which flags apply.
 */
#include "cli/flag_parser.h"

#include "cli/go_quote.h"

namespace cli {
namespace {

// Stores the value and marks the flag as given. On failure the message names both spellings, as in
// "-i, --index", whichever one was typed.
util::Error setFlag(Flag& f, const std::string& value) {
  if (util::Error e = f.set(value)) {
    const std::string shown =
        f.shorthand ? std::string("-") + f.shorthand + ", --" + f.name : "--" + f.name;
    return util::Error::plain("invalid argument " + goQuote(value) + " for " + goQuote(shown) +
                              " flag: " + e.text());
  }
  f.changed = true;
  return {};
}

util::Error parseLong(const ParseSet& set, const std::vector<std::string>& args, std::size_t& i) {
  const std::string& word = args[i];
  const std::string_view body = std::string_view(word).substr(2);
  // parseFlags handles a bare "--" itself, so body has at least one character here.
  if (body[0] == '-' || body[0] == '=') return util::Error::plain("bad flag syntax: " + word);
  const std::size_t eq = body.find('=');
  // Without "=" eq is npos and the name is the whole body. With folder=x=y the first "=" splits,
  // giving the value x=y.
  const std::string_view name = body.substr(0, eq);
  Flag* f = set.lookup(name);
  if (!f) return util::Error::plain("unknown flag: --" + std::string(name));
  std::string value;
  if (eq != std::string_view::npos) {
    value = body.substr(eq + 1);
  } else if (f->type == FlagType::Bool) {
    value = "true";
  } else if (i + 1 < args.size()) {
    // Takes the next word whatever it looks like, so "--folder --local" sets folder to --local.
    // Moving i keeps parseFlags from reading that word again.
    value = args[++i];
  } else {
    return util::Error::plain("flag needs an argument: " + word);
  }
  return setFlag(*f, value);
}

// A run of shorthands: bools are set one after the other; the first flag
// that takes a value takes the rest of the run, or the next word.
util::Error parseShort(const ParseSet& set, const std::vector<std::string>& args, std::size_t& i) {
  const std::string& word = args[i];
  const std::string_view run = std::string_view(word).substr(1);
  std::size_t j = 0;
  while (j < run.size()) {
    const char c = run[j];
    const std::string quoted = goQuoteRune(static_cast<unsigned char>(c));
    Flag* f = set.lookupShorthand(c);
    if (!f) return util::Error::plain("unknown shorthand flag: " + quoted + " in " + word);
    const std::string_view rest = run.substr(j + 1);
    std::string value;
    // "-f=src" gives src. A lone "=" after the letter is not a separator, so "-f=" gives a value
    // flag "=" itself.
    if (rest.size() > 1 && rest[0] == '=') {
      value = rest.substr(1);
      j = run.size();
    } else if (f->type == FlagType::Bool) {
      value = "true";
      // Only a bool without a value lets the run go on: -aq sets a, then q.
      ++j;
    } else if (!rest.empty()) {
      value = rest;
      j = run.size();
    } else if (i + 1 < args.size()) {
      value = args[++i];
      j = run.size();
    } else {
      return util::Error::plain("flag needs an argument: " + quoted + " in " + word);
    }
    if (util::Error e = setFlag(*f, value)) return e;
  }
  return {};
}

}  // namespace

Flag* ParseSet::lookup(std::string_view name) const {
  for (Flag* f : flags) {
    if (f->name == name) return f;
  }
  return nullptr;
}

Flag* ParseSet::lookupShorthand(char c) const {
  for (Flag* f : flags) {
    // Zero means the flag has no shorthand.
    if (f->shorthand != 0 && f->shorthand == c) return f;
  }
  return nullptr;
}

// Stops at the first bad word; flags before it stay set.
util::Result<std::vector<std::string>> parseFlags(const ParseSet& set,
                                                  const std::vector<std::string>& args) {
  std::vector<std::string> words;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word.size() < 2 || word[0] != '-') {
      words.push_back(word);
    } else if (word == "--") {
      words.insert(words.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    } else if (util::Error e =
                   word[1] == '-' ? parseLong(set, args, i) : parseShort(set, args, i)) {
      return e;
    }
  }
  return words;
}

std::optional<std::size_t> firstWord(const ParseSet& set, const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--") return std::nullopt;
    // Empty words and a lone "-" never name a command, though parseFlags keeps them as arguments.
    if (word.empty()) continue;
    if (word[0] != '-') return i;
    // The value is in the same word, so nothing after it is skipped.
    if (word.find('=') != std::string::npos) continue;
    const Flag* f = nullptr;
    if (word.size() > 2 && word[1] == '-') {
      f = set.lookup(std::string_view(word).substr(2));
    } else if (word.size() == 2) {
      f = set.lookupShorthand(word[1]);
    }
    // Skips the flag's value: in "--config list list" the result is 2, not 1. Unknown flags skip
    // nothing; parseFlags reports them later.
    if (f && f->type != FlagType::Bool) ++i;
  }
  return std::nullopt;
}

}  // namespace cli
