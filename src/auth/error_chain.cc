/*
 * Wraps an error's cause together with a command text, and prints such chains: Detail and
 * errorDetail call each other along the `Why` links, each starting a new line.
 */
#include "auth/error_chain.h"

namespace auth::errors {

std::string ErrorInfo::errorDetail() const {
  std::string s = " ==> " + Err.text() + " ~ ";
  for (const auto& c : Cmd) {
    s += c;
  }
  if (Why) {
    s += '\n';
    s += Detail(Why);
  }
  return s;
}

util::Error Info(const util::Error& err, std::string cmd) {
  util::Error cause = err;
  if (const auto* c = dynamic_cast<const CausedError*>(err.get())) {
    // A wrapper without a cause is kept itself, so the new link never loses the error.
    if (util::Error inner = c->cause()) {
      cause = inner;
    }
  }
  return util::Error::make<ErrorInfo>(cause, util::Error(),
                                      std::vector<std::string>{std::move(cmd)});
}

std::string Detail(const util::Error& err) {
  if (const auto* d = dynamic_cast<const DetailedError*>(err.get())) {
    return d->errorDetail();
  }
  return " ==> " + err.text();
}

}  // namespace auth::errors
