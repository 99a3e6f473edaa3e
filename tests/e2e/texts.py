"""The tool's fixed texts that several test files compare against."""

# name -> (usage pattern, short text); the runs of blanks are part of the texts.
COMMANDS = {
    "apply": ("apply <app1> [<app2> ...]", "Request/revoke access permission to the velk app from others (or 3rd party velk service)."),
    "build": ("build <app>", "Deploy an velk app."),
    "buildlog": ("buildlog <app>", "[DEPRECATED] Print build log of velk apps.             Please use `zvelkctl log <app> -b -v <version>` instead."),
    "chdesc": ("chdesc <app>", "Update velk app's description."),
    "chflavor": ("chflavor <app>", "Change hardware configuration in which the velk app is running."),
    "chmode": ("chmode <app>", "Change ACL mode of velk."),
    "chver": ("chver <app>", "[DEPRECATED] Switch a velk app to a specified version. Please use `zvelkctl version <app> -c -v <version>` instead."),
    "env": ("env <app>", "Print, set, or delete the velk app environment variables."),
    "gen": ("gen", "Generate man pages."),
    "info": ("info <app> [<app> ...]", "Print the velk app details."),
    "list": ("list", "Print all of velk apps user has been created."),
    "log": ("log <app>", "Print run log or build log of velk apps."),
    "login": ("login", "Login with your Tolva account credenitials, you MUST login before running other commands."),
    "pushimage": ("pushimage <app> <image>", "Push a docker image to register the velk offically."),
    "reg": ("reg <app>", "Create an velk app within your Tolva account."),
    "resize": ("resize <app>", "Resize number of running velk instances."),
    "restart": ("restart <app>", "Restart one or more instances of an velk app."),
    "rmversion": ("rmversion <app>", "[DEPRECATED] Delete a specified velk app version.      Please use `zvelkctl version <app> -r -v <version>` instead."),
    "start": ("start <app>", "Start one or more instances of an velk app."),
    "state": ("state <app>", "Inspect one or more instances' state of an velk app."),
    "stop": ("stop <app>", "Stop one or more instances of an velk app."),
    "unapply": ("unapply <app1> [<app2> ...]", "[DEPRECATED] Revoke access permission to the velk app. Please use `zvelkctl apply <app1> [<app2> ...] -u` instead."),
    "unreg": ("unreg <app>", "[DEPRECATED] Delete the velk app you create.           Please use `zvelkctl reg <app> -u` instead."),
    "upgrade": ("upgrade <app>", "Upgrade one or more instances of an velk app."),
    "version": ("version <app>", "Print version(s), switch version or delete any version for the velk app been specified."),
    "versions": ("versions <app> [-v <version>]", "[DEPRECATED] Print version information of a velk app.  Please use `zvelkctl version <app> -l [-v <version>]` instead."),
}

ROOT_SHORT = "Tolva velk command-line tool."

ROOT_LONG = """\
To create, deploy, and maintain your Tolva velk apps with ease. With this tool, you can:
    * Register/unregister an velk app;
    * Build and deploy an velk app;
    * List existing velk apps;
    * Start/stop/query velk app instances;
    * Retrieve velk app instance log;
    * and more, please see man pages for more details.
    * WARNING: command buildlog\u3001chver\u3001rmversion\u3001unapply\u3001unreg\u3001versions have been deprecated. It is recommended not to use them."""

ROOT_USAGE = """\
Usage:
  zvelkctl <command> [flags]
  zvelkctl [command]

Login Commands:
  login       Login with your Tolva account credenitials, you MUST login before running other commands.

Essential Commands:
  build       Deploy an velk app.
  list        Print all of velk apps user has been created.
  reg         Create an velk app within your Tolva account.
  resize      Resize number of running velk instances.
  version     Print version(s), switch version or delete any version for the velk app been specified.

Other Commands:
  apply       Request/revoke access permission to the velk app from others (or 3rd party velk service).
  chdesc      Update velk app's description.
  chflavor    Change hardware configuration in which the velk app is running.
  chmode      Change ACL mode of velk.
  env         Print, set, or delete the velk app environment variables.
  gen         Generate man pages.
  info        Print the velk app details.
  log         Print run log or build log of velk apps.
  pushimage   Push a docker image to register the velk offically.
  restart     Restart one or more instances of an velk app.
  start       Start one or more instances of an velk app.
  state       Inspect one or more instances' state of an velk app.
  stop        Stop one or more instances of an velk app.
  upgrade     Upgrade one or more instances of an velk app.

Deprecated Commands:
  buildlog    [DEPRECATED] Print build log of velk apps.             Please use `zvelkctl log <app> -b -v <version>` instead.
  chver       [DEPRECATED] Switch a velk app to a specified version. Please use `zvelkctl version <app> -c -v <version>` instead.
  rmversion   [DEPRECATED] Delete a specified velk app version.      Please use `zvelkctl version <app> -r -v <version>` instead.
  unapply     [DEPRECATED] Revoke access permission to the velk app. Please use `zvelkctl apply <app1> [<app2> ...] -u` instead.
  unreg       [DEPRECATED] Delete the velk app you create.           Please use `zvelkctl reg <app> -u` instead.
  versions    [DEPRECATED] Print version information of a velk app.  Please use `zvelkctl version <app> -l [-v <version>]` instead.

Flags:
      --config string   Use local host config file.
  -h, --help            help for zvelkctl
      --local           Connect to local backend.
  -u, --update          Update zvelkctl to the latest version.
  -v, --version         Show version of this tool.

Use "zvelkctl [command] --help" for more information about a command.
"""

ROOT_HELP = ROOT_LONG + "\n\n" + ROOT_USAGE

# The "Global Flags:" section that ends every subcommand's help.
GLOBAL_FLAGS = """\

Global Flags:
      --config string   Use local host config file.
      --local           Connect to local backend.
"""

MISSING_APP = "Missing velk app name, run `zvelkctl list` to find one."
MORE_THAN_ONE = "More than one velk apps provided, only one at a time."


def usage_error(cmd: str, message: str) -> str:
    """Text of a usage error of `cmd` (without the date-time prefix)."""
    use, short = COMMANDS[cmd]
    return (f"{message}\nSee 'zvelkctl {cmd} --help'.\n\nUsage:  zvelkctl {use}\n\n{short}\n")


def login_hint(home) -> str:
    """What a command prints on stdout when no login is saved."""
    return (f"Error:  ==> open {home}/.zvelk/.digestauth: no such file or directory"
            " ~ Load digestauth failed.\nPlease login first to execute this command!\n")


def remote_error(message: str, reqid: str) -> str:
    """Text of a failed remote call (without the date-time prefix): the
    command's message, then the request id of the command's requests."""
    return f"{message}\nRequest ID: {reqid}\n"
