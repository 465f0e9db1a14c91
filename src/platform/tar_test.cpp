#include "platform/tar.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/files.h"
#include "support/tar_writer.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

using test_support::read_text;

void put(const fs::path& p, std::string_view text, fs::perms perms = fs::perms(0644)) {
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, perms);
}

void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// Every entry under `root`, links not followed, one line each: "dir/", "link -> target",
// "file 644 content" (with " x2" for a file with two names), "pipe ?" for anything else.
std::vector<std::string> listing(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = e.path().lexically_relative(root).string();
    struct stat st;
    if (::lstat(e.path().c_str(), &st) != 0) {
      out.push_back(rel + " !");
    } else if (S_ISDIR(st.st_mode)) {
      out.push_back(rel + "/");
    } else if (S_ISLNK(st.st_mode)) {
      out.push_back(rel + " -> " + fs::read_symlink(e.path()).string());
    } else if (S_ISREG(st.st_mode)) {
      out.push_back(fmt::format("{} {:o} {}{}", rel, st.st_mode & 07777, read_text(e.path()),
                                st.st_nlink > 1 ? fmt::format(" x{}", st.st_nlink) : ""));
    } else {
      out.push_back(rel + " ?");
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Where a case runs: the archive, the tree the real tools pack, and the destination two levels
// below `box`, beside a file ("up/secret") that a climbing member would reach.
struct Paths {
  fs::path work;
  fs::path tree;
  fs::path archive;
  fs::path box;
  fs::path destination;
};

using Maker = std::function<void(const Paths&)>;

// GNU tar run with `args` from inside the tree ({archive}, {tree} and {work} replaced).
Maker gnu_tar(std::string args) {
  return [args](const Paths& p) {
    run(fmt::format("cd '{}' && tar {} 2>/dev/null", p.tree.string(),
                    fmt::format(fmt::runtime(args), fmt::arg("archive", p.archive.string()),
                                fmt::arg("tree", p.tree.string()), fmt::arg("work", p.work.string()))));
  };
}

// Python's tarfile in `format` (PAX, GNU, USTAR) running `body`, which calls
// add(name, type, data, link, pax) for each member.
Maker python(std::string format, std::string body) {
  return [format, body](const Paths& p) {
    fs::path script = p.work / "make.py";
    put(script, fmt::format(R"(import io, sys, tarfile
from tarfile import REGTYPE, LNKTYPE, SYMTYPE, CHRTYPE, BLKTYPE, FIFOTYPE, DIRTYPE
out = tarfile.open(sys.argv[1], "w:gz", format=tarfile.{}_FORMAT)
def add(name, type=REGTYPE, data=b"", link="", pax=None):
    m = tarfile.TarInfo(name)
    m.type, m.linkname, m.size, m.mode = type, link, len(data), 0o644
    if pax:
        m.pax_headers = pax
    out.addfile(m, io.BytesIO(data))
{}
out.close()
)",
                            format, body));
    run(fmt::format("cd '{}' && python3 '{}' '{}'", p.tree.string(), script.string(),
                    p.archive.string()));
  };
}

// An archive of the one member `m`, written by hand.
Maker by_hand(test_support::TarMember m) {
  return [m](const Paths& p) { test_support::write_gzip(p.archive, test_support::tar_archive({m})); };
}

struct Case {
  std::string name;
  Maker make;
  std::vector<std::string> unpacked = {};  // the destination's listing; empty: refused
};

const std::string kDeepFolder(60, 'd');
const std::string kDeepName = std::string(60, 'n') + ".txt";

// The tree the real tools pack, and what unpacking it gives.
void make_tree(const fs::path& tree) {
  fs::create_directories(tree / "data");
  fs::create_directories(tree / "empty");
  fs::create_directories(tree / "deep" / kDeepFolder);
  put(tree / "prog", "program", fs::perms(0755));
  put(tree / "data" / "readme", "hello");
  fs::create_hard_link(tree / "data" / "readme", tree / "data" / "again");
  fs::create_directory_symlink("data", tree / "lib");
  put(tree / "deep" / kDeepFolder / kDeepName, "deep");
}

const std::vector<std::string> kTree = {
    "data/",
    "data/again 644 hello x2",
    "data/readme 644 hello x2",
    "deep/",
    "deep/" + kDeepFolder + "/",
    "deep/" + kDeepFolder + "/" + kDeepName + " 644 deep",
    "empty/",
    "lib -> data",
    "prog 755 program",
};

TEST(UnpackTarGz, reads_real_archives_and_refuses_every_member_that_could_leave_the_folder) {
  std::vector<Case> cases = {
      {"gnu tar, gnu format", gnu_tar("--format=gnu -czf {archive} ."), kTree},
      {"gnu tar, gnu format, incremental", gnu_tar("--format=gnu -G -czf {archive} ."), kTree},
      {"gnu tar, posix format", gnu_tar("--format=posix -czf {archive} ."), kTree},
      {"gnu tar, posix format, incremental", gnu_tar("--format=posix -G -czf {archive} ."), kTree},
      {"gnu tar, ustar format", gnu_tar("--format=ustar -czf {archive} ."), kTree},
      {"python, pax format", python("PAX", "out.add('.', arcname='.')"), kTree},
      {"python, gnu format", python("GNU", "out.add('.', arcname='.')"), kTree},
      {"by hand, gnu header with times where posix has its prefix",
       by_hand({.name = "prog", .data = "program", .mode = 0755, .gnu = true, .at_345 = "../../escaped"}),
       {"prog 755 program"}},

      {"pax path with NUL",
       python("PAX", R"(add("x", data=b"out", pax={"path": "..\0/..\0/escaped"}))")},
      {"pax link path with NUL, symbolic link",
       python("PAX", R"(add("l", SYMTYPE, pax={"linkpath": "..\0/..\0"}))")},
      {"pax link path with NUL, hard link",
       python("PAX", R"(add("stolen", LNKTYPE, pax={"linkpath": "..\0/secret"}))")},
      {"pax path with a control byte",
       python("PAX", R"(add("x", data=b"out", pax={"path": "bad\x1bname"}))")},
      {"gnu long name with NUL", python("GNU", R"(add("a" * 101 + "\0/../../escaped", data=b"out"))")},
      {"gnu long link with NUL", python("GNU", R"(add("l", SYMTYPE, link="d" * 101 + "\0/../.."))")},
      {"by hand, ustar name with a control byte", by_hand({.name = "bad\x01name", .data = "out"})},

      {"ustar name with ..", python("USTAR", R"(add("../escaped", data=b"out"))")},
      {"ustar prefix with ..", python("USTAR", R"(add("../" + "p" * 100 + "/escaped", data=b"out"))")},
      {"by hand, posix prefix with ..", by_hand({.name = "escaped", .data = "out", .at_345 = "../.."})},
      {"gnu long name with ..", python("GNU", R"(add("../" + "g" * 110, data=b"out"))")},
      {"pax path with ..", python("PAX", R"(add("x", data=b"out", pax={"path": "../../escaped"}))")},
      {"gnu tar, gnu format, .. kept by -P", gnu_tar("--format=gnu -P -czf {archive} ./../escaped")},
      {"gnu tar, posix format, .. kept by -P", gnu_tar("--format=posix -P -czf {archive} ./../escaped")},
      {"gnu tar, ustar format, .. kept by -P", gnu_tar("--format=ustar -P -czf {archive} ./../escaped")},
      {"gnu tar, absolute name kept by -P", gnu_tar("--format=gnu -P -czf {archive} {tree}/prog")},
      {"symbolic link to ..", python("PAX", R"(add("up", SYMTYPE, link=".."))")},
      {"symbolic link to an absolute path", python("PAX", R"(add("etc", SYMTYPE, link="/etc"))")},
      {"hard link climbing out", python("GNU", R"(add("stolen", LNKTYPE, link="../secret"))")},
      {"hard link to no earlier member", python("GNU", R"(add("ghost", LNKTYPE, link="nothing"))")},
      {"a link, then a file through it",
       python("PAX",
              R"(add("data", DIRTYPE); add("lib", SYMTYPE, link="data"); add("lib/x", data=b"x"))")},
      {"character device", python("PAX", R"(add("tty", CHRTYPE))")},
      {"block device", python("PAX", R"(add("disk", BLKTYPE))")},
      {"by hand, character device", by_hand({.name = "tty", .type = '3'})},
  };
  for (const char* format : {"gnu", "posix", "ustar"})
    cases.push_back(
        {fmt::format("gnu tar, {} format, FIFO", format),
         gnu_tar(fmt::format("--format={} -czf {{archive}} -C {{work}} fifo/pipe", format))});

  char pattern[] = "/tmp/tar-test-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path work = pattern;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const fs::path at = work / std::to_string(i);
    const Paths p{.work = at,
                  .tree = at / "tree",
                  .archive = at / "archive.tar.gz",
                  .box = at / "box",
                  .destination = at / "box" / "up" / "dest"};
    make_tree(p.tree);
    put(p.work / "escaped", "out");
    fs::create_directories(p.work / "fifo");
    ASSERT_EQ(::mkfifo((p.work / "fifo" / "pipe").c_str(), 0644), 0);
    fs::create_directories(p.destination);
    put(p.box / "up" / "secret", "secret");
    c.make(p);
    if (::testing::Test::HasFatalFailure()) break;

    int fd = ::open(p.archive.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto result = unpack_tar_gz(fd, p.destination);
    ::close(fd);
    if (c.unpacked.empty()) {
      EXPECT_FALSE(result.has_value());
    } else {
      EXPECT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(listing(p.destination), c.unpacked);
    }
    // Nothing beside the destination, whatever happened inside it.
    std::vector<std::string> outside;
    for (const auto& line : listing(p.box))
      if (line == "up/dest/" || !line.starts_with("up/dest/")) outside.push_back(line);
    EXPECT_EQ(outside, (std::vector<std::string>{"up/", "up/dest/", "up/secret 644 secret"}));
  }
  fs::remove_all(work);
}

}  // namespace
}  // namespace platform
