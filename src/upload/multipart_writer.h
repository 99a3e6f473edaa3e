#pragma once
// A multipart/form-data writer into memory. It only writes part headers and
// field values; a caller streams a file part's bytes itself and ends the
// body with trailer().

#include <string>
#include <utility>
#include <vector>

#include "util/error.h"

namespace upload {

class MultipartWriter {
 public:
  /// A writer with the given boundary (tests); see create() for a random one.
  explicit MultipartWriter(std::string boundary) : boundary_(std::move(boundary)) {}

  /// A writer with a random boundary of 60 hexadecimal digits; fails when
  /// the system's random source cannot be read.
  static util::Result<MultipartWriter> create();

  const std::string& boundary() const { return boundary_; }
  /// "multipart/form-data; boundary=<boundary>".
  std::string formDataContentType() const;

  /// Starts a new part with `header` fields, written in the given order;
  /// what is written next is the part's body.
  void createPart(const std::vector<std::pair<std::string, std::string>>& header);
  /// A part with the Content-Disposition of form field `name` and body `value`.
  void writeField(const std::string& name, const std::string& value);
  /// Appends raw bytes to the current part's body.
  void write(const std::string& data) { buf_ += data; }

  /// Everything written so far.
  const std::string& buffer() const { return buf_; }
  /// The closing delimiter: CRLF "--" boundary "--" CRLF.
  std::string trailer() const;

 private:
  std::string boundary_;
  std::string buf_;
  bool started_ = false;
};

/// `s` with every backslash doubled and every double quote preceded by a
/// backslash; nothing else changes.
std::string escapeQuotes(const std::string& s);

/// A quoted header parameter value (a field or file name): escapeQuotes,
/// and CR and LF written as %0D and %0A, so that no name can end the header
/// line and add header fields of its own.
std::string headerParam(const std::string& s);

}  // namespace upload
