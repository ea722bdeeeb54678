// Power lost in the middle of an installation, in the manner of ALICE
// (OSDI 2014): a real installation's file-system calls are recorded with
// strace and turned into operations (create, append, truncate, flush of a
// file, mkdir, rename, link, unlink, flush of a directory), and from them
// every state that a power loss can leave on the disk is built: each prefix
// of the operations; on ext4 with data=ordered, the appends not yet flushed
// lost or half there; on FAT, each metadata operation that no directory
// flush has made durable yet missing while later ones reached the disk.
// Each state is put on a real drive (a directory on the host's ext4, or a
// FAT image mounted through fusefat), checked as a person would look at
// it, and installed over again: the rerun must end well, with every file
// right and no temporary file left. The state that the disk holds once the
// installer has ended must be the whole installation. An uninstallation
// is taken apart in the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dos/file.h"
#include "expected_menu.h"
#include "fat_drive.h"
#include "fixture.h"

namespace termtest {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTarget = "VELMON";
constexpr const char* kUsersMenu = "the user's own menu\r\n";
constexpr const char* kDiskettePal = "the palette of the diskette";

// The states of one drive and history are shared out over this many tests,
// which ctest runs side by side.
constexpr int kShards = 3;

// A drive's files by path below its root; a directory holds no bytes.
struct Entry {
  bool dir = false;
  std::string bytes;
  bool operator==(const Entry&) const = default;
  auto operator<=>(const Entry&) const = default;
};
using Tree = std::map<std::string, Entry>;

// FUSE's own stand-in for a file removed while the kernel still had it open
// (the release comes a moment after the close): gone soon, and no file of
// anybody's.
bool fuse_hidden(const fs::path& p) {
  return p.filename().string().starts_with(".fuse_hidden");
}

void read_into(const fs::path& root, const fs::path& dir, Tree& tree) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path p = it->path();
    if (fuse_hidden(p)) continue;
    const std::string rel = fs::relative(p, root).string();
    if (fs::is_directory(fs::symlink_status(p, ec))) {
      tree[rel] = Entry{true, {}};
      read_into(root, p, tree);
    } else {
      std::ifstream in(p, std::ios::binary);
      tree[rel] = Entry{false, std::string(std::istreambuf_iterator<char>(in), {})};
    }
  }
  EXPECT_FALSE(ec) << dir << ": " << ec.message();
}

Tree read_tree(const std::string& root) {
  Tree tree;
  read_into(root, root, tree);
  return tree;
}

// Makes the drive at root hold exactly `tree`.
void put_tree(const std::string& root, const Tree& tree) {
  std::vector<fs::path> old;
  for (const auto& e : fs::directory_iterator(root))
    old.push_back(e.path());
  for (const fs::path& p : old) {
    std::error_code ec;
    fs::remove_all(p, ec);
    if (!fuse_hidden(p)) {
      EXPECT_FALSE(ec) << p << ": " << ec.message();
    }
  }
  // A map orders each directory before what is in it.
  for (const auto& [path, entry] : tree) {
    if (entry.dir) {
      fs::create_directory(fs::path(root) / path);
    } else {
      std::ofstream(fs::path(root) / path, std::ios::binary) << entry.bytes;
    }
  }
}

// ---- The trace ----

// One system call as strace -y -x prints it.
struct Call {
  std::string pid;
  std::string name;
  std::vector<std::string> args;
  std::string result;
};

// A quoted argument's bytes, its escapes undone.
std::string unquote(const std::string& s) {
  std::string out;
  for (std::size_t i = 1; i + 1 < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    switch (c) {
      case 'x':
        out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
        i += 2;
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case 'v':
        out += '\v';
        break;
      case 'f':
        out += '\f';
        break;
      default:
        if (c >= '0' && c <= '7') {
          std::size_t n = 1;
          while (n < 3 && s[i + n] >= '0' && s[i + n] <= '7')
            ++n;
          out += static_cast<char>(std::stoi(s.substr(i, n), nullptr, 8));
          i += n - 1;
        } else {
          out += c;  // \\ and \"
        }
    }
  }
  return out;
}

std::optional<Call> parse_call(const std::string& line) {
  Call c;
  std::size_t at = line.find(' ');
  if (at == std::string::npos) return std::nullopt;
  c.pid = line.substr(0, at);
  at = line.find_first_not_of(' ', at);
  const std::size_t open = line.find('(', at);
  if (at == std::string::npos || open == std::string::npos || line[at] == '+') return std::nullopt;
  c.name = line.substr(at, open - at);
  std::size_t i = open + 1;
  std::string arg;
  while (i < line.size() && line[i] != ')') {
    if (line[i] == '"') {
      const std::size_t start = i++;
      while (line[i] != '"')
        i += line[i] == '\\' ? 2 : 1;
      arg += line.substr(start, ++i - start);
    } else if (line[i] == '<') {
      const std::size_t end = line.find('>', i);
      arg += line.substr(i, end + 1 - i);
      i = end + 1;
    } else if (line[i] == ',') {
      c.args.push_back(arg);
      arg.clear();
      i += 2;
    } else {
      arg += line[i++];
    }
  }
  if (!arg.empty()) c.args.push_back(arg);
  const std::size_t eq = line.find(" = ", i);
  if (eq == std::string::npos) return std::nullopt;
  c.result = line.substr(eq + 3);
  return c;
}

// The path that a descriptor argument ("5</tmp/x/VELMON>") stands for.
std::string fd_path(const std::string& arg) {
  const std::size_t lt = arg.find('<');
  if (lt == std::string::npos) return {};
  return arg.substr(lt + 1, arg.size() - lt - 2);
}

std::string fd_number(const std::string& arg) {
  return arg.substr(0, arg.find('<'));
}

// ---- Operations ----

enum class Kind {
  create,
  append,
  truncate,
  flush_file,
  mkdir,
  rename,
  link,
  unlink,
  flush_dir,
  flush_all
};

bool is_metadata(Kind k) {
  return k == Kind::create || k == Kind::mkdir || k == Kind::rename || k == Kind::link ||
         k == Kind::unlink;
}

struct Op {
  Kind kind;
  std::string path;  // below the drive's root
  std::string to;    // of a rename or link
  int inode = -1;    // of a create, append, truncate or flush of a file
  std::uint64_t offset = 0;
  std::string bytes;  // of an append
  std::string text;   // the call, for a failure's message
};

// A drive as the operations leave it: names to inodes, inodes to bytes.
struct Model {
  std::map<std::string, int> files;
  std::set<std::string> dirs;
  std::map<int, std::string> data;
  int next_inode = 0;

  explicit Model(const Tree& before) {
    for (const auto& [path, e] : before) {
      if (e.dir) {
        dirs.insert(path);
      } else {
        files[path] = next_inode;
        data[next_inode++] = e.bytes;
      }
    }
  }
  Tree tree() const {
    Tree t;
    for (const std::string& d : dirs)
      t[d] = Entry{true, {}};
    for (const auto& [path, inode] : files)
      t[path] = Entry{false, data.at(inode)};
    return t;
  }
  static std::string parent(const std::string& p) {
    const std::size_t slash = p.rfind('/');
    return slash == std::string::npos ? std::string() : p.substr(0, slash);
  }
  bool has_parent(const std::string& p) const {
    return parent(p).empty() || dirs.count(parent(p)) != 0;
  }
  // An operation whose names are not there (a create in a directory that
  // did not reach the disk, the rename of a file that did not) does nothing.
  void apply(const Op& op) {
    switch (op.kind) {
      case Kind::create:
        if (has_parent(op.path)) {
          files[op.path] = op.inode;
          data[op.inode].clear();
        }
        break;
      case Kind::append: {
        std::string& d = data[op.inode];
        if (d.size() < op.offset + op.bytes.size()) d.resize(op.offset + op.bytes.size());
        d.replace(op.offset, op.bytes.size(), op.bytes);
        break;
      }
      case Kind::truncate:
        data[op.inode].resize(op.offset);
        break;
      case Kind::mkdir:
        if (has_parent(op.path)) dirs.insert(op.path);
        break;
      case Kind::rename:
        if (files.count(op.path) && has_parent(op.to)) {
          const int inode = files[op.path];
          files.erase(op.path);
          files[op.to] = inode;
        }
        break;
      case Kind::link:
        if (files.count(op.path) && has_parent(op.to)) files[op.to] = files[op.path];
        break;
      case Kind::unlink:
        if (!files.erase(op.path)) dirs.erase(op.path);
        break;
      case Kind::flush_file:
      case Kind::flush_dir:
      case Kind::flush_all:
        break;
    }
  }
};

// The drive's operations in the strace log of an installation on the drive
// at root, which held `before`.
std::vector<Op> read_operations(const std::string& log, const std::string& root,
                                const Tree& before) {
  Model model(before);
  std::map<std::string, std::uint64_t> offsets;  // by process and descriptor
  std::vector<Op> ops;
  const auto below = [&](std::string p) -> std::optional<std::string> {
    if (p == root) return std::string();
    if (!p.starts_with(root + "/")) return std::nullopt;
    return p.substr(root.size() + 1);
  };
  // The path that a directory descriptor and a name give.
  const auto at_path = [&](const std::string& dir_arg, const std::string& name_arg) {
    const std::string name = unquote(name_arg);
    return below(name.starts_with("/") ? name : fd_path(dir_arg) + "/" + name);
  };
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    const std::optional<Call> c = parse_call(line);
    if (!c || c->result.starts_with("-1")) continue;
    Op op;
    op.text = line.substr(0, 200);
    const auto emit = [&](Op o) {
      model.apply(o);
      ops.push_back(std::move(o));
    };
    if (c->name == "openat") {
      const std::optional<std::string> path = at_path(c->args[0], c->args[1]);
      const std::string& flags = c->args[2];
      if (!path) continue;
      offsets[c->pid + ":" + fd_number(c->result)] = 0;
      const bool exists = model.files.count(*path) != 0;
      if (flags.find("O_CREAT") != std::string::npos && !exists) {
        op.kind = Kind::create;
        op.path = *path;
        op.inode = model.next_inode++;
        emit(op);
      } else if (flags.find("O_TRUNC") != std::string::npos && exists) {
        op.kind = Kind::truncate;
        op.inode = model.files[*path];
        emit(op);
      }
    } else if (c->name == "write" || c->name == "pwrite64") {
      const std::optional<std::string> path = below(fd_path(c->args[0]));
      if (!path || !model.files.count(*path)) continue;
      std::uint64_t& pos = offsets[c->pid + ":" + fd_number(c->args[0])];
      const std::string bytes = unquote(c->args[1]).substr(0, std::stoull(c->result));
      op.kind = Kind::append;
      op.inode = model.files[*path];
      op.offset = c->name == "pwrite64" ? std::stoull(c->args[3]) : pos;
      op.bytes = bytes;
      if (c->name == "write") pos += bytes.size();
      emit(op);
    } else if (c->name == "ftruncate") {
      const std::optional<std::string> path = below(fd_path(c->args[0]));
      if (!path || !model.files.count(*path)) continue;
      op.kind = Kind::truncate;
      op.inode = model.files[*path];
      op.offset = std::stoull(c->args[1]);
      emit(op);
    } else if (c->name == "fsync" || c->name == "fdatasync") {
      const std::optional<std::string> path = below(fd_path(c->args[0]));
      if (!path) continue;
      if (model.files.count(*path)) {
        op.kind = Kind::flush_file;
        op.inode = model.files[*path];
      } else {
        op.kind = Kind::flush_dir;
        op.path = *path;
      }
      emit(op);
    } else if (c->name == "syncfs" || c->name == "sync") {
      op.kind = Kind::flush_all;
      emit(op);
    } else if (c->name == "mkdir" || c->name == "mkdirat") {
      const std::optional<std::string> path =
          c->name == "mkdir" ? below(unquote(c->args[0])) : at_path(c->args[0], c->args[1]);
      if (!path) continue;
      op.kind = Kind::mkdir;
      op.path = *path;
      emit(op);
    } else if (c->name == "rename" || c->name == "renameat" || c->name == "renameat2" ||
               c->name == "link" || c->name == "linkat") {
      const bool plain = c->name == "rename" || c->name == "link";
      const std::optional<std::string> from =
          plain ? below(unquote(c->args[0])) : at_path(c->args[0], c->args[1]);
      const std::optional<std::string> to =
          plain ? below(unquote(c->args[1])) : at_path(c->args[2], c->args[3]);
      if (!from || !to) continue;
      op.kind = c->name.starts_with("link") ? Kind::link : Kind::rename;
      op.path = *from;
      op.to = *to;
      emit(op);
    } else if (c->name == "unlink" || c->name == "unlinkat" || c->name == "rmdir") {
      const std::optional<std::string> path =
          c->name == "unlinkat" ? at_path(c->args[0], c->args[1]) : below(unquote(c->args[0]));
      if (!path) continue;
      op.kind = Kind::unlink;
      op.path = *path;
      emit(op);
    }
  }
  return ops;
}

// ---- Crash states ----

enum class Disk { ext4, fat };

struct CrashState {
  std::string how;  // which operations reached the disk
  Tree tree;
};

// Whether metadata operation i is on a FAT disk for certain by operation
// k: a flush of the directory that it changed came between.
bool durable_on_fat(const std::vector<Op>& ops, std::size_t i, std::size_t k) {
  const Op& op = ops[i];
  for (std::size_t j = i + 1; j < k; ++j) {
    const Op& f = ops[j];
    if (f.kind == Kind::flush_all) return true;
    if (f.kind == Kind::flush_dir &&
        (Model::parent(op.path) == f.path || (!op.to.empty() && Model::parent(op.to) == f.path))) {
      return true;
    }
  }
  return false;
}

// Whether the bytes of append i are on the disk for certain by operation k.
bool durable_data(const std::vector<Op>& ops, std::size_t i, std::size_t k) {
  for (std::size_t j = i + 1; j < k; ++j) {
    if (ops[j].kind == Kind::flush_all) return true;
    if (ops[j].kind == Kind::flush_file && ops[j].inode == ops[i].inode) return true;
  }
  return false;
}

// How much of an inode's unflushed appends reached the disk.
enum class Tail { all, none, half };

// The first k operations but those that `lost` names, and of the appends
// not yet flushed of `inode` (every one: -1) only `tail`.
template <typename Lost>
Tree state_after(const Tree& before, const std::vector<Op>& ops, std::size_t k, Lost lost,
                 int inode, Tail tail) {
  Model m(before);
  std::map<int, std::uint64_t> durable;  // bytes of each inode known to be there
  std::set<int> cut;
  for (std::size_t i = 0; i < k; ++i) {
    if (lost(i)) continue;
    const Op& op = ops[i];
    m.apply(op);
    if (op.kind != Kind::append) continue;
    if (durable_data(ops, i, k)) {
      durable[op.inode] = std::max<std::uint64_t>(durable[op.inode], op.offset + op.bytes.size());
    } else if (tail != Tail::all && (inode < 0 || inode == op.inode)) {
      cut.insert(op.inode);
    }
  }
  for (int n : cut) {
    std::string& d = m.data[n];
    const std::uint64_t keep = std::min<std::uint64_t>(durable[n], d.size());
    d.resize(tail == Tail::none ? keep : keep + (d.size() - keep) / 2);
  }
  return m.tree();
}

bool none_lost(std::size_t) {
  return false;
}

// Every distinct state that a power loss can leave, in a fixed order.
std::vector<CrashState> crash_states(const Tree& before, const std::vector<Op>& ops, Disk disk) {
  std::vector<CrashState> states;
  // States that differ only in what temporary files hold are one: neither
  // a person nor the rerun looks inside them.
  std::set<Tree> seen;
  const auto add = [&](std::string how, Tree tree) {
    Tree key = tree;
    for (auto& [path, e] : key) {
      if (dos::is_temp_name(fs::path(path).filename().string())) e.bytes.clear();
    }
    if (seen.insert(std::move(key)).second) states.push_back({std::move(how), std::move(tree)});
  };
  for (std::size_t k = 0; k <= ops.size(); ++k) {
    const std::string upto = "the first " + std::to_string(k) + " operations";
    add(upto, state_after(before, ops, k, none_lost, -1, Tail::all));
    std::set<int> unflushed;
    for (std::size_t i = 0; i < k; ++i) {
      if (ops[i].kind == Kind::append && !durable_data(ops, i, k)) unflushed.insert(ops[i].inode);
    }
    for (int n : unflushed) {
      const std::string of = ", inode " + std::to_string(n) + "'s unflushed appends ";
      add(upto + of + "lost", state_after(before, ops, k, none_lost, n, Tail::none));
      add(upto + of + "half there", state_after(before, ops, k, none_lost, n, Tail::half));
    }
    if (unflushed.size() > 1) {
      add(upto + ", every unflushed append lost",
          state_after(before, ops, k, none_lost, -1, Tail::none));
    }
    if (disk != Disk::fat) continue;
    for (std::size_t i = 0; i < k; ++i) {
      if (!is_metadata(ops[i].kind) || durable_on_fat(ops, i, k)) continue;
      add(upto + " but " + ops[i].text,
          state_after(
              before, ops, k, [i](std::size_t j) { return j == i; }, -1, Tail::all));
    }
  }
  return states;
}

// What the disk holds for certain once the installer has ended: what it
// would have left had the power gone the moment it ended. On ext4 the
// metadata up to the last flush, which committed the journal; on FAT what
// a flush of its directory made durable; and of the data, what was flushed.
Tree state_at_end(const Tree& before, const std::vector<Op>& ops, Disk disk) {
  const std::size_t n = ops.size();
  std::size_t last_flush = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Kind k = ops[i].kind;
    if (k == Kind::flush_file || k == Kind::flush_dir || k == Kind::flush_all) last_flush = i + 1;
  }
  if (disk == Disk::ext4) return state_after(before, ops, last_flush, none_lost, -1, Tail::none);
  return state_after(
      before, ops, n,
      [&](std::size_t i) { return is_metadata(ops[i].kind) && !durable_on_fat(ops, i, n); }, -1,
      Tail::none);
}

// ---- The drives and their histories ----

enum class History { fresh, without_menu, users_menu };

struct Setup {
  Disk disk;
  History history;
  int shard;
};

std::string old_member(const std::string& name) {
  return "the earlier installation's " + name;
}

// What the drive held before the installation.
Tree history_tree(History h) {
  Tree t;
  if (h == History::fresh) return t;
  t[kTarget] = Entry{true, {}};
  for (const std::string& name : kMemberNames) {
    if (name != "MENU.DAT") t[std::string(kTarget) + "/" + name] = Entry{false, old_member(name)};
  }
  if (h == History::users_menu) t[std::string(kTarget) + "/MENU.DAT"] = Entry{false, kUsersMenu};
  return t;
}

// A drive of the kind asked for, and its root.
class Drive {
 public:
  explicit Drive(Disk disk) {
    if (disk == Disk::ext4) {
      root_ = dir_.path();
    } else {
      fat_.emplace(dir_.path());
      root_ = fat_->path();
    }
  }
  bool usable(std::string& why) const {
    if (fat_ && !fat_->mounted()) why = fat_->why();
    return !fat_ || fat_->mounted();
  }
  const std::string& root() const { return root_; }

 private:
  TempDir dir_;
  std::optional<FatDrive> fat_;
  std::string root_;
};

class CrashStates : public ::testing::TestWithParam<Setup> {
 protected:
  void SetUp() override {
    diskette_.write("pal", kDiskettePal);
    env_ = {"VMTARQ_DRIVE_C=" + drive_.root()};
  }

  RunResult install(const std::vector<std::string>& strace = {}) {
    std::vector<std::string> argv = strace;
    argv.push_back(VMTARQ_BINARY);
    argv.push_back("--unattended");
    std::vector<std::string> env = env_;
    // LeakSanitizer cannot work under ptrace; the reruns check leaks.
    if (!strace.empty()) env.push_back("ASAN_OPTIONS=detect_leaks=0");
    const std::string program = argv.front();
    argv.erase(argv.begin());
    return run_plain(program, argv, diskette_.path(), env);
  }

  // The file as the installation writes it.
  std::string new_file(const std::string& name) const {
    if (name == "PAL") return kDiskettePal;
    if (name == "MENU.DAT") {
      return GetParam().history == History::users_menu ? kUsersMenu
                                                       : expected_menu('C', "VELMON  ");
    }
    return sample_member(name);
  }

  // What a person sees in the directory of a crash state: each file
  // absent (where it was not there before), as it was or whole new; an
  // earlier MENU.DAT as it was; the new one whole, or the empty claim of
  // its name beside the marked temporary file that is to take it. Empty
  // where all is as it may be.
  std::string what_is_wrong(const Tree& state, const Tree& before) const {
    std::set<std::string> temps;
    for (const auto& [path, e] : state) {
      const std::string name = fs::path(path).filename().string();
      if (Model::parent(path) == kTarget && dos::is_temp_name(name)) temps.insert(name);
    }
    for (const auto& [path, e] : state) {
      const std::string name = fs::path(path).filename().string();
      if (path == kTarget || temps.count(name)) continue;
      if (Model::parent(path) != kTarget) return path + " should not be there";
      if (std::find(kMemberNames.begin(), kMemberNames.end(), name) == kMemberNames.end()) {
        return path + " should not be there";
      }
      const auto old = before.find(path);
      if (old != before.end() && old->second == e) continue;
      // PAL may be the member for a while before the diskette's file replaces it.
      if (e.bytes == new_file(name) || (name == "PAL" && e.bytes == sample_member(name))) continue;
      if (name == "MENU.DAT" && e.bytes.empty() && old == before.end()) {
        const bool claimed = std::any_of(temps.begin(), temps.end(), [](const std::string& t) {
          return t.ends_with("=MENU.DAT");
        });
        if (claimed) continue;
        return "MENU.DAT is empty, and no marked temporary file claims it";
      }
      return path + " holds " + std::to_string(e.bytes.size()) +
             " bytes that are neither its earlier nor its new content";
    }
    for (const auto& [path, e] : before) {
      if (!e.dir && !state.count(path)) return path + " is gone";
    }
    return {};
  }

  // What is wrong with the directory after a run that should have
  // installed everything; empty where nothing is.
  std::string what_is_not_installed(const Tree& tree) const {
    std::vector<std::string> names;
    for (const auto& [path, e] : tree) {
      if (Model::parent(path) == kTarget) names.push_back(fs::path(path).filename().string());
    }
    if (names != sorted_members()) {
      std::string listed;
      for (const std::string& n : names)
        listed += " " + n;
      return "the directory holds" + listed;
    }
    for (const std::string& name : kMemberNames) {
      const Entry& e = tree.at(std::string(kTarget) + "/" + name);
      if (e.bytes != new_file(name)) {
        return name + " holds " + std::to_string(e.bytes.size()) + " bytes that are not its own";
      }
    }
    return {};
  }

  Diskette diskette_;
  Drive drive_{GetParam().disk};
  std::vector<std::string> env_;
};

// strace before the program: every call that changes what a disk holds,
// written to `log`, strings whole.
std::vector<std::string> traced(const std::string& log) {
  return {"/usr/bin/strace",
          "-f",
          "-qq",
          "-y",
          "-x",
          "-s",
          "1000000",
          "-o",
          log,
          "-e",
          "trace=openat,write,pwrite64,ftruncate,fsync,fdatasync,syncfs,sync,mkdir,mkdirat,rename,"
          "renameat,renameat2,link,linkat,unlink,unlinkat,rmdir"};
}

TEST_P(CrashStates, EveryStateIsSoundAndARerunMendsIt) {
  std::string why;
  if (!drive_.usable(why)) GTEST_SKIP() << "no FAT drive through FUSE: " << why;
  const Tree before = history_tree(GetParam().history);
  put_tree(drive_.root(), before);
  // The tree as the drive gives it back, spellings and all.
  const Tree start = read_tree(drive_.root());

  TempDir logs;
  const std::string log = logs.path() + "/strace";
  RunResult recorded = install(traced(log));
  ASSERT_EQ(recorded.exit_code, 0) << recorded.err;
  const std::vector<Op> ops = read_operations(log, drive_.root(), start);
  // The model of the operations must come to what the drive holds.
  const Tree end = read_tree(drive_.root());
  {
    Model m(start);
    for (const Op& op : ops)
      m.apply(op);
    ASSERT_EQ(m.tree(), end) << "the operations read from the trace do not add up";
  }
  ASSERT_EQ(what_is_not_installed(end), "");
  EXPECT_EQ(what_is_not_installed(state_at_end(start, ops, GetParam().disk)), "")
      << "what the disk holds once the installer has ended";

  const std::vector<CrashState> states = crash_states(start, ops, GetParam().disk);
  std::size_t checked = 0;
  for (std::size_t i = GetParam().shard; i < states.size(); i += kShards) {
    const CrashState& s = states[i];
    SCOPED_TRACE("state " + std::to_string(i) + " of " + std::to_string(states.size()) + ": " +
                 s.how);
    put_tree(drive_.root(), s.tree);
    EXPECT_EQ(what_is_wrong(read_tree(drive_.root()), start), "") << "before the rerun";
    RunResult rerun = install();
    EXPECT_EQ(rerun.exit_code, 0) << rerun.out << rerun.err;
    EXPECT_EQ(what_is_not_installed(read_tree(drive_.root())), "") << "after the rerun";
    ++checked;
  }
  EXPECT_GT(checked, 0u);
}

// The same for an uninstallation of what an installation over each history
// wrote. Each state shows every file as it was or gone, never a file in a
// directory that is gone (on FAT, entries lost with it); the directory goes
// once it is empty, and an earlier menu that the installation kept stays.
TEST_P(CrashStates, AnUninstallationLeavesEveryStateSoundAndARerunEndsIt) {
  std::string why;
  if (!drive_.usable(why)) GTEST_SKIP() << "no FAT drive through FUSE: " << why;
  put_tree(drive_.root(), history_tree(GetParam().history));
  ASSERT_EQ(install().exit_code, 0);
  const Tree start = read_tree(drive_.root());
  // What the uninstallation leaves: the kept menu in its directory, or nothing.
  Tree left;
  if (GetParam().history == History::users_menu) {
    left[kTarget] = Entry{true, {}};
    left[std::string(kTarget) + "/MENU.DAT"] = Entry{false, kUsersMenu};
  }
  const auto uninstall = [&](const std::vector<std::string>& strace) {
    std::vector<std::string> argv = strace;
    argv.insert(argv.end(), {VMTARQ_BINARY, "--uninstall"});
    std::vector<std::string> env = env_;
    if (!strace.empty()) env.push_back("ASAN_OPTIONS=detect_leaks=0");
    const std::string program = argv.front();
    argv.erase(argv.begin());
    return run_plain(program, argv, diskette_.path(), env);
  };
  // Empty where every entry is one of the installation's as it was (under
  // its name or moved aside to be judged), in a directory that is there, or
  // a temporary file.
  const auto what_is_wrong_after = [&](const Tree& state) -> std::string {
    for (const auto& [path, e] : state) {
      const std::string parent = Model::parent(path);
      if (!parent.empty() && !state.count(parent)) return path + " is in a directory that is gone";
      const std::string name = fs::path(path).filename().string();
      if (dos::is_temp_name(name)) continue;
      // A file moved aside to be judged is the file of its own name.
      const std::string as = name.starts_with(dos::kAsidePrefix)
                                 ? parent + "/" + name.substr(name.find('=') + 1)
                                 : path;
      const auto was = start.find(as);
      if (was == start.end() || was->second != e) return path + " is not as it was";
    }
    for (const auto& [path, e] : left) {
      if (!state.count(path)) return path + " is gone";
    }
    return {};
  };

  TempDir logs;
  const std::string log = logs.path() + "/strace";
  RunResult recorded = uninstall(traced(log));
  ASSERT_EQ(recorded.exit_code, 0) << recorded.err;
  const std::vector<Op> ops = read_operations(log, drive_.root(), start);
  {
    Model m(start);
    for (const Op& op : ops)
      m.apply(op);
    ASSERT_EQ(m.tree(), read_tree(drive_.root()))
        << "the operations read from the trace do not add up";
  }
  ASSERT_EQ(read_tree(drive_.root()), left);
  EXPECT_EQ(state_at_end(start, ops, GetParam().disk), left)
      << "what the disk holds once the uninstaller has ended";

  const std::vector<CrashState> states = crash_states(start, ops, GetParam().disk);
  std::size_t checked = 0;
  for (std::size_t i = GetParam().shard; i < states.size(); i += kShards) {
    const CrashState& s = states[i];
    SCOPED_TRACE("state " + std::to_string(i) + " of " + std::to_string(states.size()) + ": " +
                 s.how);
    const std::string wrong = what_is_wrong_after(s.tree);
    EXPECT_EQ(wrong, "") << "before the rerun";
    if (!wrong.empty()) continue;
    put_tree(drive_.root(), s.tree);
    RunResult rerun = uninstall({});
    EXPECT_EQ(rerun.exit_code, 0) << rerun.out << rerun.err;
    EXPECT_EQ(read_tree(drive_.root()), left) << "after the rerun: " << rerun.out;
    ++checked;
  }
  EXPECT_GT(checked, 0u);
}

std::string setup_name(const ::testing::TestParamInfo<Setup>& info) {
  const Setup& s = info.param;
  const char* history = s.history == History::fresh          ? "FreshDrive"
                        : s.history == History::without_menu ? "EarlierInstallationWithoutMenu"
                                                             : "EarlierInstallationWithUsersMenu";
  return std::string(s.disk == Disk::ext4 ? "Ext4" : "Fat") + history + "Shard" +
         std::to_string(s.shard);
}

std::vector<Setup> setups(Disk d) {
  std::vector<Setup> all;
  for (History h : {History::fresh, History::without_menu, History::users_menu}) {
    for (int shard = 0; shard < kShards; ++shard)
      all.push_back({d, h, shard});
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(Ext4, CrashStates, ::testing::ValuesIn(setups(Disk::ext4)), setup_name);
INSTANTIATE_TEST_SUITE_P(Fat, CrashStates, ::testing::ValuesIn(setups(Disk::fat)), setup_name);

}  // namespace
}  // namespace termtest
