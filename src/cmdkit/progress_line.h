#pragma once
// The build's progress on a terminal: one line on standard error, redrawn in
// place, that names the phase (archiving, uploading), the files and bytes
// done and the rate. Scripts that read standard error never see it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace cmdkit {

class ProgressLine {
 public:
  /// A line drawn on `fd`, whose text is cut to fit `width` columns.
  ProgressLine(int fd, int width);
  /// Clears the line.
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  /// The line on standard error when it is a terminal that nothing else
  /// writes to while the build runs (the HTTP trace may); null otherwise.
  static std::unique_ptr<ProgressLine> onStandardError();

  /// `files` entries and `bytes` of content archived so far.
  void archiving(int64_t files, int64_t bytes);
  /// `sent` of the `total` bytes of the archive uploaded, which hold
  /// `filesSent` of its `files` entries.
  void uploading(int64_t filesSent, int64_t files, int64_t sent, int64_t total);
  /// Removes the line, so that the next text written starts on an empty line.
  void clear();

 private:
  enum class Phase { None, Archiving, Uploading };
  /// Whether to redraw now: at once when the phase changes, else at most
  /// ten times a second.
  bool due(Phase phase);
  std::string rate(int64_t bytes) const;
  void draw(std::string text);

  int fd_;
  int width_;
  Phase phase_ = Phase::None;
  std::chrono::system_clock::time_point phaseStart_;
  std::chrono::system_clock::time_point lastDraw_;
  bool shown_ = false;
  bool broken_ = false;  ///< a write failed: the terminal is gone
};

/// `n` bytes with a binary unit and one decimal: "512 B", "1.5 KiB", "3.0 MiB".
std::string byteSize(int64_t n);

}  // namespace cmdkit
