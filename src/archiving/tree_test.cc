#include "archiving/tree.h"

#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archiving/ignore.h"

namespace archiving {
namespace {

namespace fs = std::filesystem;

// One decoded archive member. `type` is the header's type character, '0' for a regular file and
// '2' for a symbolic link; the defaulted comparison covers all four fields.
struct Entry {
  std::string name;
  char type = '0';
  std::string link;
  std::string content;
  bool operator==(const Entry&) const = default;
};

// Lets a failed comparison print entries readably; PrintToString quotes the content and escapes
// unprintable bytes.
std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << "{" << e.name << " type=" << e.type << " link=" << e.link
            << " content=" << ::testing::PrintToString(e.content) << "}";
}

// Stops at the first character that is no octal digit, which is how the NUL or space ending a
// field is handled: "0000750" followed by NUL gives 7*64 + 5*8 = 488. A field without digits gives
// 0.
int64_t octal(const std::string& block, size_t off, size_t len) {
  int64_t v = 0;
  for (size_t i = off; i < off + len && block[i] >= '0' && block[i] <= '7'; ++i) {
    v = v * 8 + (block[i] - '0');
  }
  return v;
}

// A field filled to its last byte has no NUL; find then returns npos and the whole field is kept.
std::string field(const std::string& block, size_t off, size_t len) {
  std::string s = block.substr(off, len);
  return s.substr(0, s.find('\0'));
}

// A reader of what the writer produces: ustar headers, pax "x" headers
// (path and linkpath only), and the two zero blocks at the end.
std::vector<Entry> readTar(const std::string& data) {
  std::vector<Entry> out;
  // Kept outside the loop because a pax header comes as a block of its own before the entry it
  // describes.
  std::string paxPath, paxLink;
  size_t pos = 0;
  while (pos + 512 <= data.size()) {
    std::string h = data.substr(pos, 512);
    pos += 512;
    if (h == std::string(512, '\0')) {
      EXPECT_EQ(data.substr(pos, 512), std::string(512, '\0')) << "one end block only";
      return out;
    }
    // The length is given explicitly since the magic includes a NUL, at which a plain literal
    // would end.
    EXPECT_EQ(h.substr(257, 6), std::string("ustar\0", 6));
    int64_t size = octal(h, 124, 12);
    std::string body = data.substr(pos, static_cast<size_t>(size));
    // Content is padded to whole 512-byte records: a size of 5 advances by 512, 512 also by 512,
    // and 0 by nothing.
    pos += static_cast<size_t>((size + 511) / 512 * 512);
    char type = h[156];
    if (type == 'x') {
      // Each record reads "length key=value" and a newline, where the length counts the whole
      // record, itself included. In "12 path=a/b" plus newline, the space is at 2, so the text
      // taken is 12 - 2 - 2 = 8 characters from offset 3: "path=a/b".
      for (size_t at = 0; at < body.size();) {
        size_t sp = body.find(' ', at);
        size_t len = std::stoul(body.substr(at, sp - at));
        std::string rec = body.substr(sp + 1, at + len - sp - 2);
        std::string k = rec.substr(0, rec.find('=')), v = rec.substr(rec.find('=') + 1);
        (k == "path" ? paxPath : k == "linkpath" ? paxLink : k) = v;
        at += len;
      }
      continue;
    }
    // ustar can split a long path at a slash into prefix and name; the two are joined again here.
    std::string prefix = field(h, 345, 155);
    Entry e{prefix.empty() ? field(h, 0, 100) : prefix + "/" + field(h, 0, 100), type,
            field(h, 157, 100), body};
    // Pax values take precedence over the header's own fields, which are too short for them.
    if (!paxPath.empty()) e.name = paxPath;
    if (!paxLink.empty()) e.link = paxLink;
    // An "x" header holds for one entry; without clearing, the next entry would inherit the name.
    paxPath.clear();
    paxLink.clear();
    out.push_back(e);
  }
  // The data ran out before the two zero blocks were seen.
  ADD_FAILURE() << "no end of archive";
  return out;
}

// Gives each test a fresh directory. The archive goes to base_, beside root_ and not inside it, so
// the walk does not meet its own output.
class BuildArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "build_archive_test-XXXXXX").string();
    // mkdtemp replaces the X's in place, hence the writable buffer; the finished name is taken
    // from it afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    base_ = tmpl;
    root_ = base_ / "app";
    fs::create_directory(root_);
  }
  void TearDown() override { fs::remove_all(base_); }

  void write(const std::string& rel, const std::string& content) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << content;
  }

  // Archives `folder` into a file and reads it back; `err` gets the error.
  std::vector<Entry> archive(const std::string& folder, util::Error* err = nullptr,
                             const TreeOptions& opts = {}) {
    std::string path = (base_ / "out.tar").string();
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    auto w = TarWriter::open(fd);
    EXPECT_TRUE(w.ok()) << w.error().text();
    util::Error e = writeTree(*w.value(), folder, opts);
    // A caller that passes `err` expects to examine it; for the others an error fails the test.
    if (err != nullptr) {
      *err = e;
    } else {
      EXPECT_FALSE(e) << e.text();
    }
    if (e) {
      ::close(fd);
      return {};
    }
    // The writer is closed before the descriptor, through which it still has to write the end
    // marker.
    EXPECT_FALSE(w.value()->close());
    ::close(fd);
    std::ifstream in(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(data.size() % 512, 0u);
    return readTar(data);
  }

  fs::path base_;
  fs::path root_;
};

// The empty directory "e" is there to show that directories produce no entries.
TEST_F(BuildArchiveTest, FilesOnlyInSortedWalkOrder) {
  write("velk.yaml", "image: x\n");
  write("a/b/c.txt", "hello");
  fs::create_directories(root_ / "e");
  EXPECT_EQ(archive(root_.string()), (std::vector<Entry>{{"a/b/c.txt", '0', "", "hello"},
                                                         {"velk.yaml", '0', "", "image: x\n"}}));
}

TEST_F(BuildArchiveTest, DotFilesAndByteOrder) {
  write("velk.yaml", "");
  write(".git/HEAD", "ref");
  write(".env", "A=1");
  write("Zeta", "z");
  write("a-b", "1");
  write("a/x", "2");
  write("a.b", "3");
  write("\xc3\xa9t\xc3\xa9", "4");  // UTF-8 sorts after ASCII
  std::vector<std::string> names;
  for (const auto& e : archive(root_.string())) {
    names.push_back(e.name);
  }
  // Names are sorted per directory: "a/x" comes with "a", before "a-b",
  // although "a/x" sorts after "a-b" as a whole path.
  EXPECT_EQ(names, (std::vector<std::string>{".env", ".git/HEAD", "Zeta", "a/x", "a-b", "a.b",
                                             "velk.yaml", "\xc3\xa9t\xc3\xa9"}));
}

// "sub/f" is expected once: the link to its directory is recorded as a link and not walked.
TEST_F(BuildArchiveTest, LinksAreEntriesWithTargetAndNoContent) {
  write("velk.yaml", "v");
  write("sub/f", "data");
  fs::create_symlink("velk.yaml", root_ / "to-file");
  fs::create_directory_symlink("sub", root_ / "to-dir");
  EXPECT_EQ(archive(root_.string()), (std::vector<Entry>{{"sub/f", '0', "", "data"},
                                                         {"to-dir", '2', "sub", ""},
                                                         {"to-file", '2', "velk.yaml", ""},
                                                         {"velk.yaml", '0', "", "v"}}));
}

// The path has 120 + 1 + 90 characters and can be split between the prefix (155) and name (100)
// fields. The 150-character name has no slash to split at and is also too long for the link field
// (100), so it needs pax headers both as a path and as a target.
TEST_F(BuildArchiveTest, LongNamesAndTargetsSurvive) {
  std::string deep = std::string(120, 'd') + "/" + std::string(90, 'f');
  std::string target = std::string(150, 't');
  write(deep, "x");
  write(target, "y");
  fs::create_symlink(target, root_ / "l");
  EXPECT_EQ(
      archive(root_.string()),
      (std::vector<Entry>{{deep, '0', "", "x"}, {"l", '2', target, ""}, {target, '0', "", "y"}}));
}

TEST_F(BuildArchiveTest, RootThatIsALinkToAFolderIsArchivedAsThatFolder) {
  write("velk.yaml", "v");
  write("sub/f", "data");
  fs::create_symlink("velk.yaml", root_ / "to-file");
  // Relative and absolute targets, and a link to a link.
  fs::create_directory_symlink("app", base_ / "rel");
  fs::create_directory_symlink(root_, base_ / "abs");
  fs::create_directory_symlink("rel", base_ / "chain");
  for (const char* link : {"rel", "abs", "chain"}) {
    SCOPED_TRACE(link);
    EXPECT_EQ(archive((base_ / link).string()),
              (std::vector<Entry>{{"sub/f", '0', "", "data"},
                                  {"to-file", '2', "velk.yaml", ""},
                                  {"velk.yaml", '0', "", "v"}}));
  }
}

TEST_F(BuildArchiveTest, RootThatIsNoFolderFails) {
  write("velk.yaml", "v");
  struct RootCase {
    std::string name;
    std::string want;
  };
  fs::create_symlink(root_ / "velk.yaml", base_ / "to-file");
  fs::create_symlink("missing", base_ / "dangling");
  for (const RootCase& c : {
           RootCase{"to-file", "<base>/to-file: not a folder, so it has no entries to archive"},
           RootCase{"dangling", "<base>/dangling: not a folder, so it has no entries to archive"},
           RootCase{"app/velk.yaml",
                    "<base>/app/velk.yaml: not a folder, so it has no entries to archive"},
       }) {
    SCOPED_TRACE(c.name);
    util::Error err;
    EXPECT_EQ(archive((base_ / c.name).string(), &err), std::vector<Entry>{});
    std::string want = c.want;
    want.replace(want.find("<base>"), 6, base_.string());
    EXPECT_EQ(err.text(), want);
  }
}

// Beyond a few megabytes the archive's pages are let go of once on disk:
// what is read back is still all of it.
TEST_F(BuildArchiveTest, LargeArchiveReadsBackWhole) {
  // The extra 3 bytes make the size no multiple of 512, so the small file behind it is found only
  // if the padding is right.
  std::string big((40 << 20) + 3, '\0');
  // A varying pattern, so that blocks lost, repeated or swapped would show in the comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 / 7);
  write("a.bin", big);
  write("z.txt", "last");
  std::vector<Entry> got = archive(root_.string());
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name, "a.bin");
  // Compared inside EXPECT_TRUE so that a mismatch does not print 40 MB of content.
  EXPECT_TRUE(got[0].content == big);
  EXPECT_EQ(got[1], (Entry{"z.txt", '0', "", "last"}));
}

TEST_F(BuildArchiveTest, HeaderKeepsModeAndSize) {
  write("run.sh", "#!/bin/sh\n");
  fs::permissions(root_ / "run.sh", fs::perms(0750));
  std::string path = (base_ / "one.tar").string();
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  auto w = TarWriter::open(fd);
  ASSERT_TRUE(w.ok());
  ASSERT_FALSE(writeTarContent(*w.value(), (root_ / "run.sh").string(), "bin/run.sh"));
  ASSERT_FALSE(w.value()->close());
  ::close(fd);
  std::ifstream in(path, std::ios::binary);
  std::string h(512, '\0');
  in.read(h.data(), 512);
  EXPECT_EQ(field(h, 0, 100), "bin/run.sh");
  // The mask keeps the permission bits and drops file type bits, should the field hold them.
  EXPECT_EQ(octal(h, 100, 8) & 07777, 0750);
  // The script is "#!/bin/sh" and a newline: 9 + 1 bytes.
  EXPECT_EQ(octal(h, 124, 12), 10);
  struct stat st {};
  ::stat((root_ / "run.sh").c_str(), &st);
  EXPECT_EQ(octal(h, 136, 12), st.st_mtime);
}

TEST_F(BuildArchiveTest, EntriesThatStopTheWalk) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string want;  // error text, <root> replaced
  };
  std::vector<Case> cases = {
      {"dangling link fails on open",
       [](const fs::path& r) { fs::create_symlink("missing", r / "dangling"); },
       "open <root>/dangling: no such file or directory"},
      {"named pipe refused without opening",
       [](const fs::path& r) { ASSERT_EQ(::mkfifo((r / "pipe").c_str(), 0600), 0); },
       "<root>/pipe: cannot archive a named pipe, socket or device; remove it from the folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so each starts from an empty folder; a leftover from the
    // previous case would stop the walk first.
    fs::remove_all(root_);
    fs::create_directory(root_);
    write("velk.yaml", "v");
    c.make(root_);
    util::Error err;
    archive(root_.string(), &err);
    std::string want = c.want;
    // 6 is the length of "<root>".
    want.replace(want.find("<root>"), 6, root_.string());
    EXPECT_EQ(err.text(), want);
  }
}

TEST_F(BuildArchiveTest, LeftOutEntriesAndUnreadDirectories) {
  write("velk.yaml", "v");
  write("app.log", "l");
  write("src/main.c", "m");
  write("src/old.log", "o");
  // Archiving a named pipe fails: only a walk that never enters cache/ passes.
  fs::create_directories(root_ / "cache");
  ASSERT_EQ(::mkfifo((root_ / "cache" / "pipe").c_str(), 0600), 0);
  IgnoreRules rules = IgnoreRules::parse("*.log\ncache/\n");
  std::vector<std::string> asked;
  TreeOptions opts;
  // Records each question before answering it, with a slash marking directories, so the test sees
  // what the walk asked as well as what it wrote.
  opts.leaveOut = [&](std::string_view name, bool isDir) {
    asked.emplace_back(std::string(name) + (isDir ? "/" : ""));
    return rules.leavesOut(name, isDir);
  };
  EXPECT_EQ(archive(root_.string(), nullptr, opts),
            (std::vector<Entry>{{"src/main.c", '0', "", "m"}, {"velk.yaml", '0', "", "v"}}));
  // "cache/" is asked about but "cache/pipe" is not, which shows the directory was left out
  // without being read.
  EXPECT_EQ(asked, (std::vector<std::string>{"app.log", "cache/", "src/", "src/main.c",
                                             "src/old.log", "velk.yaml"}));
}

// "keep2" resembles the skipped "keep" by name only and has to stay, while "hard" shares an inode
// with a skipped file and has to go.
TEST_F(BuildArchiveTest, EntriesSkippedByIdentityWhateverTheirName) {
  write("velk.yaml", "v");
  write("tmp/zvelkctl-abc123", "the archive being written");
  write("keep/secret", "s");
  write("keep2/other", "o");
  // Another name of the skipped file is the same file.
  ASSERT_EQ(::link((root_ / "tmp/zvelkctl-abc123").c_str(), (root_ / "hard").c_str()), 0);
  TreeOptions opts;
  for (const char* rel : {"tmp/zvelkctl-abc123", "keep"}) {
    struct stat st {};
    ASSERT_EQ(::stat((root_ / rel).c_str(), &st), 0);
    opts.skip.push_back(FileId{st.st_dev, st.st_ino});
  }
  EXPECT_EQ(archive(root_.string(), nullptr, opts),
            (std::vector<Entry>{{"keep2/other", '0', "", "o"}, {"velk.yaml", '0', "", "v"}}));
}

TEST_F(BuildArchiveTest, ProgressCountsEntriesAndContent) {
  write("velk.yaml", "v");
  write("big", std::string(200 * 1024, 'b'));  // several chunks
  fs::create_symlink("big", root_ / "link");
  struct Seen {
    int64_t files, bytes, position;
  };
  std::vector<Seen> seen;
  TreeOptions opts;
  opts.progress = [&](int64_t files, int64_t bytes, int64_t position) {
    seen.push_back({files, bytes, position});
  };
  archive(root_.string(), nullptr, opts);
  // A loose lower bound, since reads may return less than a full chunk. Full 64 KiB reads give
  // four chunks and an end call for big, one call for the link, and two for velk.yaml: eight in
  // all.
  ASSERT_GE(seen.size(), 5u);
  std::vector<int64_t> entryEnds;
  for (size_t i = 0; i < seen.size(); ++i) {
    if (i > 0) {
      EXPECT_LE(seen[i - 1].files, seen[i].files);
      EXPECT_LE(seen[i - 1].bytes, seen[i].bytes);
      EXPECT_LE(seen[i - 1].position, seen[i].position);
    }
    // Picks the calls in which the entry count rose, that is, those made at the end of an entry;
    // the chunk calls in between are passed over.
    if (i == 0 ? seen[i].files == 1 : seen[i].files > seen[i - 1].files) {
      entryEnds.push_back(seen[i].position);
    }
  }
  EXPECT_EQ(seen.back().files, 3);
  // The link adds to the entry count but not to the bytes. As 204800 is exactly 400 records, big
  // needs no padding, and the entries end at 205312, 205824 and 206337.
  EXPECT_EQ(seen.back().bytes, 200 * 1024 + 1);
  // Each entry ends after its header and content, before its padding: big,
  // then the link (a header only), then velk.yaml's one byte.
  EXPECT_EQ(entryEnds,
            (std::vector<int64_t>{512 + 204800, 512 + 204800 + 512, 512 + 204800 + 512 + 512 + 1}));
}

// The root's own lstat fails, so the callback gets the error with no status at all.
TEST_F(BuildArchiveTest, MissingFolderFailsOnLstat) {
  util::Error err;
  archive((base_ / "nope").string(), &err);
  EXPECT_EQ(err.text(), "lstat " + (base_ / "nope").string() + ": no such file or directory");
}

}  // namespace
}  // namespace archiving
