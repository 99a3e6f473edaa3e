#include "auth/login.h"

#include "auth/credentials.h"
#include "auth/error_chain.h"
#include "auth/host_tables.h"
#include "util/console.h"
#include "util/display_text.h"

namespace auth {
namespace {

// The shell sees the tool's -1 as 255.
util::Error exitLoginFailed() { return util::Error::make<util::ExitRequest>(255); }

}  // namespace

std::string loginType(const std::string& accessKey) {
  if (accessKey.find('@') != std::string::npos || accessKey == "vexatest" || accessKey == "root") {
    return "Bear Auth";
  }
  return "Digest Auth";
}

util::Error Login(const std::vector<std::string>& args, Env& env) {
  const std::string& user = args.at(1);
  const std::string& password = args.at(2);
  auto& out = *util::console().out;
  if (loginType(user) == "Bear Auth") {
    auto ex = env.OAuth->exchangeByPassword(user, password);
    if (ex.status.code != 200) {
      // The text comes from the token endpoint.
      const std::string detail = errors::Detail(ex.status.err);
      out << "LoginByPassword failed: " << ex.status.code << " - " << util::shownErrorText(detail)
          << "\n";
      if (std::string hint = env.Mode == ModeDefault ? placeholderHostHint(detail) : "";
          !hint.empty()) {
        out << hint << "\n";
      }
      return exitLoginFailed();
    }
    if (util::Error err = SaveToken(*ex.token, env.App)) {
      out << "LoginByPassword failed: " << errors::Detail(err) << "\n";
      return exitLoginFailed();
    }
    // The other kind of saved login must go, or a stale one could be used
    // instead of the login just made.
    if (util::Error err = RemoveDigestAuth(env.App)) {
      out << "LoginByPassword failed: " << errors::Detail(err) << "\n";
      return exitLoginFailed();
    }
    return {};
  }
  if (util::Error err = SaveDigestAuth(user, password, env.App)) {
    out << "LoginByAccessKey failed: " << errors::Detail(err) << "\n";
    return exitLoginFailed();
  }
  if (util::Error err = RemoveToken(env.App)) {
    out << "LoginByAccessKey failed: " << errors::Detail(err) << "\n";
    return exitLoginFailed();
  }
  return {};
}

util::Error TryLogin(Env& env) {
  // A key pair in the environment serves unattended runs: it wins over the
  // saved login, which is then neither read nor written.
  auto fromEnv = EnvDigestAuth();
  if (!fromEnv.ok()) {
    *util::console().out << "Error: " << fromEnv.error().text() << ".\n";
    return exitLoginFailed();
  }
  if (fromEnv.value()) {
    env.Transport = fromEnv.value();
    return {};
  }
  auto tok = LoadToken(env.App);
  if (tok.ok()) {
    env.OAuth->setToken(std::make_shared<oauth::Token>(std::move(tok).value()));
    env.Transport = env.OAuth;
    return {};
  }
  auto keys = LoadDigestAuth(env.App);
  if (keys.ok()) {
    env.Transport = keys.value();
    return {};
  }
  *util::console().out << "Error: " << errors::Detail(keys.error())
                       << ".\nPlease login first to execute this command!\n";
  return exitLoginFailed();
}

}  // namespace auth
