/*
 * Supplies the sentences shown in place of raw server texts, chosen by the kind of command that
 * received them. messageTable maps a kind to one array, and readableErrorMsg scans its rows for an
 * equal text, falling back to the server's own words. The same text can need different advice in
 * different commands, so each array is complete in itself and repeats common rows such as "bad
 * token". Rewording a common row therefore means visiting every array that holds it.
 */
#include "cmdkit/error_tables.h"

#include "cmdkit/errdef.h"

// The server texts the commands know, and the sentences shown for them.
// Keys match whole strings, trailing blanks and full stops included. The
// tables are constant data, laid out by the compiler: nothing is built when
// the program starts, and a scan of a dozen entries costs less than any
// index would.

namespace cmdkit {
namespace {

// Several rows cover one mistake under different server texts, such as "velk desc too long" and
// "given desc too long"; dropping either would let that text through untranslated. The key with
// "[a-z0-9-_]" is compared literally, brackets included, and is not a pattern.
constexpr ServerMessage RegisterErrorsFromServer[] = {
    {"user not permitted", "Only admin users can register a public velk."},
    {"invalid velk length",
     "The length of velk app name must between 5 and 20 characters (included)."},
    {"velk desc too long",
     "The length of velk description must less than 500 characters (included)."},
    {"velk name conflicted",
     "The velk app name is exist, please choose a different name then try again."},
    {"server fatal: db error", "Server error, please try again or contact us."},
    {"Refresh failed", "Refreshing velk app list failed, please try again."},
    {"invalid velk name, only [a-z0-9-_]",
     "Velk name is invalid, only [a-z0-9-_] are allowed(lowercase letters, numbers, -, or _)."},
    {"exceed uapp quota",
     "You are not allowed to create more velk apps, please delete some of your apps then try "
     "again."},
    {"invalid args",
     "Make sure velk app name or other required parameters were supplied, and the length of velk "
     "name is between 5 and 20 characters."},
    {"invalid velk", "Make sure the velk app name is provided"},
    {"given desc too long",
     "The length of velk app description must less than 500 characters (included)."},
    {"invalid velk name length", "The length of velk name must between 5 and 20 characters."},
    {"invalid user", "Only admin users can create public velk app."},
    {"bad token", "Please login with username/password or access key/secret key first."},
    {"Gateway Timeout", "Your request was timeout, please check your network and try again"},
    {"uapp not found",
     "The velk app does not exist, run `zvelkctl list` to list all of your velk apps."},
};

// Spelling and punctuation of the keys are part of the match. "serivce" has to stay as it is, "get
// velk info failed " ends in a blank, and "db access error, try again later" has no full stop
// here, while the build, flavor, ACL and env tables list it with one.
constexpr ServerMessage UnregisterErrorsFromServer[] = {
    {"fail to pre delete serivce and resize instances to 0",
     "Unregister velk app failed, please try again."},
    {"get velk info failed ", "Failed to retrieve velk app info."},
    {"user not allowed to access", "User is not allowed to unregister this velk app."},
    {"instance not found", "Failed to unregister this velk app, please try again."},
    {"db access error, try again later", "Server error, please try again or contact us."},
    {"fail to remove all, try again later.",
     "Failed to remove all of velk app instances, please try again."},
    {"bad token", "Please login with username/password or access key/secret key first."},
    {"Gateway Timeout", "Your request was timeout, please check your network and try again"},
    {"uapp not found",
     "The velk app does not exist, run `zvelkctl list` to list all of your velk apps."},
};

// Serves both CmdApply and CmdUnapply, so a sentence put here has to read correctly for either
// command. "uapp not found" has no row and would be shown as the server sent it.
constexpr ServerMessage ApplyErrorsFromServer[] = {
    {"invalid args", "Make sure velk app name or other required parameters are supplied."},
    {"no such velk found", "Velk app not found, make sure velk app name is correct."},
    {"apply not permitted", "You are not allowed to access this velk app."},
    {"server fatal: db error", "Server error, please try again or contact us."},
    {"bad token", "Please login with username/password or access key/secret key first."},
    {"Gateway Timeout", "Your request was timeout, please check your network and try again"},
};

// "document not found" and "not found" are separate keys with different advice, which only
// whole-string comparison keeps apart. The timeout row differs from the other tables: it also
// sends the user to `zvelkctl version <app>` to look at the build status before trying again.
constexpr ServerMessage BuildErrorsFromServer[] = {
    {"document not found", "Server error, please try again or contact us."},
    {"not found", "Velk app does not exist, run `zvelkctl list` to list all of your velk apps."},
    {"no such base image", "No base image found, please contact us"},
    {"invalid velk.yaml", "The format of velk.yaml is invalid, please correct it then try again."},
    {"internal error", "Server error, please try again or contact us"},
    {"db access error, try again later.", "Server error, please try again or contact us"},
    {"bad token", "Please login with username/password or access key/secret key first."},
    {"Gateway Timeout",
     "Your request was timeout, please check your network and try again, you may run `zvelkctl "
     "version <app>` to check the build status first."},
};

// Only "velk desc too long" is known here; the register table's "given desc too long" would pass
// through unchanged.
constexpr ServerMessage DescErrorsFromServer[] = {
    {"no such velk found", "Velk app not found, make sure velk app name is correct."},
    {"velk desc too long", "Velk app description must not longer than 500 characters."},
    {"invalid args", "Empty velk app name or other required parameters missing."},
    {"bad token", "Please login with username/password or access key/secret key first."},
    {"Gateway Timeout", "Your request was timeout, please check your network and try again"},
};

// The key keeps the server's spelling "flavour" although the sentence says "flavor"; making the
// two agree would break the match. "invalid uapp version" is explained as a wrong input here,
// whereas the resize table answers it with advice to set a production version.
constexpr ServerMessage FlavorErrorsFromServer[] = {
    {"user not allowed to access", "You are not allowed to access this velk app."},
    {"db access error, try again later.", "Server error, please try again or contact us for help"},
    {"invalid flavour",
     "The flavor you want to change is not exist yet, please contact us for help"},
    {"invalid uapp version",
     "The velk app version is not exist or invalid, please check your input."},
    {"uapp not found",
     "Velk app not exist, please run `zvelkctl list` to list all of your velk apps."},
    {"bad token", "Please login with username/password or access key/secret key first."},
    {"Gateway Timeout", "Your request was timeout, please check your network and try again"},
};

// "apply not permitted" concerns the ACL mode here, not access to the app as in the apply table,
// so the two rows cannot be merged. The key is "invalid args"; the longer "invalid arguments" has
// no row, and errdef_test.cc expects it back unchanged for CmdACL.
constexpr ServerMessage ACLErrorsFromServer[] = {
    {"invalid args",
     "Make sure velk app name or other required parameters are supplied and are correct."},
    {"no such velk found",
     "Make sure velk app name is exist, to list all of your velk apps, run `zvelkctl list`"},
    {"server fatal: db error", "Server error, please try again or contact us."},
    {"apply not permitted",
     "You are not allowed to change ACL mode. Hint: users other than admin can only change ACL "
     "mode to protected."},
    {"uapp not found", "The velk app is not found or not exist."},
    {"user not allowed to access", "You are not allowed to access the velk app."},
    {"db access error, try again later.", "Server error, please try again or contact us."},
    {"bad token", "Please login with username/password or access key/secret key first."},
    {"Gateway Timeout", "Your request was timeout, please check your network and try again"},
    {"user not permitted",
     "you can only change this velk app as PROTECTED, only admin can change ACL mode as PUBLIC."},
};

// A missing app is known here only as "no such velk found"; "uapp not found" would be shown raw.
constexpr ServerMessage InfoErrorsFromServer[] = {
    {"no such velk found",
     "Velk app not found, to list all of your velk apps, run `zvelkctl list`."},
    {"bad token", "Please login with username/password or access key/secret key first."},
    {"Gateway Timeout", "Your request was timeout, please check your network and try again"},
};

// Holds just the login and timeout rows, the two keys that each of the arrays contains.
constexpr ServerMessage ListErrorsFromServer[] = {
    {"bad token", "Please login with username/password or access key/secret key first."},
    {"Gateway Timeout", "Your request was timeout, please check your network and try again"},
};

// Also used by retrieveBuildLog, which passes CmdLog for a failed hub call, a failed download and
// the error body of a download. "Document not found" has a capital D, unlike the key in the build
// table, and the comparison is case-sensitive. The timeout sentence ends in a full stop, which
// errdef_test.cc checks.
constexpr ServerMessage LogErrorsFromServer[] = {
    {"bad token", "Please login with username/password or access key/secret key first."},
    {"Gateway Timeout", "Your request was timeout, please check your network and try again."},
    {"uapp not found", "Velk app does not exist, run `zvelkctl list` to list all of velk apps."},
    {"Document not found", "Velk app not found, run `zvelkctl list` to list all of velk apps."},
};

// Has no row about apps, so "uapp not found" comes back as it is; errdef_test.cc relies on that.
constexpr ServerMessage LoginErrorsFromServer[] = {
    {"bad token", "Please login with username/password or access key/secret key first."},
    {"Gateway Timeout", "Your request was timeout, please check your network and try again."},
};

// Shared by the state, start, stop and upgrade kinds, so the sentences name no single action. The
// "invalid arguments" sentence spans seven lines, with the commands to run indented by tabs;
// errdef_test.cc repeats it in full and has to change along with it.
constexpr ServerMessage InstErrorsFromServer[] = {
    {"invalid arguments",
     "Velk app does not exist or no production version found for this velk app.\nTo list all of "
     "your velk, run\n\t`zvelkctl list`.\nTo list all of its versions, run\n\t`zvelkctl version "
     "<app>`.\nTo set a production version, run\n\t`zvelkctl version <app> -c -v <version>`."},
    {"invalid uapp version", "The velk app version is not exist"},
    {"uapp not found", "Velk app not found, to list all of your velk apps, run `zvelkctl list`."},
    {"user not allowed to access", "You don't have permission to access this velk app."},
    {"bad token", "Please login with username/password or access key/secret key first."},
    {"no such velk found",
     "Velk app not found, to list all of your velk apps, run `zvelkctl list`."},
    {"Gateway Timeout", "Your request was timeout, please check your network and try again"},
};

// "not found" refers to images here, but to the app itself in the build and push tables. "Remove
// Successfully" is a success text, so a lookup in this table does not always yield a failure
// message.
constexpr ServerMessage VersionErrorsFromServer[] = {
    {"invalid uapp version", "Invalid velk app version supplied."},
    {"user not allowed to access", "You don't have permission to access this velk app."},
    {"uapp not found", "Velk app not found, to list all of your velk apps, run `zvelkctl list`."},
    {"bad token", "Please login with username/password or access key/secret key first."},
    {"not found", "No velk app images found, please try again or contact us."},
    {"The version doesn't exist",
     "The velk app version does not exist, list all version by `zvelkctl version <app>`."},
    {"Gateway Timeout", "Your request was timeout, please check your network and try again"},
    {"Cannot remove current version",
     "Failed to remove the version, it is currently set as production version."},
    {"Remove Successfully", "Succeed."},
};

// "no such velk found" and "uapp not found" lead to the same sentence, so the user sees no
// difference between them. "invalid arguments" is explained as a bad variable key, not as a
// missing production version as in the table for start and stop.
constexpr ServerMessage EnvErrorsFromServer[] = {
    {"no such velk found",
     "Velk app not found, to list all of your velk apps, run `zvelkctl list`."},
    {"uapp not found", "Velk app not found, to list all of your velk apps, run `zvelkctl list`."},
    {"user not allowed to access", "You don't have permission to access this velk app."},
    {"invalid arguments", "The environment variable key is empty or invalid."},
    {"db access error, try again later.", "Server error, please try again or contact us."},
    {"bad token", "Please login with username/password or access key/secret key first."},
    {"Gateway Timeout", "Your request was timeout, please check your network and try again"},
};

// "invalid uapp version" becomes advice to set a production version first, since the user's next
// step is `zvelkctl version` and not another resize.
constexpr ServerMessage ResizeErrorsFromServer[] = {
    {"uapp not found",
     "The velk app does not exist, to list all of your velk apps, run `zvelkctl list`."},
    {"bad token", "Please login with username/password or access key/secret key first."},
    {"Gateway Timeout", "Your request was timeout, please check your network and try again"},
    {"invalid uapp version",
     "Please set production version first via `zvelkctl version <app> -c -v <version index>`, run "
     "`zvelkctl version <app>` to list all of versions."},
};

// PushImageDoneErrorsFromServer below is a reference to this array, not a copy, so an edit here
// changes the wording for both push kinds.
constexpr ServerMessage PushImageErrorsFromServer[] = {
    {"not found",
     "The velk app does not exist, run `zvelkctl list` to list all of your velk apps."},
    {"bad token", "Please login with username/password or access key/secret key first."},
    {"Gateway Timeout", "Your request was timeout, please check your network and try again"},
};

// Its own table, identical today, so the completion report can diverge.
constexpr const auto& PushImageDoneErrorsFromServer = PushImageErrorsFromServer;

}  // namespace

// The spans point at constants that last for the whole run, so callers may keep them and free
// nothing. Each array converts to a span with its own length, so a new row needs no count updated.
// A new VelkCMD value does need a case here; without one its server texts are shown untranslated,
// with no error to point at the gap.
std::span<const ServerMessage> messageTable(int cmd) {
  switch (cmd) {
    case CmdRegister:
      return RegisterErrorsFromServer;
    case CmdUnregister:
      return UnregisterErrorsFromServer;
    case CmdApply:
      return ApplyErrorsFromServer;
    case CmdUnapply:
      return ApplyErrorsFromServer;
    case CmdBuild:
      return BuildErrorsFromServer;
    case CmdDesc:
      return DescErrorsFromServer;
    case CmdFlavor:
      return FlavorErrorsFromServer;
    case CmdACL:
      return ACLErrorsFromServer;
    case CmdInfo:
      return InfoErrorsFromServer;
    case CmdList:
      return ListErrorsFromServer;
    case CmdLog:
      return LogErrorsFromServer;
    case CmdLogin:
      return LoginErrorsFromServer;
    // The four instance kinds have separate cases, so one of them can be given its own table
    // without touching the others.
    case CmdState:
      return InstErrorsFromServer;
    case CmdStart:
      return InstErrorsFromServer;
    case CmdStop:
      return InstErrorsFromServer;
    case CmdUpgrade:
      return InstErrorsFromServer;
    case CmdVersion:
      return VersionErrorsFromServer;
    case CmdEnv:
      return EnvErrorsFromServer;
    case CmdResize:
      return ResizeErrorsFromServer;
    case CmdPushImage:
      return PushImageErrorsFromServer;
    case CmdPushImageDone:
      return PushImageDoneErrorsFromServer;
    // Reached by combined bits as well, since the switch compares whole values: CmdApply |
    // CmdUnapply is 4 + 8 = 12 and matches no case. The empty span makes readableErrorMsg's loop
    // run zero times and return the original text.
    default:
      return {};
  }
}

}  // namespace cmdkit
