#pragma once
// The form upload of one file to storage: a multipart/form-data POST to
// UP_HOST authorised by the upload token inside the form, with the file
// streamed from disk in constant memory.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "http/transport.h"
#include "rpc/call.h"
#include "rpc/client_v1.h"
#include "rpc/logger.h"
#include "upload/multipart_writer.h"
#include "util/error.h"

namespace upload {

/// Optional settings of one upload.
struct PutExtra {
  /// Extra form fields, sent with their names and values unchanged.
  std::map<std::string, std::string> Params;
  /// Content-Type of the file part; none when empty.
  std::string MimeType;
  /// CRC-32 of the file; filled in by putFile when CheckCrc is 1.
  uint32_t Crc32 = 0;
  /// 0: no checksum; 1: compute it here and send it; other: send Crc32 as is.
  uint32_t CheckCrc = 0;
  /// When set, told after each read of the file's content by the transport
  /// how many of its bytes have been handed over so far, and of how many.
  std::function<void(int64_t sent, int64_t total)> Progress;
  /// The file is read this once and then deleted (a temporary archive): its
  /// pages leave the page cache as they are sent.
  bool ReadOnce = false;
};

/// Uploads `localFile` under `key` with `uptoken` through `client` (the
/// default rpc::v1 client when not given). `l` may be null; a JSON reply
/// is decoded into `ret` when it is set; `extra` may be null. Open, stat and
/// checksum errors come back before any network traffic; only status 200
/// and 204 count as success, any other becomes rpc::v1's error record.
util::Error PutFile(rpc::Logger* l, const rpc::Decoder& ret, const std::string& uptoken,
                    const std::string& key, const std::string& localFile, PutExtra* extra);
util::Error PutFile(const rpc::v1::Client& client, rpc::Logger* l, const rpc::Decoder& ret,
                    const std::string& uptoken, const std::string& key,
                    const std::string& localFile, PutExtra* extra);

/// The worker behind PutFile (the platform's public name, which always sends
/// the key): the "key" field is sent only when `hasKey`.
util::Error putFile(const rpc::v1::Client& client, rpc::Logger* l, const rpc::Decoder& ret,
                    const std::string& uptoken, const std::string& key, bool hasKey,
                    const std::string& localFile, PutExtra* extra);

/// Sends the form fields, then `size` bytes streamed from `data`, then the
/// closing delimiter, declaring exactly that length. A `data` whose length
/// differs from `size` makes the send fail.
util::Error putWrite(const rpc::v1::Client& client, rpc::Logger* l, const rpc::Decoder& ret,
                     const std::string& uptoken, const std::string& key, bool hasKey,
                     std::unique_ptr<http::Body> data, int64_t size, const PutExtra* extra);

/// Writes the fields "token", "key" (when `hasKey`, also if empty), one per
/// Params entry, "crc32" (when CheckCrc is not 0) and the header of the file
/// part, whose file name is escapeQuotes(key), or "filename" for an empty key.
util::Error writeMultipart(MultipartWriter& writer, const std::string& uptoken,
                           const std::string& key, bool hasKey, const PutExtra* extra);

}  // namespace upload
