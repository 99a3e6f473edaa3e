#include "http/exchange_trace.h"

#include "http/redaction.h"
#include "util/ascii.h"
#include "util/display_text.h"

namespace http::curl {
namespace {

bool saysChunked(std::string_view line) {
  size_t colon = line.find(':');
  return colon != std::string_view::npos &&
         util::equalFold(line.substr(0, colon), "Transfer-Encoding") &&
         util::toLower(line.substr(colon + 1)).find("chunked") != std::string::npos;
}

std::string bodySize(int64_t n, bool chunked) {
  std::string s = std::to_string(n) + (n == 1 ? " byte" : " bytes");
  if (chunked) {
    // Counted as they went over the wire, chunk sizes and line ends too.
    s += " (chunked, framing included)";
  }
  return s;
}

}  // namespace

ExchangeTrace::~ExchangeTrace() { finish(); }

util::Error ExchangeTrace::attach(const Api& api, CURL* easy) {
  CURLcode rc = api.easySetopt(easy, CURLOPT_DEBUGFUNCTION, &ExchangeTrace::onDebug);
  if (rc == CURLE_OK) {
    rc = api.easySetopt(easy, CURLOPT_DEBUGDATA, static_cast<void*>(this));
  }
  if (rc == CURLE_OK) {
    // With a debug function set, verbose reports go to it and nowhere else.
    rc = api.easySetopt(easy, CURLOPT_VERBOSE, 1L);
  }
  if (rc != CURLE_OK) {
    return util::Error::plain(std::string("libcurl: CURLOPT_DEBUGFUNCTION: ") +
                              api.easyStrerror(rc));
  }
  return {};
}

int ExchangeTrace::onDebug(CURL*, curl_infotype type, char* data, size_t size, void* self) {
  static_cast<ExchangeTrace*>(self)->record(type, std::string_view(data, size));
  return 0;
}

void ExchangeTrace::record(curl_infotype type, std::string_view data) {
  switch (type) {
    case CURLINFO_HEADER_OUT:
      headerBytes(true, data);
      break;
    case CURLINFO_HEADER_IN:
      headerBytes(false, data);
      break;
    case CURLINFO_DATA_OUT:
      sentBytes_ += static_cast<int64_t>(data.size());
      break;
    case CURLINFO_DATA_IN:
      receivedBytes_ += static_cast<int64_t>(data.size());
      break;
    default:
      // libcurl's own notes can quote URLs (a redirect's target) and TLS
      // data is of no use here: neither is written.
      break;
  }
}

void ExchangeTrace::headerBytes(bool sent, std::string_view data) {
  std::string& partial = partial_[sent ? 1 : 0];
  while (!data.empty()) {
    size_t nl = data.find('\n');
    if (nl == std::string_view::npos) {
      partial += data;
      return;
    }
    partial += data.substr(0, nl);
    data.remove_prefix(nl + 1);
    if (!partial.empty() && partial.back() == '\r') {
      partial.pop_back();
    }
    std::string line = std::move(partial);
    partial.clear();
    headerLine(sent, line);
  }
}

void ExchangeTrace::headerLine(bool sent, std::string_view line) {
  int side = sent ? 1 : 0;
  std::string& block = block_[side];
  const char* prefix = sent ? ">" : "<";
  if (line.empty()) {
    block += prefix;
    block += '\n';
    out_.write(block);
    block.clear();
    inBlock_[side] = false;
    return;
  }
  std::string shown;
  if (!inBlock_[side]) {
    redactor_[side] = HeaderRedactor();
    if (sent) {
      // A new request on this transfer ends the exchange before it.
      endExchange();
      exchange_ = true;
      shown = redactRequestLine(line);
    } else {
      shown = std::string(line);  // the status line
    }
    inBlock_[side] = true;
  } else {
    shown = redactor_[side].line(line);
    if (saysChunked(line)) {
      (sent ? sentChunked_ : receivedChunked_) = true;
    }
  }
  block += prefix;
  block += ' ';
  block += util::escapeControls(shown);
  block += '\n';
}

void ExchangeTrace::endExchange() {
  if (!exchange_) {
    return;
  }
  for (int side : {1, 0}) {
    // A block cut short (the peer hung up mid-headers) is still shown.
    if (!block_[side].empty()) {
      out_.write(block_[side]);
      block_[side].clear();
    }
    inBlock_[side] = false;
    partial_[side].clear();
  }
  out_.write("* request body " + bodySize(sentBytes_, sentChunked_) + ", reply body " +
             bodySize(receivedBytes_, receivedChunked_) + "\n");
  exchange_ = false;
  sentBytes_ = 0;
  receivedBytes_ = 0;
  sentChunked_ = false;
  receivedChunked_ = false;
}

void ExchangeTrace::finish() { endExchange(); }

}  // namespace http::curl
