#include "commands/registry.h"
#include "commands/utils.h"

namespace commands {
namespace {

std::string username;
std::string password;

util::Error runLoginCmd(const Args&) { return notAvailable("login"); }

util::Error loginRun(cli::Command&, const Args& args) { return runLoginCmd(args); }

}  // namespace

void registerLogin(cli::Command& root) {
  auto& cmd = addCommand(
      root, "login",
      "Login with your Tolva account credenitials, you MUST login before running other commands.",
      "You can login with user and password with:\n"
      "    zvelkctl -u <email> -p <password>\n"
      "also, you can login with Access Key and Secret Key:\n"
      "    zvelkctl -u <access key> -p <secret key>\n"
      "If you don't provide necessory credentials, a command-line prompt will show for you to "
      "enter your username(access key) and password(secret key).\n    ",
      "login", loginRun);
  cmd.flags().stringVarP(&username, "username", 'u', "", "Your username or access key");
  cmd.flags().stringVarP(&password, "password", 'p', "", "Your password or secret key.");
}

}  // namespace commands
