/*
 * Prints the tool's version line and runs its interactive update. The update reads the published
 * file's state from the hosting site, hashes the running executable for comparison, and asks the
 * user; only "y" or "yes" starts a download. The download tries curl, then wget, then the built-in
 * HTTP client, each into a part file of its own. The hash from the site's state then decides
 * whether that file may take the name kBinName. The closing message leaves replacing the running
 * tool to the user.
 */
#include "cmdkit/self_update.h"

#include <cerrno>
#include <memory>
#include <string>

#include "cmdkit/console_lines.h"
#include "cmdkit/errdef.h"
#include "logging/request_logger.h"
#include "selfupdate/download.h"
#include "selfupdate/etag.h"
#include "selfupdate/exe_path.h"
#include "selfupdate/published.h"
#include "util/ascii.h"
#include "util/build_settings.h"
#include "util/console.h"
#include "util/settings.h"
#include "util/sys_error.h"
#include "util/url.h"

namespace cmdkit {
namespace {

const char* const kBinName = "zvelkctl-linux-386";

// The executable's path is looked up once per process and a failed lookup is kept too, so later
// calls return the same error; the hash itself is computed on every call.
util::Result<std::string> calcETag() {
  static const util::Result<std::string> exe = selfupdate::ownExecutablePath();
  if (!exe.ok()) {
    return localError("Error getting file path: " + exe.error().text());
  }
  util::Result<std::string> etag = selfupdate::GetEtag(exe.value());
  if (!etag.ok()) {
    return localError("Error calculating file etag: " + etag.error().text());
  }
  return etag;
}

// For "  Yes\r" the first non-blank is at 2 and the last at 4, so three characters are taken and
// "yes" is returned. Blank-only input returns early, since substr from npos would throw.
std::string trimAndLower(const std::string& s) {
  const char* const space = " \t\n\v\f\r";
  size_t b = s.find_first_not_of(space);
  if (b == std::string::npos) {
    return "";
  }
  return util::toLower(s.substr(b, s.find_last_not_of(space) - b + 1));
}

// Only a line ended by a newline counts as an answer: "y" followed directly by the end of input
// gives the "EOF" error.
util::Result<std::string> getUserInput() {
  print("Are you sure to download the latest version of zvelkctl? (Y/n) ");
  // The prompt has no newline, so without the flush it could stay in the buffer while the read
  // waits.
  util::console().out->flush();
  util::Input& in = *util::console().in;
  std::string line;
  switch (in.readLine(line)) {
    case util::LineEnd::Newline:
      return trimAndLower(line);
    case util::LineEnd::Error:
      return util::sysError("read", "/dev/stdin", in.error());
    case util::LineEnd::Eof:
      break;
  }
  return util::Error::plain("EOF");
}

// Called for whatever made the curl or wget step fail, a part file that could not be created
// included.
void reportLaunchFailure(const std::string& program, const util::Error& err) {
  *util::console().err << "Error launching " << program << ":  " << err.text() << '\n';
  util::console().err->flush();
}

using Method = util::Error (*)(const std::string& url, const std::string& file);

// Swaps the two arguments, so that the HTTP download fits Method.
util::Error viaHttp(const std::string& url, const std::string& file) {
  return selfupdate::downloadFileViaHTTP(file, url);
}

// One method's download into a new file of its own beside kBinName, so that
// none writes through what is there now (a symbolic link, say). A file
// that cannot be made fails the method as its own error would.
util::Result<std::unique_ptr<selfupdate::PartFile>> fetchWith(Method method,
                                                              const std::string& url) {
  util::Result<selfupdate::PartFile> part = selfupdate::PartFile::create(kBinName);
  if (!part.ok()) {
    return part.error();
  }
  if (util::Error err = method(url, part.value().path())) {
    return err;
  }
  return std::make_unique<selfupdate::PartFile>(std::move(part).value());
}

// Stops at the first method that succeeds. The first two failures go to standard error only; the
// last one becomes the returned error.
util::Error downloadBinFile(const std::string& url, const std::string& publishedHash) {
  auto part = fetchWith(&selfupdate::downloadWithCurl, url);
  if (!part.ok()) {
    reportLaunchFailure("curl", part.error());
    part = fetchWith(&selfupdate::downloadWithWget, url);
    if (!part.ok()) {
      reportLaunchFailure("wget", part.error());
      println("Download the updates directly...");
      part = fetchWith(&viaHttp, url);
      if (!part.ok()) {
        return localError(
            "Please download the updates from '" + util::redactUrl(url) +
            "', then replace current tool with the downloaded version.: " + part.error().text());
      }
    }
  }
  selfupdate::PartFile& file = *part.value();
  // Whatever the method, only the file the site publishes may take the
  // name; anything else is removed, and what had the name keeps it.
  util::Result<std::string> etag = selfupdate::GetEtag(file.path());
  // A file that cannot be hashed is refused like one whose hash differs; the order of the test
  // keeps value() from being read on an error.
  if (!etag.ok() || etag.value() != publishedHash) {
    std::string why = etag.ok() ? "" : " (" + etag.error().text() + ")";
    return localError(std::string("The downloaded ") + kBinName +
                      " does not match the published file" + why +
                      ", so it was removed. Please try again later.");
  }
  if (util::Error err = file.place()) {
    return localError("Please download the updates from '" + util::redactUrl(url) +
                      "', then replace current tool with the downloaded version.: " + err.text());
  }
  println("");
  println(std::string("File download succeed, and saved as ") + kBinName +
          " in current folder, please replace current zvelkctl with the newly downloaded one.");
  return {};
}

}  // namespace

void printVersion() {
  println(std::string("Tolva velk command-line tool, version: ") + util::build::VERSION);
}

// The site is asked first, so an unreachable site ends the run before the executable is hashed or
// the user is asked. A differing hash only adds a line: the question follows either way.
util::Error updateVelkCLI() {
  logging::xlog::Logger xl = logging::xlog::newDummy();
  println("Checking updates...");
  util::console().out->flush();
  // The name is appended without a separator, so the hosting site's setting has to end with its
  // own.
  const std::string accessUrl = util::settings::hostingSite() + kBinName;
  selfupdate::CliBinState state;
  if (util::Error err = selfupdate::getJson(accessUrl + "?stat", state)) {
    return remoteError(xl.reqId(),
                       "Error reading zvelkctl hosting site response, with error: " + err.text());
  }
  util::Result<std::string> etag = calcETag();
  if (!etag.ok()) {
    return etag.error();
  }
  if (etag.value() != state.Hash) {
    println("New version available");
  }
  util::Result<std::string> answer = getUserInput();
  if (!answer.ok()) {
    return localError("Failed to get user input, with error: " + answer.error().text());
  }
  // The answer is already trimmed and lowercased, so " YES " matches as well.
  if (answer.value() == "yes" || answer.value() == "y") {
    return downloadBinFile(accessUrl, state.Hash);
  }
  return {};
}

}  // namespace cmdkit
