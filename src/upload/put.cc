#include "upload/put.h"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "http/body.h"
#include "upload/conf.h"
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
    if (r.ok() && r.value() > 0) {
      done_ += static_cast<int64_t>(r.value());
      observe_(done_, total_);
    }
    return r;
  }
  void close() override { inner_->close(); }
  bool rewind() override {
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

util::Error PutFile(rpc::Logger* l, const rpc::Decoder& ret, const std::string& uptoken,
                    const std::string& key, const std::string& localFile, PutExtra* extra) {
  return PutFile(rpc::v1::defaultClient(), l, ret, uptoken, key, localFile, extra);
}

util::Error PutFile(const rpc::v1::Client& client, rpc::Logger* l, const rpc::Decoder& ret,
                    const std::string& uptoken, const std::string& key,
                    const std::string& localFile, PutExtra* extra) {
  return putFile(client, l, ret, uptoken, key, true, localFile, extra);
}

util::Error putFile(const rpc::v1::Client& client, rpc::Logger* l, const rpc::Decoder& ret,
                    const std::string& uptoken, const std::string& key, bool hasKey,
                    const std::string& localFile, PutExtra* extra) {
  util::Result<util::OwnedFd> opened = util::openFile(localFile, O_RDONLY);
  if (!opened.ok()) {
    return opened.error();
  }
  const int fd = opened.value().get();
  // The body owns the descriptor from here on, so every path closes it.
  std::unique_ptr<http::Body> data = http::fdBody(opened.value().release(), true, localFile);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return util::sysError("stat", localFile, errno);
  }
  if (extra != nullptr && extra->CheckCrc == 1) {
    util::Result<uint32_t> crc = getFileCrc32(fd, localFile);
    if (crc.hasValue()) {
      extra->Crc32 = crc.value();
    }
    if (::lseek(fd, 0, SEEK_SET) < 0) {
      return util::sysError("seek", localFile, errno);
    }
    if (!crc.ok()) {
      return crc.error();
    }
  }
  if (extra != nullptr && extra->ReadOnce) {
    data = std::make_unique<ReadOnceBody>(std::move(data), fd);
  }
  if (extra != nullptr && extra->Progress) {
    data = std::make_unique<ObservedBody>(std::move(data), st.st_size, extra->Progress);
  }
  return putWrite(client, l, ret, uptoken, key, hasKey, std::move(data), st.st_size, extra);
}

util::Error putWrite(const rpc::v1::Client& client, rpc::Logger* l, const rpc::Decoder& ret,
                     const std::string& uptoken, const std::string& key, bool hasKey,
                     std::unique_ptr<http::Body> data, int64_t size, const PutExtra* extra) {
  util::Result<MultipartWriter> writer = MultipartWriter::create();
  if (!writer.ok()) {
    return writer.error();
  }
  MultipartWriter& w = writer.value();
  if (util::Error err = writeMultipart(w, uptoken, key, hasKey, extra)) {
    return err;
  }
  std::string trailer = w.trailer();
  int64_t length =
      static_cast<int64_t>(w.buffer().size()) + size + static_cast<int64_t>(trailer.size());
  std::vector<std::unique_ptr<http::Body>> parts;
  parts.push_back(http::stringBody(w.buffer()));
  parts.push_back(std::move(data));
  parts.push_back(http::stringBody(std::move(trailer)));
  return client.callWith64(l, ret, UP_HOST(), w.formDataContentType(),
                           http::concatBody(std::move(parts)), length);
}

util::Error writeMultipart(MultipartWriter& writer, const std::string& uptoken,
                           const std::string& key, bool hasKey, const PutExtra* extra) {
  writer.writeField("token", uptoken);
  if (hasKey) {
    writer.writeField("key", key);
  }
  if (extra != nullptr) {
    for (const auto& [name, value] : extra->Params) {
      writer.writeField(name, value);
    }
    if (extra->CheckCrc != 0) {
      writer.writeField("crc32", std::to_string(extra->Crc32));
    }
  }
  std::vector<std::pair<std::string, std::string>> header = {
      {"Content-Disposition", "form-data; name=\"file\"; filename=\"" +
                                  headerParam(key.empty() ? "filename" : key) + "\""}};
  if (extra != nullptr && !extra->MimeType.empty()) {
    header.emplace_back("Content-Type", extra->MimeType);
  }
  writer.createPart(header);
  return {};
}

}  // namespace upload
