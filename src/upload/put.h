#pragma once
// The form upload of one file to storage: a multipart/form-data POST to
// the upload endpoint authorised by the upload token inside the form, with the file
// streamed from disk in constant memory.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "http/transport.h"
#include "rpc/call.h"
#include "rpc/client_v1.h"
#include "rpc/logger.h"
#include "upload/multipart_writer.h"
#include "util/error.h"

namespace upload {

/// What an upload sends of the file's CRC-32.
enum class CrcCheck {
  None,     ///< no "crc32" field
  Compute,  ///< computed here from the file, before anything is sent
  Given,    ///< PutRequest::crc32 as it is
};

/// One upload of a file to storage.
struct PutRequest {
  /// The upload endpoint (UP_HOST or the host table's "up"): the URL as is.
  std::string upHost;
  /// The upload token, sent in the form.
  std::string uptoken;
  /// The object key; without one no "key" field is sent (the file part is
  /// then named "filename", as for an empty key).
  std::optional<std::string> key;
  /// The file to send, streamed from disk.
  std::string localFile;
  /// Extra form fields, sent with their names and values unchanged.
  std::map<std::string, std::string> params;
  /// Content-Type of the file part; none when empty.
  std::string mimeType;
  CrcCheck crc = CrcCheck::None;
  /// The checksum sent with CrcCheck::Given.
  uint32_t crc32 = 0;
  /// When set, told after each read of the file's content by the transport
  /// how many of its bytes have been handed over so far, and of how many.
  std::function<void(int64_t sent, int64_t total)> progress;
  /// The file is read this once and then deleted (a temporary archive): its
  /// pages leave the page cache as they are sent.
  bool readOnce = false;
};

/// Uploads the file of `req` through `client`. `l` may be null; a JSON reply
/// is decoded into `ret` when it is set. Open, stat and checksum errors come
/// back before any network traffic; only status 200 and 204 count as
/// success, any other becomes rpc::v1's error record.
util::Error PutFile(const rpc::v1::Client& client, rpc::Logger* l, const rpc::Decoder& ret,
                    const PutRequest& req);

/// Sends the form fields of `req` (with `crc32` as the checksum when it
/// sends one), then `size` bytes streamed from `data`, then the closing
/// delimiter, declaring exactly that length. A `data` whose length differs
/// from `size` makes the send fail.
util::Error putWrite(const rpc::v1::Client& client, rpc::Logger* l, const rpc::Decoder& ret,
                     const PutRequest& req, uint32_t crc32, std::unique_ptr<http::Body> data,
                     int64_t size);

/// Writes the fields "token", "key" (when `req` has one, also if empty), one
/// per params entry, "crc32" = `crc32` (unless CrcCheck::None) and the header
/// of the file part, whose file name is escapeQuotes(key), or "filename"
/// for an empty or absent key.
util::Error writeMultipart(MultipartWriter& writer, const PutRequest& req, uint32_t crc32);

}  // namespace upload
