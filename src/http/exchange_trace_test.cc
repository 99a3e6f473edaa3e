/*
 * Checks trace output against real files, links and pipes in a temporary directory that is made
 * before a test and removed after it. The first tests cover which values openTraceOutput accepts
 * and how it opens and writes; the later ones feed ExchangeTrace hand-written libcurl reports,
 * without a network, and compare the whole file. The trace keeps a reference to its output, so the
 * output is declared first and the trace lives in an inner scope, whose end writes what is pending
 * before the file is read.
 */
#include "http/exchange_trace.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "http/trace_output.h"

namespace http {
namespace {

namespace fs = std::filesystem;

class TraceFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the template has to be a mutable string, and it then
    // holds the directory's real name.
    std::string tmpl = (fs::path(::testing::TempDir()) / "rpc_trace_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  fs::path dir_;
};

TEST_F(TraceFile, OffUnlessSet) {
  // Off is a success that holds a null output, not an error, so callers must check both.
  for (const char* value : {"", "0"}) {
    auto out = openTraceOutput(value);
    ASSERT_TRUE(out.ok()) << out.error().text();
    EXPECT_EQ(out.value(), nullptr);
  }
  auto toStderr = openTraceOutput("1");
  ASSERT_TRUE(toStderr.ok());
  EXPECT_NE(toStderr.value(), nullptr);
}

TEST_F(TraceFile, CreatedPrivateAndAppended) {
  fs::path p = dir_ / "trace";
  // The output is destroyed at the end of each pass, so the second pass opens a file that already
  // holds "one\n" and must add to it.
  for (const char* text : {"one\n", "two\n"}) {
    auto out = openTraceOutput(p.string());
    ASSERT_TRUE(out.ok()) << out.error().text();
    out.value()->write(text);
  }
  EXPECT_EQ(contents(p), "one\ntwo\n");
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  // The mask keeps the set-id and sticky bits as well as the permissions, so none of them may be
  // set either.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(TraceFile, UnopenablePathsAreErrors) {
  fs::path link = dir_ / "link";
  fs::create_symlink(dir_ / "target", link);
  fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    fs::path path;
    const char* reason;
  };
  for (const Case& c : {Case{dir_ / "missing" / "trace", "no such file or directory"},
                        Case{link, "too many levels of symbolic links"},
                        Case{dir_, "is a directory"}, Case{fifo, "a named pipe with no reader"}}) {
    SCOPED_TRACE(c.path);
    auto out = openTraceOutput(c.path.string());
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().text(),
              "ZVELK_DEBUG: cannot open the trace file: open " + c.path.string() + ": " + c.reason);
  }
  // The link was not followed.
  EXPECT_FALSE(fs::exists(dir_ / "target"));
}

TEST_F(TraceFile, NamedPipeWithAReaderTakesTheTrace) {
  fs::path fifo = dir_ / "viewer";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The read end is opened first and without blocking: a blocking open would wait for a writer
  // that this same thread has yet to open.
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  auto out = openTraceOutput(fifo.string());
  ASSERT_TRUE(out.ok()) << out.error().text();
  // Writes wait for the reader as usual: more than a pipe holds gets through.
  std::string big(256 * 1024, 'x');
  std::string got;
  // Back to blocking reads; otherwise a read on a pipe that is empty for the moment would fail and
  // end the loop below early.
  ASSERT_EQ(::fcntl(reader, F_SETFL, 0), 0);
  // Writing needs its own thread: once the pipe is full, the write waits until this thread reads.
  std::thread writer([&] { out.value()->write(big); });
  char buf[65536];
  // The loop stops on the byte count because `out` still holds the write end open, so the end of
  // the file would not come.
  for (ssize_t n; got.size() < big.size() && (n = ::read(reader, buf, sizeof buf)) > 0;) {
    got.append(buf, static_cast<size_t>(n));
  }
  writer.join();
  ::close(reader);
  EXPECT_EQ(got, big);
}

TEST_F(TraceFile, ExchangesWithHeadersRedactedAndBodiesAsSizes) {
  fs::path p = dir_ / "trace";
  auto out = openTraceOutput(p.string());
  ASSERT_TRUE(out.ok());
  {
    curl::ExchangeTrace trace(*out.value());
    // Text reports are dropped whole, so neither this login nor the closing note after finish()
    // may show up in the file.
    trace.record(CURLINFO_TEXT, "Connected to u:pw@h.example\n");
    trace.record(CURLINFO_HEADER_OUT,
                 "POST /a?token=t1 HTTP/1.1\r\nHost: h.example\r\nAuthorization: Vexa AK:sig\r\n"
                 "Content-Length: 5\r\n\r\n");
    trace.record(CURLINFO_DATA_OUT, "a=b&c");
    trace.record(CURLINFO_HEADER_IN, "HTTP/1.1 302 Found\r\n");
    trace.record(CURLINFO_HEADER_IN, "Location: /b?sig=s2\r\n");
    trace.record(CURLINFO_HEADER_IN, "\r\n");
    trace.record(CURLINFO_DATA_IN, "moved");
    // The redirect followed: a new exchange on the same transfer.
    trace.record(CURLINFO_HEADER_OUT, "GET /b?sig=s2 HTTP/1.1\r\nHost: h.example\r\n\r\n");
    // One status line split over two reports: the first part waits in the trace until the rest
    // brings the newline.
    trace.record(CURLINFO_HEADER_IN, "HTTP/1.1 2");
    trace.record(CURLINFO_HEADER_IN, "00 OK\r\n");
    trace.record(CURLINFO_HEADER_IN, "Transfer-Encoding: chunked\r\n");
    // A raw escape byte could drive the terminal that shows the trace; it must come out as the
    // four characters \x1b.
    trace.record(CURLINFO_HEADER_IN, "X-Note: \x1b[2J\r\n");
    trace.record(CURLINFO_HEADER_IN, "\r\n");
    // With framing this is 3 + 3 + 3 + 2 = 11 bytes, though the chunk carries only one byte of
    // content.
    trace.record(CURLINFO_DATA_IN, "1\r\nx\r\n0\r\n\r\n");
    // Ends the second exchange; the destructor calls finish() again and must not add another size
    // line.
    trace.finish();
    trace.record(CURLINFO_TEXT, "Closing connection\n");
  }
  EXPECT_EQ(contents(p),
            "> POST /a?token=[REDACTED] HTTP/1.1\n"
            "> Host: h.example\n"
            "> Authorization: [REDACTED]\n"
            "> Content-Length: 5\n"
            ">\n"
            "< HTTP/1.1 302 Found\n"
            "< Location: /b?sig=[REDACTED]\n"
            "<\n"
            "* request body 5 bytes, reply body 5 bytes\n"
            "> GET /b?sig=[REDACTED] HTTP/1.1\n"
            "> Host: h.example\n"
            ">\n"
            "< HTTP/1.1 200 OK\n"
            "< Transfer-Encoding: chunked\n"
            "< X-Note: \\x1b[2J\n"
            "<\n"
            "* request body 0 bytes, reply body 11 bytes (chunked, framing included)\n");
}

TEST_F(TraceFile, FoldedAndSchemeRelativeSecretsAreHidden) {
  fs::path p = dir_ / "trace";
  auto out = openTraceOutput(p.string());
  ASSERT_TRUE(out.ok());
  {
    curl::ExchangeTrace trace(*out.value());
    trace.record(CURLINFO_HEADER_OUT, "GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    trace.record(CURLINFO_HEADER_IN, "HTTP/1.1 302 Found\r\nSet-Cookie: a=1;\r\n");
    // The folded line comes in a report of its own, so the redactor has to remember across calls
    // that it continues a Set-Cookie.
    trace.record(CURLINFO_HEADER_IN, " sid=s3cr3t\r\n");
    trace.record(CURLINFO_HEADER_IN, "Location: //user:pa55@other.example/x\r\n\r\n");
    // The next block starts afresh: its folded line follows no secret.
    trace.record(CURLINFO_HEADER_IN, "HTTP/1.1 200 OK\r\n X-Odd: o\r\n\r\n");
  }
  EXPECT_EQ(contents(p),
            "> GET / HTTP/1.1\n> Host: h\n>\n"
            "< HTTP/1.1 302 Found\n< Set-Cookie: [REDACTED]\n<  [REDACTED]\n"
            "< Location: //[REDACTED]@other.example/x\n<\n"
            "< HTTP/1.1 200 OK\n<  X-Odd: o\n<\n"
            "* request body 0 bytes, reply body 0 bytes\n");
}

TEST_F(TraceFile, HeadersCutShortAreStillWritten) {
  fs::path p = dir_ / "trace";
  auto out = openTraceOutput(p.string());
  ASSERT_TRUE(out.ok());
  {
    curl::ExchangeTrace trace(*out.value());
    trace.record(CURLINFO_HEADER_OUT, "GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    // The status line is complete and gets written; "Content-Le" never got its newline and is
    // dropped.
    trace.record(CURLINFO_HEADER_IN, "HTTP/1.1 200 OK\r\nContent-Le");
  }  // destroyed without finish(): a transfer that failed
  EXPECT_EQ(contents(p),
            "> GET / HTTP/1.1\n> Host: h\n>\n< HTTP/1.1 200 OK\n"
            "* request body 0 bytes, reply body 0 bytes\n");
}

}  // namespace
}  // namespace http
