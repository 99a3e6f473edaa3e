/*
 * Uploads a file as one form POST whose body is three pieces in a row: the form text up to the
 * file part's header, the file's bytes, and the closing delimiter. PutFile opens and measures the
 * file, settles the checksum and wraps the file body in optional layers; putWrite then builds the
 * form, adds up the length and hands everything to the client. The wrappers pass reads, close and
 * rewind on to the body they own.
 */
#include "upload/put.h"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "http/body.h"
#include "upload/crc32.h"
#include "util/files.h"
#include "util/sys_error.h"

namespace upload {
namespace {

// The file part as the transport pulls it, counted for the progress
// observer: what has been read is what is on its way.
class ObservedBody : public http::Body {
 public:
  ObservedBody(std::unique_ptr<http::Body> inner, int64_t total,
               std::function<void(int64_t, int64_t)> observe)
      : inner_(std::move(inner)), total_(total), observe_(std::move(observe)) {}
  util::Result<size_t> read(char* buf, size_t n) override {
    util::Result<size_t> r = inner_->read(buf, n);
    // Errors and the end of the file (0 bytes) are not reported, so the observer sees a count that
    // rises with each call until a rewind.
    if (r.ok() && r.value() > 0) {
      done_ += static_cast<int64_t>(r.value());
      observe_(done_, total_);
    }
    return r;
  }
  void close() override { inner_->close(); }
  bool rewind() override {
    // A body sent again is counted from zero, otherwise the count would pass the total.
    done_ = 0;
    return inner_->rewind();
  }

 private:
  std::unique_ptr<http::Body> inner_;
  int64_t total_;
  std::function<void(int64_t, int64_t)> observe_;
  int64_t done_ = 0;
};

// A file read once from the start, let go of from the page cache behind the
// reading: it then takes a few megabytes of memory, not its whole size.
class ReadOnceBody : public http::Body {
 public:
  ReadOnceBody(std::unique_ptr<http::Body> inner, int fd) : inner_(std::move(inner)), fd_(fd) {}
  util::Result<size_t> read(char* buf, size_t n) override {
    util::Result<size_t> r = inner_->read(buf, n);
    if (r.ok()) {
      done_ += static_cast<off_t>(r.value());
      // Pages are dropped once 8 MiB have been read since the last drop, and the rest at the end
      // of the file. A file of 9 MiB is thus let go of in two steps. The check for pending bytes
      // matters at the end, as a length of 0 would mean "up to the end of the file" to
      // posix_fadvise.
      if (done_ - dropped_ >= kStep || (r.value() == 0 && done_ > dropped_)) {
        ::posix_fadvise(fd_, dropped_, done_ - dropped_, POSIX_FADV_DONTNEED);
        dropped_ = done_;
      }
    }
    return r;
  }
  void close() override { inner_->close(); }
  bool rewind() override {
    done_ = 0;
    dropped_ = 0;
    return inner_->rewind();
  }

 private:
  static constexpr off_t kStep = 8 << 20;
  std::unique_ptr<http::Body> inner_;
  int fd_;  ///< owned by inner_
  off_t done_ = 0;
  off_t dropped_ = 0;
};

}  // namespace

util::Error PutFile(const rpc::v1::Client& client, rpc::Logger* l, const rpc::Decoder& ret,
                    const PutRequest& req) {
  const std::string& localFile = req.localFile;
  util::Result<util::OwnedFd> opened = util::openFile(localFile, O_RDONLY);
  if (!opened.ok()) {
    return opened.error();
  }
  // The number is taken before release() gives up ownership; it stays usable while the body is
  // alive.
  const int fd = opened.value().get();
  // The body owns the descriptor from here on, so every path closes it.
  std::unique_ptr<http::Body> data = http::fdBody(opened.value().release(), true, localFile);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return util::sysError("stat", localFile, errno);
  }
  uint32_t crc32 = req.crc32;
  if (req.crc == CrcCheck::Compute) {
    util::Result<uint32_t> crc = getFileCrc32(fd, localFile);
    // The checksum leaves the offset at the end of the file, and the body reads on from the same
    // descriptor; without this step it would send no content.
    if (::lseek(fd, 0, SEEK_SET) < 0) {
      return util::sysError("seek", localFile, errno);
    }
    if (!crc.ok()) {
      return crc.error();
    }
    crc32 = crc.value();
  }
  if (req.readOnce) {
    data = std::make_unique<ReadOnceBody>(std::move(data), fd);
  }
  if (req.progress) {
    data = std::make_unique<ObservedBody>(std::move(data), st.st_size, req.progress);
  }
  return putWrite(client, l, ret, req, crc32, std::move(data), st.st_size);
}

util::Error putWrite(const rpc::v1::Client& client, rpc::Logger* l, const rpc::Decoder& ret,
                     const PutRequest& req, uint32_t crc32, std::unique_ptr<http::Body> data,
                     int64_t size) {
  util::Result<MultipartWriter> writer = MultipartWriter::create();
  if (!writer.ok()) {
    return writer.error();
  }
  MultipartWriter& w = writer.value();
  if (util::Error err = writeMultipart(w, req, crc32)) {
    return err;
  }
  std::string trailer = w.trailer();
  // The size is the one taken by fstat, not a count of bytes read. With the usual 60-digit
  // boundary the trailer adds 68 bytes: 60 and four each of dashes and line-end characters.
  int64_t length =
      static_cast<int64_t>(w.buffer().size()) + size + static_cast<int64_t>(trailer.size());
  std::vector<std::unique_ptr<http::Body>> parts;
  parts.push_back(http::stringBody(w.buffer()));
  parts.push_back(std::move(data));
  parts.push_back(http::stringBody(std::move(trailer)));
  return client.callWith64(l, ret, req.upHost, w.formDataContentType(),
                           http::concatBody(std::move(parts)), length);
}

util::Error writeMultipart(MultipartWriter& writer, const PutRequest& req, uint32_t crc32) {
  writer.writeField("token", req.uptoken);
  // Tests whether a key is set, not whether it has text, so an empty key still gets its field.
  if (req.key) {
    writer.writeField("key", *req.key);
  }
  for (const auto& [name, value] : req.params) {
    writer.writeField(name, value);
  }
  if (req.crc != CrcCheck::None) {
    writer.writeField("crc32", std::to_string(crc32));
  }
  const std::string key = req.key.value_or("");
  std::vector<std::pair<std::string, std::string>> header = {
      {"Content-Disposition", "form-data; name=\"file\"; filename=\"" +
                                  headerParam(key.empty() ? "filename" : key) + "\""}};
  if (!req.mimeType.empty()) {
    header.emplace_back("Content-Type", req.mimeType);
  }
  // The file part has to come last: its content is not in the buffer but follows directly after it
  // in the sent body.
  writer.createPart(header);
  return {};
}

}  // namespace upload
