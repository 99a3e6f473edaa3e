#include "http/redaction.h"

#include <array>

#include "util/ascii.h"

namespace http {
namespace {

// Headers that carry a credential whatever they are called by the peer.
constexpr std::array<std::string_view, 6> kSecretHeaders = {
    "authorization", "proxy-authorization", "x-registry-auth", "x-registry-config",
    "cookie",        "set-cookie",
};

// A header or parameter whose name holds one of these words is taken to
// carry a secret. Hiding a harmless value costs little; showing a secret
// cannot be undone once the trace is shared.
constexpr std::array<std::string_view, 10> kSecretWords = {
    "auth", "token", "secret", "passw", "pwd", "key", "sig", "credential", "session", "cookie",
};

bool holdsSecretWord(std::string_view name) {
  std::string lower = util::toLower(name);
  for (std::string_view word : kSecretWords) {
    if (lower.find(word) != std::string::npos) {
      return true;
    }
  }
  return false;
}

std::string redactQuery(std::string_view query) {
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t amp = query.find('&', pos);
    std::string_view pair = query.substr(pos, amp == std::string_view::npos ? amp : amp - pos);
    size_t eq = pair.find('=');
    if (eq != std::string_view::npos && isSecretParam(pair.substr(0, eq))) {
      out += pair.substr(0, eq + 1);
      out += kRedacted;
    } else {
      out += pair;
    }
    if (amp == std::string_view::npos) {
      return out;
    }
    out += '&';
    pos = amp + 1;
  }
}

}  // namespace

bool isSecretHeader(std::string_view name) {
  std::string lower = util::toLower(name);
  for (std::string_view known : kSecretHeaders) {
    if (lower == known) {
      return true;
    }
  }
  return holdsSecretWord(name);
}

bool isSecretParam(std::string_view name) { return holdsSecretWord(name); }

std::string redactUrlSecrets(std::string_view url) {
  std::string out;
  size_t scheme = url.find("://");
  size_t question = url.find('?');
  size_t hostStart = std::string_view::npos;
  if (scheme != std::string_view::npos && scheme < question) {
    hostStart = scheme + 3;
  } else if (url.starts_with("//")) {
    // Scheme-relative ("//user:pass@host/path"): a Location may be written
    // so, and the client takes the authority from it as from any other.
    hostStart = 2;
  }
  if (hostStart != std::string_view::npos) {
    size_t hostEnd = url.find_first_of("/?#", hostStart);
    std::string_view authority =
        url.substr(hostStart, hostEnd == std::string_view::npos ? hostEnd : hostEnd - hostStart);
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      out += url.substr(0, hostStart);
      out += kRedacted;
      out += authority.substr(at);
      url.remove_prefix(hostStart + authority.size());
      question = url.find('?');
    }
  }
  if (question == std::string_view::npos) {
    out += url;
    return out;
  }
  size_t hash = url.find('#', question);
  out += url.substr(0, question + 1);
  std::string_view query =
      url.substr(question + 1, hash == std::string_view::npos ? hash : hash - question - 1);
  out += redactQuery(query);
  if (hash != std::string_view::npos) {
    out += url.substr(hash);
  }
  return out;
}

std::string redactHeaderLine(std::string_view line) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) {
    return std::string(line);
  }
  std::string_view name = line.substr(0, colon);
  size_t valueStart = line.find_first_not_of(" \t", colon + 1);
  if (valueStart == std::string_view::npos) {
    return std::string(line);  // no value: nothing to hide
  }
  std::string out(line.substr(0, valueStart));
  std::string_view value = line.substr(valueStart);
  if (isSecretHeader(name)) {
    out += kRedacted;
  } else if (util::equalFold(name, "Location") || util::equalFold(name, "Content-Location")) {
    out += redactUrlSecrets(value);
  } else {
    out += value;
  }
  return out;
}

std::string HeaderRedactor::line(std::string_view line) {
  if (line.starts_with(' ') || line.starts_with('\t')) {
    // A folded line continues the field before it, and hides as it does.
    size_t valueStart = line.find_first_not_of(" \t");
    if (!hideFolded_ || valueStart == std::string_view::npos) {
      return std::string(line);
    }
    std::string out(line.substr(0, valueStart));
    out += kRedacted;
    return out;
  }
  size_t colon = line.find(':');
  std::string_view name = line.substr(0, colon == std::string_view::npos ? 0 : colon);
  // The rest of a folded URL cannot be read alone: hidden whole.
  hideFolded_ = colon != std::string_view::npos &&
                (isSecretHeader(name) || util::equalFold(name, "Location") ||
                 util::equalFold(name, "Content-Location"));
  return redactHeaderLine(line);
}

std::string redactRequestLine(std::string_view line) {
  size_t first = line.find(' ');
  size_t last = line.rfind(' ');
  if (first == std::string_view::npos || last <= first) {
    return redactUrlSecrets(line);
  }
  std::string out(line.substr(0, first + 1));
  out += redactUrlSecrets(line.substr(first + 1, last - first - 1));
  out += line.substr(last);
  return out;
}

}  // namespace http
