#pragma once
// The trace of one libcurl transfer: what went over the wire for each
// exchange in it (redirects followed and a proxy's tunnel included), with
// credentials redacted and bodies reduced to their sizes.

#include <cstdint>
#include <string>
#include <string_view>

#include "http/curl_api.h"
#include "http/redaction.h"
#include "http/trace_output.h"
#include "util/error.h"

namespace http::curl {

/// Writes, per exchange: the request line and headers ("> "), the status
/// line and headers of each reply ("< "), then one line with the sizes of
/// both bodies ("* "). Never a body's content.
class ExchangeTrace {
 public:
  explicit ExchangeTrace(const TraceOutput& out) : out_(out) {}
  /// Writes what is still pending (finish()).
  ~ExchangeTrace();
  ExchangeTrace(const ExchangeTrace&) = delete;
  ExchangeTrace& operator=(const ExchangeTrace&) = delete;

  /// Makes libcurl report the transfer on `easy` to this trace, which must
  /// outlive the handle.
  util::Error attach(const Api& api, CURL* easy);

  /// One report of libcurl (its debug callback's kind and data).
  void record(curl_infotype type, std::string_view data);

  /// Ends the last exchange: writes its body sizes. Later calls do nothing.
  void finish();

 private:
  static int onDebug(CURL* easy, curl_infotype type, char* data, size_t size, void* self);
  /// Splits header bytes into lines; `sent` tells the request side.
  void headerBytes(bool sent, std::string_view data);
  void headerLine(bool sent, std::string_view line);
  void endExchange();

  const TraceOutput& out_;
  std::string partial_[2];  ///< an unfinished header line: [0] received, [1] sent
  bool inBlock_[2] = {false, false};
  std::string block_[2];  ///< the header block being written
  HeaderRedactor redactor_[2];
  bool exchange_ = false;
  int64_t sentBytes_ = 0;
  int64_t receivedBytes_ = 0;
  bool sentChunked_ = false;
  bool receivedChunked_ = false;
};

}  // namespace http::curl
