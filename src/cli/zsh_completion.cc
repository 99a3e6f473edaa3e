#include "cli/completion.h"

namespace cli {
namespace {

// `text`'s first line with runs of blanks made one: a description on one
// line of a listing.
std::string oneLine(const std::string& text) {
  std::string out;
  for (char c : text.substr(0, text.find('\n'))) {
    const bool blank = c == ' ' || c == '\t';
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// `oneLine(text)` with the characters that _arguments and _describe give a
// meaning escaped.
std::string specText(const std::string& text) {
  std::string out;
  for (char c : oneLine(text)) {
    if (c == '\\' || c == '[' || c == ']' || c == ':') out += '\\';
    out += c;
  }
  return out;
}

// "_root" for the root (the name zsh looks for), "__root_sub_subsub" below
// it.
std::string functionName(const Command& cmd) {
  std::string out = cmd.parent() ? "__" : "_";
  out += shellIdentifier(cmd.commandPath());
  return out;
}

// One _arguments spec per spelling of the flag; both spellings exclude each
// other.
std::vector<std::string> flagSpecs(const Flag& f) {
  // Built by appending: g++ 12 warns falsely (-Wrestrict) on some chains
  // of string concatenation.
  std::string longName = "--";
  longName += f.name;
  std::string shortName;
  if (f.shorthand) {
    shortName += '-';
    shortName += f.shorthand;
  }
  std::string rest = "[";
  rest += specText(f.usage);
  rest += ']';
  if (f.type != FlagType::Bool) {
    std::string action = " ";  // a value, but nothing to offer
    if (f.valueHint == ValueHint::File) action = "_files";
    if (f.valueHint == ValueHint::Directory) action = "_files -/";
    rest += ':';
    rest += specText(f.name);
    rest += ':';
    rest += action;
  }
  const bool takesValue = f.type != FlagType::Bool;
  std::string longSpec = longName;
  if (takesValue) longSpec += '=';
  longSpec += rest;
  if (shortName.empty()) return {longSpec};
  std::string excl = "(";
  excl += shortName;
  excl += ' ';
  excl += longName;
  excl += ')';
  std::string shortSpec = excl;
  shortSpec += shortName;
  if (takesValue) shortSpec += '+';
  shortSpec += rest;
  return {shortSpec, excl + longSpec};
}

void addFunctions(const Command& cmd, const std::string& rootList, std::string& out) {
  const std::string fn = functionName(cmd);
  const std::vector<const Command*> subs = completableCommands(cmd);
  std::vector<std::string> specs;
  for (const Flag& f : completableFlags(cmd)) {
    for (auto& s : flagSpecs(f)) specs.push_back(std::move(s));
  }
  if (!subs.empty()) {
    specs.push_back("1: :->command");
    specs.push_back("*:: :->argument");
  } else if (cmd.isHelpCommand()) {
    specs.push_back("1: :" + rootList);
  } else {
    specs.push_back("*: :");
  }

  if (!subs.empty()) {
    out += fn + "_commands() {\n  local -a commands=(\n";
    for (const Command* c : subs) {
      out += "    " + shellQuote(specText(c->name()) + ":" + oneLine(c->shortText)) + "\n";
    }
    out += "  )\n  _describe -t commands " + shellQuote(cmd.commandPath() + " command") +
           " commands\n}\n\n";
  }

  out += fn + "() {\n";
  if (!subs.empty()) {
    out +=
        "  local curcontext=$curcontext state state_descr line ret=1\n"
        "  typeset -A opt_args\n"
        "  _arguments -C -s -S";
  } else {
    out += "  _arguments -s -S";
  }
  for (const auto& s : specs) out += " \\\n    " + shellQuote(s);
  if (subs.empty()) {
    out += "\n}\n\n";
  } else {
    out += " && ret=0\n";
    out += "  case $state in\n";
    out += "  command) " + fn + "_commands && ret=0 ;;\n";
    out += "  argument)\n";
    out +=
        "    curcontext=${curcontext%:*:*}:" + shellIdentifier(cmd.commandPath()) + "-$words[1]:\n";
    out += "    case $words[1] in\n";
    for (const Command* c : subs) {
      out += "    " + shellQuote(c->name()) + ") " + functionName(*c) + " && ret=0 ;;\n";
    }
    out += "    esac\n    ;;\n  esac\n  return ret\n}\n\n";
  }
  for (const Command* c : subs) addFunctions(*c, rootList, out);
}

}  // namespace

std::string zshCompletion(const Command& root) {
  const std::string fn = functionName(root);
  std::string out = "#compdef " + root.name() + "\n# zsh completion for " + root.name() +
                    ", written from the command tree when the tool is built.\n\n";
  addFunctions(root, fn + "_commands", out);
  // Loaded from $fpath the file runs as the function itself; sourced, it
  // registers the function.
  out += "if [[ $zsh_eval_context[-1] == loadautofunc ]]; then\n  " + fn +
         " \"$@\"\nelse\n  compdef " + fn + " " + shellQuote(root.name()) + "\nfi\n";
  return out;
}

}  // namespace cli
