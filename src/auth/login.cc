#include "auth/login.h"

#include "auth/credentials.h"
#include "auth/error_chain.h"
#include "auth/host_tables.h"
#include "auth/property_store.h"
#include "util/console.h"
#include "util/display_text.h"

namespace auth {
namespace {

// The one place below the commands where a failure is printed rather than
// returned: the reason a login or its restore failed goes to standard output,
// and the process ends with the tool's -1, which the shell sees as 255.
util::Error loginFailed(const std::string& text) {
  *util::console().out << text;
  return util::Error::make<util::ExitRequest>(255);
}

}  // namespace

std::string loginType(const std::string& accessKey) {
  if (accessKey.find('@') != std::string::npos || accessKey == "vexatest" || accessKey == "root") {
    return "Bear Auth";
  }
  return "Digest Auth";
}

util::Error Login(const LoginRequest& req, Env& env) {
  const std::string& user = req.user;
  const std::string& password = req.password;
  if (loginType(user) == "Bear Auth") {
    auto ex = env.OAuth->exchangeByPassword(user, password);
    if (ex.status.code != 200) {
      // The text comes from the token endpoint.
      const std::string detail = errors::Detail(ex.status.err);
      std::string text = "LoginByPassword failed: " + std::to_string(ex.status.code) + " - " +
                         util::shownErrorText(detail) + "\n";
      if (std::string hint = env.Mode == EnvMode::Default ? placeholderHostHint(detail) : "";
          !hint.empty()) {
        text += hint + "\n";
      }
      return loginFailed(text);
    }
    // Saved and the other kind removed under the folder's lock: logins side
    // by side must not leave one's file removed by the other.
    auto lock = LockAppData(env.App);
    if (!lock.ok()) {
      return loginFailed("LoginByPassword failed: " + errors::Detail(lock.error()) + "\n");
    }
    if (util::Error err = SaveToken(*ex.token, env.App)) {
      return loginFailed("LoginByPassword failed: " + errors::Detail(err) + "\n");
    }
    // The other kind of saved login must go, or a stale one could be used
    // instead of the login just made.
    if (util::Error err = RemoveDigestAuth(env.App)) {
      return loginFailed("LoginByPassword failed: " + errors::Detail(err) + "\n");
    }
    return {};
  }
  auto lock = LockAppData(env.App);
  if (!lock.ok()) {
    return loginFailed("LoginByAccessKey failed: " + errors::Detail(lock.error()) + "\n");
  }
  if (util::Error err = SaveDigestAuth(user, password, env.App)) {
    return loginFailed("LoginByAccessKey failed: " + errors::Detail(err) + "\n");
  }
  if (util::Error err = RemoveToken(env.App)) {
    return loginFailed("LoginByAccessKey failed: " + errors::Detail(err) + "\n");
  }
  return {};
}

util::Error TryLogin(Env& env) {
  // A key pair in the environment serves unattended runs: it wins over the
  // saved login, which is then neither read nor written.
  auto fromEnv = EnvDigestAuth();
  if (!fromEnv.ok()) {
    return loginFailed("Error: " + fromEnv.error().text() + ".\n");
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
  return loginFailed("Error: " + errors::Detail(keys.error()) +
                     ".\nPlease login first to execute this command!\n");
}

}  // namespace auth
