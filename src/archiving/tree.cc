#include "archiving/tree.h"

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
/// Whether the walk passes over an entry below the top (and, for a
/// directory, everything in it) without telling WalkFn.
using PruneFn = std::function<bool(const std::string& path, const struct stat& st)>;

// Collects all names and closes the directory before returning, so the recursion in walk holds no
// open directory per level.
util::Result<std::vector<std::string>> readDirNames(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) {
    return util::sysError("open", path, errno);
  }
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure; errno, cleared before each call, tells
    // the two apart.
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (e == nullptr) {
      // Saved before closedir, which may change errno.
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

// The check for a trailing slash makes "/" and "etc" give "/etc" rather than "//etc".
std::string join(const std::string& dir, const std::string& name) {
  return (!dir.empty() && dir.back() == '/') ? dir + name : dir + "/" + name;
}

// Inode numbers repeat across file systems, so the device has to match as well.
bool skipped(const struct stat& st, const std::vector<FileId>& skip) {
  for (const FileId& id : skip) {
    if (id.dev == st.st_dev && id.ino == st.st_ino) {
      return true;
    }
  }
  return false;
}

// Reports a directory to `fn` before its children. The identity check comes first and so covers
// the root too, whereas `prune` is asked only about entries below it.
util::Error walk(const std::string& path, const struct stat& st, const WalkFn& fn,
                 const std::vector<FileId>& skip, const PruneFn& prune) {
  if (skipped(st, skip)) {
    return {};
  }
  if (!S_ISDIR(st.st_mode)) {
    return fn(path, &st, {});
  }
  util::Result<std::vector<std::string>> names = readDirNames(path);
  // `fn` hears of a directory once, with the read error if there was one, and decides whether that
  // ends the walk.
  if (util::Error err = fn(path, &st, names.error())) {
    return err;
  }
  // Reached when `fn` accepted the read error: there are no names to visit, and the walk goes on
  // with the next sibling.
  if (!names.ok()) {
    return {};
  }
  for (const std::string& name : names.value()) {
    std::string child = join(path, name);
    struct stat cst {};
    if (::lstat(child.c_str(), &cst) != 0) {
      // There is no status to pass here, so `fn` must look at the error before it uses `st`.
      if (util::Error err = fn(child, nullptr, util::sysError("lstat", child, errno))) {
        return err;
      }
      continue;
    }
    // Asked before the recursion, so a directory left out is never opened.
    if (prune && prune(child, cst)) {
      continue;
    }
    if (util::Error err = walk(child, cst, fn, skip, prune)) {
      return err;
    }
  }
  return {};
}

util::Error walkTree(const std::string& root, const WalkFn& fn, const std::vector<FileId>& skip,
                     const PruneFn& prune) {
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0) {
    return fn(root, nullptr, util::sysError("lstat", root, errno));
  }
  // A folder given through a link (`-f current -> releases/7`) is the folder
  // it leads to; below the top, links are entries and never followed.
  struct stat target {};
  if (S_ISLNK(st.st_mode) && ::stat(root.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
    st = target;
  }
  return walk(root, st, fn, skip, prune);
}

/// Told the number of content bytes of each chunk copied.
using ChunkFn = std::function<void(int64_t n)>;

// Copies exactly `size` bytes, because the header already written announces that number; anything
// the file gained since is left out. With full reads, 150000 bytes go out as chunks of 65536,
// 65536 and 18928.
util::Error copyContent(TarWriter& w, int fd, const std::string& path, int64_t size,
                        const ChunkFn& onChunk) {
  char buf[64 * 1024];
  int64_t left = size;
  while (left > 0) {
    size_t want = static_cast<size_t>(std::min<int64_t>(left, sizeof buf));
    ssize_t n = util::readRetry(fd, buf, want);
    if (n < 0) {
      return util::sysError("read", path, errno);
    }
    // End of file with bytes still owed: the entry cannot match its header any more, so the copy
    // fails.
    if (n == 0) {
      return util::Error::plain("read " + path + ": file shrank while being archived (" +
                                std::to_string(size - left) + " of " + std::to_string(size) +
                                " bytes)");
    }
    if (util::Error err = w.writeData(buf, static_cast<size_t>(n))) {
      return err;
    }
    left -= n;
    if (onChunk) {
      onChunk(n);
    }
  }
  return {};
}

// Opens the file and reads a link's target before writing the header, so a failure in either
// leaves no header without its entry in the archive.
util::Error writeEntry(TarWriter& w, const std::string& openPath, const std::string& tarPath,
                       const struct stat& st, const ChunkFn& onChunk) {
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
  if (!err) {
    err = w.writeHeader(st, tarPath, target);
  }
  if (!err && S_ISREG(st.st_mode)) {
    err = copyContent(w, fd.value().get(), openPath, st.st_size, onChunk);
  }
  return err;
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
  return writeEntry(w, openPath, tarPath, st, nullptr);
}

util::Error writeTree(TarWriter& w, const std::string& workFolder, const TreeOptions& opts) {
  const std::string prefix = workFolder + "/";
  auto nameOf = [&](const std::string& path) {
    return path.starts_with(prefix) ? path.substr(prefix.size()) : path;
  };
  PruneFn prune;
  if (opts.leaveOut) {
    prune = [&](const std::string& path, const struct stat& st) {
      return opts.leaveOut(nameOf(path), S_ISDIR(st.st_mode));
    };
  }
  int64_t files = 0;
  int64_t bytes = 0;
  ChunkFn onChunk;
  if (opts.progress) {
    onChunk = [&](int64_t n) {
      bytes += n;
      opts.progress(files, bytes, w.position());
    };
  }
  return walkTree(
      workFolder,
      [&](const std::string& path, const struct stat* st,
          const util::Error& walkErr) -> util::Error {
        if (walkErr) {
          return walkErr;
        }
        if (S_ISDIR(st->st_mode)) {
          return {};
        }
        // Only the top can lie outside the folder: a top that is no folder
        // would be an entry under its whole local path.
        if (!path.starts_with(prefix)) {
          return util::Error::plain(path + ": not a folder, so it has no entries to archive");
        }
        // The walk's own status: one lstat per entry.
        if (util::Error err = writeEntry(w, path, nameOf(path), *st, onChunk)) {
          return err;
        }
        ++files;
        if (opts.progress) {
          opts.progress(files, bytes, w.position());
        }
        return {};
      },
      opts.skip, prune);
}

util::Error packTree(int fd, const std::string& path, const std::string& workFolder,
                     const TreeOptions& opts) {
  util::Result<std::unique_ptr<TarWriter>> w = TarWriter::open(fd);
  if (!w.ok()) {
    return w.error();
  }
  if (util::Error err = writeTree(*w.value(), workFolder, opts)) {
    return err;
  }
  // Has to precede the fsync: close still writes the end marker and flushes, and those bytes must
  // reach the disk too.
  if (util::Error err = w.value()->close()) {
    return err;
  }
  if (::fsync(fd) != 0) {
    return util::sysError("sync", path, errno);
  }
  return {};
}

}  // namespace archiving
