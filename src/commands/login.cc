#include "auth/login.h"

#include <cctype>
#include <string>

#include "cmdkit/shape.h"
#include "logging/leveled_logger.h"
#include "util/console.h"
#include "util/settings.h"
#include "util/terminal.h"
#include "util/url.h"

namespace commands {

using namespace cmdkit;

namespace {

struct LoginOptions {
  std::string username;
  std::string password;
};

void bindFlags(cli::FlagSet& flags, LoginOptions& o) {
  flags.stringVarP(&o.username, "username", 'u', "", "Your username or access key");
  flags.stringVarP(&o.password, "password", 'p', "", "Your password or secret key.");
}

// Drops white space at both ends only; text that is all white space becomes empty. The cast
// matters because isspace is undefined for negative char values.
std::string trim(const std::string& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b])) != 0) {
    ++b;
  }
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])) != 0) {
    --e;
  }
  return s.substr(b, e - b);
}

util::Result<std::string> usrFromCommandline() {
  auto& c = util::console();
  *c.out << "Email or access key: ";
  // The prompt ends without a newline, so it must be flushed to show before the read blocks.
  c.out->flush();
  std::string line;
  // Only a line ended by a newline counts; input that ends earlier is a failure, even if some text
  // was read.
  if (c.in->readLine(line) != util::LineEnd::Newline) {
    return localError("Failed to read email from command-line.");
  }
  return line + "\n";
}

// Reads from descriptor 0, standard input. Both ways out write a newline first, so later output
// does not continue the prompt's line.
util::Result<std::string> pwdFromCommandline() {
  auto& c = util::console();
  *c.out << "Password or secret key: ";
  c.out->flush();
  auto pwd = util::readPassword(0);
  if (!pwd.ok()) {
    *c.out << "\n";
    return localError("Failed to read password from command-line.");
  }
  *c.out << "\n";
  return pwd;
}

util::Error runLoginCmd(const LoginOptions& o, Invocation& in) {
  const Args& args = in.args;
  const std::string& username = o.username;
  const std::string& password = o.password;
  logging::setOutputLevel(1);
  if (args.size() != 2) {
    println(
        "Login with your email(or access key) and password(or secret key) to proceed with "
        "velk.");
    println("If you don't have the required credentials, navigate to " +
            util::redactUrl(util::settings::portalUrl()) + " to create one.");
  }
  std::string user;
  std::string pwd;
  if (!username.empty() && !password.empty()) {
    user = trim(username);
    pwd = trim(password);
  } else if (!username.empty()) {
    user = trim(username);
    auto p = pwdFromCommandline();
    if (!p.ok()) {
      return p.error();
    }
    pwd = trim(p.value());
  } else if (!password.empty()) {
    auto u = usrFromCommandline();
    if (!u.ok()) {
      return u.error();
    }
    user = trim(u.value());
    pwd = trim(password);
  } else if (args.size() == 2) {
    user = args[0];
    pwd = args[1];
  } else {
    auto u = usrFromCommandline();
    if (!u.ok()) {
      return u.error();
    }
    auto p = pwdFromCommandline();
    if (!p.ok()) {
      return p.error();
    }
    user = trim(u.value());
    pwd = trim(p.value());
  }
  auto env = in.ctx.GetVelkEnv();
  if (!env.ok()) {
    return env.error();
  }
  return auth::Login({user, pwd}, *env.value());
}

// Nothing is checked before the questions: the login itself is the command.
constexpr Shape<LoginOptions> kLogin{
    .longText =
        "You can login with user and password with:\n"
        "    zvelkctl -u <email> -p <password>\n"
        "also, you can login with Access Key and Secret Key:\n"
        "    zvelkctl -u <access key> -p <secret key>\n"
        "If you don't provide necessory credentials, a command-line prompt will show for you to "
        "enter your username(access key) and password(secret key).\n    ",
    .flags = bindFlags,
    .worker = runLoginCmd,
};

}  // namespace

extern const CommandEntry kLoginCommand{
    "login",
    "Login with your Tolva account credenitials, you MUST login before running other commands.",
    "login", setupFrom<kLogin>};

}  // namespace commands
