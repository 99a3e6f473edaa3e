/*
 * Packs a folder into a tar stream. packTree opens a TarWriter on the caller's descriptor and runs
 * writeTree, whose callback turns what walkTree reports into entries through writeTarEntry. Errors
 * travel back as return values, and the first one the callback returns ends the walk. One lstat
 * result per entry serves the walk, the header and the number of content bytes copied, so these
 * agree even if the file changes meanwhile.
 */
#include "archive/tree.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "util/files.h"
#include "util/sys_error.h"

namespace archiving {
namespace {

/// Called for every entry of the walk; `walkErr` is set when the entry
/// could not be examined or read. A returned error stops the walk.
using WalkFn = std::function<util::Error(const std::string& path, const struct stat* st,
                                         const util::Error& walkErr)>;

// Reads all names and closes the directory before returning, so a deep walk holds no directory
// open per level.
util::Result<std::vector<std::string>> readDirNames(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) {
    return util::sysError("open", path, errno);
  }
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (e == nullptr) {
      int err = errno;
      ::closedir(d);
      if (err != 0) {
        return util::sysError("readdirent", path, err);
      }
      break;
    }
    std::string name = e->d_name;
    if (name != "." && name != "..") {
      names.push_back(std::move(name));
    }
  }
  // std::string compares as unsigned bytes: the byte-wise order.
  std::sort(names.begin(), names.end());
  return names;
}

// A directory already ending in "/" gets no second one: "/" and "etc" give "/etc".
std::string join(const std::string& dir, const std::string& name) {
  return (!dir.empty() && dir.back() == '/') ? dir + name : dir + "/" + name;
}

bool skipped(const struct stat& st, const std::vector<FileId>& skip) {
  for (const FileId& id : skip) {
    if (id.dev == st.st_dev && id.ino == st.st_ino) {
      return true;
    }
  }
  return false;
}

// Reports a directory after reading its names but before its children, so a read failure reaches
// `fn` together with the directory's status.
util::Error walk(const std::string& path, const struct stat& st, const WalkFn& fn,
                 const std::vector<FileId>& skip) {
  if (!S_ISDIR(st.st_mode)) {
    return fn(path, &st, {});
  }
  // Tested before the directory is read, so a skipped one may even be unreadable without failing
  // the walk.
  if (skipped(st, skip)) {
    return {};
  }
  util::Result<std::vector<std::string>> names = readDirNames(path);
  if (util::Error err = fn(path, &st, names.error())) {
    return err;
  }
  // Reached when `fn` chose to carry on despite the read error; there are no names to visit.
  if (!names.ok()) {
    return {};
  }
  for (const std::string& name : names.value()) {
    std::string child = join(path, name);
    struct stat cst {};
    // lstat, not stat: a link to a directory is reported as a link and never descended into, so
    // links cannot make the walk loop.
    if (::lstat(child.c_str(), &cst) != 0) {
      if (util::Error err = fn(child, nullptr, util::sysError("lstat", child, errno))) {
        return err;
      }
      continue;
    }
    if (util::Error err = walk(child, cst, fn, skip)) {
      return err;
    }
  }
  return {};
}

util::Error walkTree(const std::string& root, const WalkFn& fn, const std::vector<FileId>& skip) {
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0) {
    return fn(root, nullptr, util::sysError("lstat", root, errno));
  }
  return walk(root, st, fn, skip);
}

// Copies exactly `size` bytes, the length the header has announced; bytes appended since are left
// unread. With full reads, 150000 bytes go as 65536, 65536 and 18928.
util::Error copyContent(TarWriter& w, int fd, const std::string& path, int64_t size) {
  char buf[64 * 1024];
  int64_t left = size;
  while (left > 0) {
    size_t want = static_cast<size_t>(std::min<int64_t>(left, sizeof buf));
    ssize_t n = util::readRetry(fd, buf, want);
    if (n < 0) {
      return util::sysError("read", path, errno);
    }
    if (n == 0) {
      return util::Error::plain("read " + path + ": file shrank while being archived (" +
                                std::to_string(size - left) + " of " + std::to_string(size) +
                                " bytes)");
    }
    if (util::Error err = w.writeData(buf, static_cast<size_t>(n))) {
      return err;
    }
    left -= n;
  }
  return {};
}

}  // namespace

util::Error writeTarContent(TarWriter& w, const std::string& openPath, const std::string& tarPath) {
  struct stat st {};
  if (::lstat(openPath.c_str(), &st) != 0) {
    return util::sysError("lstat", openPath, errno);
  }
  return writeTarEntry(w, openPath, tarPath, st);
}

util::Error writeTarEntry(TarWriter& w, const std::string& openPath, const std::string& tarPath,
                          const struct stat& st) {
  // Opening a named pipe would wait for a writer, and reading a device has
  // no end: such files are refused rather than archived.
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    return util::Error::plain(
        openPath + ": cannot archive a named pipe, socket or device; remove it from the folder");
  }
  // Opening follows a link, so a dangling one fails here. O_NONBLOCK keeps a
  // link to a named pipe from waiting; nothing is read through a link.
  util::Result<util::OwnedFd> fd = util::openFile(openPath, O_RDONLY | O_NONBLOCK);
  if (!fd.ok()) {
    return fd.error();
  }
  std::string target;
  util::Error err;
  if (S_ISLNK(st.st_mode)) {
    util::Result<std::string> t = util::readLink(openPath);
    if (t.ok()) {
      target = t.value();
    } else {
      err = t.error();
    }
  }
  // `target` stays empty for a regular file; writeHeader uses it for links only.
  if (!err) {
    err = w.writeHeader(st, tarPath, target);
  }
  if (!err && S_ISREG(st.st_mode)) {
    err = copyContent(w, fd.value().get(), openPath, st.st_size);
  }
  return err;
}

util::Error writeTree(TarWriter& w, const std::string& workFolder,
                      const std::vector<FileId>& skip) {
  const std::string prefix = workFolder + "/";
  return walkTree(
      workFolder,
      [&](const std::string& path, const struct stat* st,
          const util::Error& walkErr) -> util::Error {
        // Must come first: after a failed lstat `st` is null.
        if (walkErr) {
          return walkErr;
        }
        // Directories get no entry of their own, so an empty one leaves no trace in the archive.
        if (S_ISDIR(st->st_mode)) {
          return {};
        }
        // With the folder "/w", "/w/src/a.c" becomes "src/a.c". A folder that is itself a link
        // lacks the prefix and keeps its full path.
        std::string name = path.starts_with(prefix) ? path.substr(prefix.size()) : path;
        // The walk's own status: one lstat per entry.
        return writeTarEntry(w, path, name, *st);
      },
      skip);
}

util::Error packTree(int fd, const std::string& path, const std::string& workFolder,
                     const std::vector<FileId>& skip) {
  util::Result<std::unique_ptr<TarWriter>> w = TarWriter::open(fd);
  if (!w.ok()) {
    return w.error();
  }
  if (util::Error err = writeTree(*w.value(), workFolder, skip)) {
    return err;
  }
  // Closing writes out what the writer still buffers and the end of the archive, so it has to
  // precede the sync.
  if (util::Error err = w.value()->close()) {
    return err;
  }
  if (::fsync(fd) != 0) {
    return util::sysError("sync", path, errno);
  }
  return {};
}

}  // namespace archiving
