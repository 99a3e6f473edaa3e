#pragma once
// Bytes of unknown and possibly large length kept in bounded memory: the
// first part in memory, the rest in an unlinked temporary file that goes
// away with the process, whatever way it ends. The file's disk space is
// reserved ahead in steps of up to 64 MiB (not on tmpfs), so that a file
// system that allocates late does not reserve each block as it is written.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/output.h"
#include "util/temp_file.h"

namespace util {

class Spool {
 public:
  /// Keeps up to `memLimit` bytes in memory before using a file. The
  /// default is small: fresh memory, which the kernel must zero and fault
  /// in, costs more than the file's page cache.
  explicit Spool(size_t memLimit = 1 << 20);
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  /// Adds `data` at the end. Fails when the temporary file cannot be made
  /// or written ("open <dir>/zvelkctl-*: <reason>", "write ...").
  Error append(std::string_view data);
  uint64_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  /// Hands everything added, in order and in pieces, to `out`; stops at the
  /// first error, out's or the file's.
  Error replay(const std::function<Error(std::string_view)>& out) const;
  /// Hands everything added to `out`, in order: the file's part through
  /// out.sendFile(), straight from the file, as far as out takes it so, the
  /// rest through out.write(). Stops once a write to out failed, which
  /// out.error() tells as for any other write; fails only with the file's
  /// read error.
  Error writeTo(Output& out) const;

 private:
  /// Hands the file's bytes from `off` to its end to `out`, as replay does.
  Error replayFile(uint64_t off, const std::function<Error(std::string_view)>& out) const;
  Error spill(std::string_view data);
  /// Writes `data` to the end of the file.
  Error write(std::string_view data);
  /// Reserves the file's disk space ahead of `more` bytes to come.
  void reserveFor(size_t more);

  size_t memLimit_;
  std::string head_;              ///< the first memLimit_ bytes, until the file is made
  std::string pending_;           ///< bytes not yet written to the file (in the head's memory)
  std::optional<TempFile> file_;  ///< removed at once; made when the head is full
  std::string name_;              ///< the file's name in errors
  uint64_t fileSize_ = 0;
  uint64_t reserved_ = 0;  ///< bytes of the file's disk space reserved from its start
  bool reserve_ = false;   ///< whether to go on reserving
  uint64_t size_ = 0;
};

}  // namespace util
