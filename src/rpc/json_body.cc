#include "rpc/json_body.h"

#include <istream>
#include <streambuf>

#include "util/json_fields.h"

namespace rpc {
namespace {

// Presents a Body as an input stream buffer; a read error ends the stream
// and is kept so that it can be reported instead of a parse error.
class BodyStreambuf : public std::streambuf {
 public:
  explicit BodyStreambuf(Body& body) : body_(body) {}
  const util::Error& error() const { return err_; }

 protected:
  int_type underflow() override {
    if (err_) {
      return traits_type::eof();
    }
    util::Result<size_t> n = body_.read(buf_, sizeof buf_);
    if (!n.ok()) {
      err_ = n.error();
      return traits_type::eof();
    }
    if (n.value() == 0) {
      return traits_type::eof();
    }
    setg(buf_, buf_, buf_ + n.value());
    return traits_type::to_int_type(buf_[0]);
  }

 private:
  Body& body_;
  char buf_[16 * 1024];
  util::Error err_;
};

}  // namespace

util::Result<nlohmann::json> decodeJsonBody(Body& body) {
  BodyStreambuf sb(body);
  std::istream in(&sb);
  util::Result<nlohmann::json> v = util::readJsonValue(in);
  if (sb.error()) {
    return sb.error();
  }
  return v;
}

}  // namespace rpc
