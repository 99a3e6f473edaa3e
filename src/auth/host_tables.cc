#include "auth/host_tables.h"

#include "util/build_settings.h"

namespace auth {

HostTable defaultHostTable() {
  namespace b = util::build;
  auto http = [](const char* host) { return "http://" + std::string(host); };
  auto https = [](const char* host) { return "https://" + std::string(host); };
  return {
      {"up", http(b::HOST_UP)},
      {"io", http(b::HOST_IO)},
      {"uc", https(b::HOST_UC)},
      {"eu", http(b::HOST_EU)},
      {"rs", http(b::HOST_RS)},
      {"rsf", http(b::HOST_RSF)},
      {"rsb", http(b::HOST_RSB)},
      {"rsp", http(b::HOST_RS)},
      {"pub", http(b::HOST_PUB) + ":10200"},
      {"acc", https(b::HOST_ACC)},
      {"fs", https(b::HOST_FS)},
      {"mq", http(b::HOST_MQ)},
      {"cdnmgr", http(b::HOST_CDNMGR) + ":15001"},
      {"status", https(b::HOST_API)},
      {"cc", https(b::HOST_API)},
      {"pfop", https(b::HOST_API)},
      {"velkhub", https(b::HOST_API) + "/v1/velk"},
      {"velklog", https(b::HOST_VELKLOG) + "/log"},
      {"domain", https(b::HOST_API)},
      {"tblmgr", http(b::HOST_TBLMGR) + "/tblmgr"},
      {"fusion", http(b::HOST_FUSION)},
  };
}

HostTable loopbackHostTable() {
  auto local = [](int port, const char* path = "") {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  };
  return {
      {"up", local(11200)},
      {"io", local(9200)},
      {"uc", local(13200)},
      {"rs", local(9400)},
      {"rsf", local(10500)},
      {"rsb", local(9480)},
      {"rsp", local(9401)},
      {"pub", local(10200)},
      {"acc", local(9100)},
      {"fs", local(9300)},
      {"eu", local(15000)},
      {"mq", local(14500)},
      {"cdnmgr", local(15001)},
      {"status", local(19500)},
      {"cc", local(35175)},
      {"pfop", local(18600)},
      {"velkhub", local(12500, "/v1/velk")},
      {"velklog", local(2237, "/velk/log")},
      {"domain", local(12500)},
      {"tblmgr", local(10220)},
  };
}

}  // namespace auth
