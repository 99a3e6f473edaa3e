/*
 * Writes a bash completion script for a whole command tree as one string. The tree is walked once
 * to produce two lookup functions in shell, one from a command path to its subcommands and flags,
 * the other from a path and a flag to the kind of value the flag takes. A fixed body follows that
 * walks the typed words, extends a command path as far as they name subcommands, and asks those
 * lookups what may come next. Placeholders for the function stem and the root's name are filled in
 * last, over the assembled text.
 */
#include <string_view>

#include "cli/completion.h"

namespace cli {
namespace {

// The part of the script that is the same for every tree. "@F@" stands for
// the function name stem, "@ROOT@" for the root's name as a shell word.
constexpr std::string_view kBody = R"SH(
# Sets `kind` to what follows the flag word $2 of the command path $1: the
# kind of value its last flag takes from the next word, or '' when the next
# word is no flag value.
__@F@_takes_next() {
  local run j
  kind=''
  case $2 in
  --*=* | -- | -) ;;
  --*) __@F@_kind "$1" "$2" ;;
  -*)
    # A run of shorthands: the first one that takes a value takes the rest
    # of the run, or the next word when it ends the run.
    run=${2#-}
    for ((j = 0; j < ${#run}; j++)); do
      __@F@_kind "$1" "-${run:j:1}"
      if [[ -n $kind ]]; then
        ((j == ${#run} - 1)) || kind=''
        return
      fi
    done
    ;;
  esac
}

# Sets COMPREPLY to the values of kind $1 that start with $2, each with the
# prefix $3.
__@F@_values() {
  local i
  COMPREPLY=()
  case $1 in
  file | dir)
    # Outside a completion (a script calling the function) there is no
    # option to set.
    compopt -o filenames 2>/dev/null
    if [[ $1 == dir ]]; then
      mapfile -t COMPREPLY < <(compgen -d -- "$2")
    else
      mapfile -t COMPREPLY < <(compgen -f -- "$2")
    fi
    ;;
  esac
  for i in "${!COMPREPLY[@]}"; do
    COMPREPLY[i]=$3${COMPREPLY[i]}
  done
}

_@F@() {
  local words=() cword=0 joined=0 i w n cur
  local path=@ROOT@ hpath=@ROOT@ helping=0 ended=0 stop=0 pending=''
  local subs flags helper kind
  # bash splits "--name=value" at "=" (COMP_WORDBREAKS); the parser sees one
  # word, so join them again.
  for ((i = 0; i <= COMP_CWORD; i++)); do
    w=${COMP_WORDS[i]-}
    n=${#words[@]}
    if ((n > 1)) && [[ $w == = && ${words[n - 1]} == --?* && ${words[n - 1]} != *=* ]]; then
      words[n - 1]+==
      joined=1
    elif ((joined)); then
      words[n - 1]+=$w
      joined=0
    else
      words+=("$w")
    fi
    ((i == COMP_CWORD)) && cword=$((${#words[@]} - 1))
  done
  cur=${words[cword]}

  for ((i = 1; i < cword; i++)); do
    w=${words[i]}
    if [[ -n $pending ]]; then
      pending=''
      continue
    fi
    if ((!ended)) && [[ $w == -?* ]]; then
      if [[ $w == -- ]]; then
        ended=1
      else
        __@F@_takes_next "$path" "$w"
        pending=$kind
      fi
      continue
    fi
    # Leading words name a subcommand as long as they can.
    if ((!ended && !stop)); then
      __@F@_words "$path"
      if [[ " $subs " == *" $w "* ]]; then
        path+=" $w"
        __@F@_words "$path"
        helping=$helper
        continue
      fi
      stop=1
    fi
    # The help command's words name a command from the root down.
    if ((helping)) && [[ -n $hpath ]]; then
      __@F@_words "$hpath"
      if [[ " $subs " == *" $w "* ]]; then
        hpath+=" $w"
      else
        hpath=''
      fi
    fi
  done

  COMPREPLY=()
  if [[ -n $pending ]]; then
    __@F@_values "$pending" "$cur" ''
    return 0
  fi
  if ((!ended)) && [[ $cur == -* ]]; then
    if [[ $cur == --*=* ]]; then
      __@F@_kind "$path" "${cur%%=*}"
      # Where bash broke the word at "=", only the value is replaced.
      local prefix=${cur%%=*}=
      [[ $COMP_WORDBREAKS == *=* ]] && prefix=''
      __@F@_values "$kind" "${cur#*=}" "$prefix"
    else
      __@F@_words "$path"
      mapfile -t COMPREPLY < <(compgen -W "$flags" -- "$cur")
    fi
    return 0
  fi
  if ((helping)); then
    [[ -n $hpath ]] || return 0
    __@F@_words "$hpath"
  elif ((stop || ended)); then
    return 0
  else
    __@F@_words "$path"
  fi
  mapfile -t COMPREPLY < <(compgen -W "$subs" -- "$cur")
  return 0
}

complete -F _@F@ @ROOT@
)SH";

// The search resumes behind the inserted text, so a replacement that itself contains `from` is not
// expanded again and the loop ends. `from` must not be empty.
std::string replaceAll(std::string text, std::string_view from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Blank-separated on purpose: the script tests membership by looking for " word " inside " $subs
// ", and compgen -W splits the list into words again. A command name cannot break this, as it ends
// at the first blank of `use`.
std::string join(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// The kind decides what the script does with the word after the flag. "file" and "dir" offer
// paths, "word" only marks the next word as the flag's value and offers nothing, and an empty kind
// means that no value follows.
const char* kindName(const Flag& f) {
  // Tested before the hint, so a bool flag never swallows the next word, even if it carries a file
  // or directory hint.
  if (f.type == FlagType::Bool) return "";
  switch (f.valueHint) {
    case ValueHint::File:
      return "file";
    case ValueHint::Directory:
      return "dir";
    case ValueHint::None:
      break;
  }
  return "word";
}

// The alternatives of one case branch: a flag "folder" with shorthand f gives --folder and -f,
// each passed through shellQuote() and joined by " | ". A shorthand of 0 means that there is none.
std::string flagPatterns(const Flag& f) {
  std::string out = shellQuote("--" + f.name);
  if (f.shorthand) out += " | " + shellQuote(std::string("-") + f.shorthand);
  return out;
}

// The case branches of `cmd` and every command below it.
void addCases(const Command& cmd, std::string& wordsCases, std::string& kindCases) {
  // Must equal the path the script builds at completion time, which starts at the root's name and
  // appends a blank and each subcommand word, as in "tool log".
  const std::string path = shellQuote(cmd.commandPath());
  std::vector<std::string> subs;
  for (const Command* c : completableCommands(cmd)) subs.push_back(c->name());
  std::vector<std::string> flagWords;
  std::string kinds;
  for (const Flag& f : completableFlags(cmd)) {
    flagWords.push_back("--" + f.name);
    if (f.shorthand) flagWords.push_back(std::string("-") + f.shorthand);
    // Flags without a value get no branch, because the script's function has already set kind to
    // '' before its case.
    if (const std::string kind = kindName(f); !kind.empty()) {
      kinds += "    " + flagPatterns(f) + ") kind=" + kind + " ;;\n";
    }
  }
  // Each list is quoted as a whole, so that its blanks stay inside a single shell assignment.
  wordsCases += "  " + path + ")\n    subs=" + shellQuote(join(subs)) +
                "\n    flags=" + shellQuote(join(flagWords)) + "\n";
  // The function resets helper to 0 on each call, so just this branch turns it on. The words after
  // the help command are then followed as a second path that starts again at the root.
  if (cmd.isHelpCommand()) wordsCases += "    helper=1\n";
  wordsCases += "    ;;\n";
  // A command with no value-taking flag is left out altogether; its path matches no branch and
  // kind stays ''.
  if (!kinds.empty())
    kindCases += "  " + path + ")\n    case $2 in\n" + kinds + "    esac\n    ;;\n";
  // Both strings grow through the whole recursion, a command's branch standing before those of its
  // children. The order does not affect matching, since each branch is keyed by a full path.
  for (const Command* c : completableCommands(cmd)) {
    addCases(*c, wordsCases, kindCases);
  }
}

}  // namespace

// `root` should be the top of its tree: the branches are keyed by commandPath(), while the script
// starts its walk from the bare name of `root`, and the two agree only when there is no parent
// above it.
std::string bashCompletion(const Command& root) {
  std::string wordsCases;
  std::string kindCases;
  addCases(root, wordsCases, kindCases);
  std::string out = "# bash completion for " + root.name() +
                    "\n"
                    "# Written from the command tree when the tool is built.\n"
                    "\n"
                    "# Sets `subs` to the subcommands of the command path $1, `flags` to the\n"
                    "# flags it accepts, and `helper` to 1 for the help command.\n"
                    "__@F@_words() {\n"
                    "  subs='' flags='' helper=0\n"
                    "  case $1 in\n" +
                    wordsCases +
                    "  esac\n"
                    "}\n"
                    "\n"
                    "# Sets `kind` to what the flag $2 of the command path $1 takes: '' (no\n"
                    "# value, or no such flag), word, file or dir.\n"
                    "__@F@_kind() {\n"
                    "  kind=''\n"
                    "  case $1 in\n" +
                    kindCases +
                    "  esac\n"
                    "}\n" +
                    std::string(kBody);
  // Runs after the pieces are joined because the generated functions carry the @F@ stem as well as
  // the fixed body, and their names must agree for the calls between them to resolve.
  out = replaceAll(std::move(out), "@F@", shellIdentifier(root.name()));
  return replaceAll(std::move(out), "@ROOT@", shellQuote(root.name()));
}

}  // namespace cli
