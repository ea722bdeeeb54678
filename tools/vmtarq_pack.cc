// vmtarq-pack: builds a distribution file from the installer and the nine
// member files, lists, checks and extracts the members of one, and writes
// placeholder members for demos and tests.

#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/expected.h"
#include "common/program_name.h"
#include "common/text.h"
#include "common/version.h"
#include "dos/file.h"
#include "dos/names.h"
#include "install/digest.h"
#include "install/installer_mark.h"
#include "install/payload.h"
#include "install/prepare.h"
#include "install/signature.h"
#include "install/trailer.h"
#include "install/verify.h"
#include "sys/fd.h"
#include "sys/host_file.h"
#include "sys/output.h"
#include "sys/signals.h"

namespace {

// The installer's convention: 1 when nothing was done because the command
// line was wrong, 2 when the work itself failed.
constexpr int kExitUsage = 1;
constexpr int kExitFailure = 2;

// Each command's help: its operands and what it does, as --help shows it
// for all of them and COMMAND --help for one.
struct CommandHelp {
  const char* name;
  const char* operands;
  const char* text;
};

constexpr const char* kKeysHelp =
    "      With a trusted key, list and verify also check the minisign\n"
    "      signature FILE.minisig, show who signed it, and fail where it is\n"
    "      missing or not good. The keys trusted are the minisign public keys\n"
    "      of --key and of the directory VMTARQ_TRUSTED_KEYS names, else\n"
    "      /etc/vmtarq/trusted-keys, as for the installer.\n";

constexpr CommandHelp kCommandHelp[] = {
    {"build", "INSTALLER MEMBER_DIR OUTPUT",
     "      Write OUTPUT as INSTALLER followed by the nine members, found in\n"
     "      MEMBER_DIR by name without regard to case, and a trailer with the\n"
     "      SHA-256 checksum of the installer part and of each member. INSTALLER\n"
     "      is the installer vmtarq (an ELF program that carries its note) or an\n"
     "      MS-DOS program, and must end where its executable header says;\n"
     "      every member must have its exact size.\n"},
    {"list", "[--key KEYFILE]... FILE",
     "      Show each member of a distribution file with its size and offset,\n"
     "      whether the file holds it whole, its SHA-256 digest (as sha256sum\n"
     "      prints it for the extracted member) and whether that matches the\n"
     "      file's checksum. Fails for an incomplete or damaged file.\n"},
    {"verify", "[--key KEYFILE]... FILE",
     "      Check that a distribution file is complete and that every member\n"
     "      matches its checksum; name the first member that does not. A file\n"
     "      without checksums is checked for completeness only.\n"},
    {"extract", "FILE DIR",
     "      Write the nine members of a distribution file into DIR. A member\n"
     "      that differs from its checksum is written as it is and named on\n"
     "      standard error, and the command ends with status 2.\n"},
    {"samples", "DIR", "      Write nine placeholder members of the exact sizes into DIR.\n"},
};

constexpr const char* kStatusHelp =
    "Exit status: 0 success; 1 wrong usage, nothing done; 2 failure (for verify:\n"
    "the file is damaged or incomplete; for extract: a member is damaged).\n";

void show_help() {
  std::printf("Usage: %s COMMAND [OPTION]... OPERAND...\n\n", vmt::program_name());
  for (const CommandHelp& c : kCommandHelp) {
    // The keys are said once, after the two commands that take them.
    std::printf("  %s %s\n%s", c.name, c.operands, c.text);
    if (std::strcmp(c.name, "verify") == 0) std::printf("\n%s", kKeysHelp);
  }
  std::fputs(
      "  --help\n"
      "      Show this text; after a command, that command's help.\n"
      "  --version\n"
      "      Show the version, the copyright and the licence.\n"
      "\n"
      "A command's options may stand among its operands; \"--\" ends them, so\n"
      "that an operand may begin with \"-\".\n"
      "\n",
      stdout);
  std::fputs(kStatusHelp, stdout);
}

// A text of the full help, moved left by four columns, as one command's
// help shows it.
void show_indented_less(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    line.remove_prefix(std::min<std::size_t>(4, line.find_first_not_of(' ')));
    std::printf("%.*s\n", static_cast<int>(line.size()), line.data());
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
}

void show_help(const std::string& command) {
  for (const CommandHelp& c : kCommandHelp) {
    if (command != c.name) continue;
    std::printf("Usage: %s %s %s\n\n", vmt::program_name(), c.name, c.operands);
    show_indented_less(c.text);
    if (command == "list" || command == "verify") {
      std::fputs("\n", stdout);
      show_indented_less(kKeysHelp);
    }
    std::fputs("\n", stdout);
    std::fputs(kStatusHelp, stdout);
  }
}

int fail(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", vmt::program_name(), message.c_str());
  return kExitFailure;
}

int usage(const std::string& message) {
  std::fprintf(stderr, "%s: %s. Try '%s --help'\n", vmt::program_name(), message.c_str(),
               vmt::program_name());
  return kExitUsage;
}

// A command given the wrong number of operands, named with what it takes.
int wrong_operands(const std::string& command, const char* operands, std::size_t wanted,
                   std::size_t given) {
  const std::string takes = command + " takes " + std::to_string(wanted) +
                            (wanted == 1 ? " operand (" : " operands (") + operands + ")";
  const std::string got = given == 0   ? "none was given"
                          : given == 1 ? "1 was given"
                                       : std::to_string(given) + " were given";
  return usage(takes + ", but " + got);
}

std::string error_text() {
  return std::strerror(errno);
}

// An argument as it may be echoed: control characters shown, not obeyed,
// and a long one cut short.
std::string shown(const std::string& arg) {
  char text[64];
  vmt::shown_text(text, sizeof text, arg, vmt::Shown::escaped);
  return text;
}

// What a writer's failure was, by its errno where it has one: "Is a
// directory" says more than the writer's own class of error.
std::string writer_error(const dos::FileWriter& out, dos::Error e) {
  return out.last_errno() != 0 ? std::strerror(out.last_errno()) : dos::describe(e);
}

// The temporary file being written, for the signal handler: a signal that
// ends the program takes it away, so that nothing partial stays behind.
int g_temp_dir = -1;
char g_temp_name[256] = "";
char g_output_name[512] = "";

extern "C" void on_ending_signal(int sig) {
  // Where the temporary file has been renamed into place already, the
  // output was written whole, and nothing is said about it.
  const bool removed = g_temp_name[0] != '\0' && unlinkat(g_temp_dir, g_temp_name, 0) == 0;
  const char* name = sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP";
  const char* parts[] = {vmt::program_name(),
                         ": ended by ",
                         name,
                         removed ? "; " : "",
                         removed ? g_output_name : "",
                         removed ? " was not written" : "",
                         "\n"};
  for (const char* part : parts) {
    [[maybe_unused]] ssize_t n = write(STDERR_FILENO, part, std::strlen(part));
  }
  vmt::sys::end_by_signal(sig);
}

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

void catch_ending_signals() {
  // A write past the file size limit then fails, and is reported, instead
  // of killing the program with its temporary file left behind.
  signal(SIGXFSZ, SIG_IGN);
  for (int sig : kEndingSignals)
    vmt::sys::catch_unless_ignored(sig, on_ending_signal, kEndingSignals);
}

// Blocks the ending signals while the handler's view of the temporary file
// changes, so that it never sees one half-made.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kEndingSignals)
      sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
};

// Starts a writer's file and tells the signal handler about its temporary
// file.
dos::Error begin_watched(dos::FileWriter& out, int dir_fd, const std::string& name, unsigned mode,
                         const std::string& shown_path) {
  SignalsHeld held;
  dos::Error e = out.begin_exact(dir_fd, name, mode);
  g_temp_dir = dir_fd;
  vmt::bounded_copy(g_temp_name, e == dos::Error::none ? out.temp_name().c_str() : "",
                    sizeof g_temp_name);
  vmt::bounded_copy(g_output_name, shown_path.c_str(), sizeof g_output_name);
  return e;
}

void forget_temp() {
  SignalsHeld held;
  g_temp_name[0] = '\0';
  g_output_name[0] = '\0';
}

std::string file_name(const vmt::PayloadMember& m) {
  return std::string(vmt::member_file_name(m));
}

using vmt::sys::Fd;
using vmt::sys::read_full;

// An installer is a DOS program of some tens of kilobytes, or one of this
// project's own builds; anything near this size is not one, and is refused
// rather than read into memory.
constexpr std::uint64_t kMaxInstaller = 64u << 20;

// Opens the regular file `name` of dir_fd (AT_FDCWD: a path) for reading,
// never blocked by a FIFO, and gives its size. An empty Fd and an error
// text otherwise.
Fd open_input(int dir_fd, const std::string& name, std::uint64_t& size, std::string& error) {
  vmt::sys::RegularFile file = vmt::sys::open_regular(dir_fd, name.c_str(), true);
  if (!file.fd) {
    error = file.error != 0 ? std::strerror(file.error) : "not a regular file";
    return Fd();
  }
  size = file.size;
  return std::move(file.fd);
}

// The whole content of the regular file at path, or an error text.
std::optional<std::vector<std::uint8_t>> read_whole(const std::string& path, std::string& error) {
  std::uint64_t size = 0;
  Fd fd = open_input(AT_FDCWD, path, size, error);
  if (!fd) return std::nullopt;
  if (size > kMaxInstaller) {
    error = std::to_string(size) + " bytes is far too large for an installer";
    return std::nullopt;
  }
  std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
  std::optional<std::size_t> got = read_full(fd.get(), data);
  if (!got) {
    error = error_text();
    return std::nullopt;
  }
  if (*got != data.size()) {
    error = "changed while being read";
    return std::nullopt;
  }
  return data;
}

// Writes the parts, one after the other, through the installer's own
// writer: a temporary file beside path, renamed over it, so that path never
// holds a partial file and a link there is replaced, not followed. The
// file is executable as far as the umask allows.
bool write_replacing(const std::string& path, std::span<const std::span<const std::uint8_t>> parts,
                     std::string& error) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd) {
    error = error_text();
    return false;
  }
  dos::FileWriter out;
  dos::Error e = begin_watched(out, dir_fd.get(), base, 0777, path);
  for (std::span<const std::uint8_t> part : parts) {
    if (e == dos::Error::none) e = out.write(part);
  }
  if (e == dos::Error::none) e = out.commit();
  forget_temp();
  if (e != dos::Error::none) {
    error = writer_error(out, e);
    return false;
  }
  // The rename itself lasts only once the directory is on disk too.
  if (!vmt::sys::sync_directory(dir_fd.get())) {
    error = error_text();
    return false;
  }
  return true;
}

// Opens dir, creating it when it does not exist yet.
int open_or_make_dir(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return -1;
  return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Writes a file of the output folder through the installer's own writer:
// a temporary file beside it, renamed over the name, which is replaced and
// never followed; nothing partial is ever left under the name. The error
// text, or nothing.
std::optional<std::string> write_file_at(int dir_fd, const std::string& name,
                                         std::span<const std::uint8_t> data) {
  dos::FileWriter out;
  dos::Error error = begin_watched(out, dir_fd, name, 0666, name);
  if (error == dos::Error::none) error = out.write(data);
  if (error == dos::Error::none) error = out.commit();
  forget_temp();
  if (error == dos::Error::none) return std::nullopt;
  return writer_error(out, error);
}

// Reads a member of exactly m.size bytes from the directory, or says what is
// wrong with it.
std::optional<std::vector<std::uint8_t>> read_member(int dir_fd, const vmt::PayloadMember& m,
                                                     std::string& problem) {
  const std::string name = file_name(m);
  std::optional<std::string> host = dos::Directory::borrowed(dir_fd).find(name).entry;
  if (!host) {
    problem = name + " missing";
    return std::nullopt;
  }
  std::uint64_t size = 0;
  std::string error;
  Fd fd = open_input(dir_fd, *host, size, error);
  if (!fd) {
    problem = vmt::failed_at(*host, error);
    return std::nullopt;
  }
  if (size != m.size) {
    problem = *host + " has " + std::to_string(size) + " bytes, not " + std::to_string(m.size);
    return std::nullopt;
  }
  // One byte more than the member is asked for, to see that it ends there.
  std::vector<std::uint8_t> data(m.size + 1u);
  std::optional<std::size_t> got = read_full(fd.get(), data);
  if (!got || *got != m.size) {
    problem = *host + (got ? " changed while being read" : ": " + error_text());
    return std::nullopt;
  }
  data.resize(m.size);
  return data;
}

int build(const std::string& installer, const std::string& member_dir, const std::string& output) {
  std::string error;
  std::optional<std::vector<std::uint8_t>> image = read_whole(installer, error);
  if (!image) return fail(vmt::failed_at(installer, error));
  std::span<const std::uint8_t> head(image->data(), std::min(image->size(), vmt::kHeadBlock));
  std::optional<std::uint64_t> claimed =
      vmt::executable_end(head, std::numeric_limits<std::uint64_t>::max());
  if (!claimed) return fail(installer + ": not an executable with a known header");
  // An ELF program is this project's installer only where it says so; an
  // MS-DOS installer is built elsewhere and carries no such mark.
  const bool elf = (*image)[0] == 0x7F;
  if (elf && !vmt::carries_installer_note(std::span(image->data(), *claimed))) {
    return fail(installer +
                " is not the Velmontarquin installer (it carries no installer note): give build "
                "the installer, vmtarq");
  }
  if (*claimed < image->size() && image->size() - *claimed >= vmt::payload_size) {
    return fail(installer +
                " is a distribution file, not an installer: give build the installer itself "
                "(vmtarq); 'vmtarq-pack extract " +
                installer + " DIR' takes its members out");
  }
  if (*claimed != image->size()) {
    return fail(installer + ": its header says the executable is " + std::to_string(*claimed) +
                " bytes, but the file has " + std::to_string(image->size()));
  }

  Fd dir_fd(::open(member_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.get() < 0) return fail(vmt::failed_at(member_dir, error_text()));
  std::vector<std::vector<std::uint8_t>> members;
  std::string problems;
  for (const vmt::PayloadMember& m : vmt::payload_members) {
    std::string problem;
    std::optional<std::vector<std::uint8_t>> data = read_member(dir_fd.get(), m, problem);
    if (data) {
      members.push_back(std::move(*data));
    } else {
      problems += (problems.empty() ? "" : "; ") + problem;
    }
  }
  if (!problems.empty()) return fail(vmt::failed_at(member_dir, problems));

  std::vector<std::span<const std::uint8_t>> parts{*image};
  std::array<std::span<const std::uint8_t>, vmt::payload_members.size()> member_bytes;
  for (std::size_t i = 0; i < members.size(); ++i) {
    parts.emplace_back(members[i]);
    member_bytes[i] = members[i];
  }
  std::optional<std::array<std::uint8_t, vmt::kTrailerSize>> trailer =
      vmt::trailer_for(*image, member_bytes);
  if (!trailer) return fail("cannot compute the SHA-256 checksums");
  parts.emplace_back(*trailer);
  if (!write_replacing(output, parts, error)) return fail(vmt::failed_at(output, error));
  return EXIT_SUCCESS;
}

// Opens a distribution file for reading its payload, or reports why not.
std::optional<int> open_distribution(const std::string& path, vmt::PayloadReader& reader,
                                     std::uint64_t& file_size, vmt::ByteSink* sink = nullptr) {
  std::string error;
  Fd fd = open_input(AT_FDCWD, path, file_size, error);
  if (!fd) return fail(vmt::failed_at(path, error));
  if (!reader.open(std::move(fd), sink)) {
    return fail(path + ": not a distribution file (no executable header that fits the file)");
  }
  return std::nullopt;
}

std::string incomplete(const std::string& path, std::uint64_t file_size,
                       const vmt::PayloadReader& reader) {
  return path + ": incomplete: " + std::to_string(file_size) + " bytes, the payload needs " +
         std::to_string(reader.payload_offset() + vmt::payload_size);
}

// What keeps a checked distribution from being intact, in words; nothing
// for an intact one.
std::optional<std::string> damage(const std::string& path, const vmt::DistributionReport& r) {
  const std::string text = vmt::damage_text(r);
  if (text.empty()) return std::nullopt;
  return vmt::failed_at(path, text);
}

// Whether a member matches its checksum, as the listing shows it.
const char* match_text(const vmt::DistributionReport& r, const vmt::MemberReport& m) {
  switch (m.state) {
    case vmt::MemberState::ok:
      return "matches";
    case vmt::MemberState::unchecked:
      return "no checksum";
    case vmt::MemberState::damaged:
      return r.trailer.kind == vmt::TrailerKind::valid ? "DIFFERS" : "not checked";
    case vmt::MemberState::missing:
      break;
  }
  return "-";
}

// The trusted keys: those of --key, then those of the directory.
vmt::TrustedKeys trusted;

// A distribution checked in one reading, as the installer reads it: its
// members and, where keys are trusted, its signature.
struct Checked : vmt::DistributionRead {
  explicit Checked(const std::string& path) : vmt::DistributionRead(&trusted) {
    signature.begin(AT_FDCWD, path);
  }
};

// Opens and reads the distribution; a status where it cannot be opened.
std::optional<int> check(const std::string& path, Checked& c, std::uint64_t& file_size) {
  if (std::optional<int> status = open_distribution(path, c.reader, file_size, c.signature.tap())) {
    return status;
  }
  c.opened = true;
  vmt::Preparation::read_whole(c);
  return std::nullopt;
}

// What keeps it from passing: the signature first, as for the installer,
// then any damage; a file that could not be read whole is damaged.
std::optional<std::string> refusal(const std::string& path, const Checked& c) {
  if (c.signature.state() == vmt::SignatureState::incomplete) {
    if (std::optional<std::string> d = damage(path, c.report)) return d;
  }
  if (!c.signature.accepted()) return c.signature.reason(path);
  return damage(path, c.report);
}

int list(const std::string& path) {
  std::uint64_t file_size = 0;
  Checked checked(path);
  if (std::optional<int> status = check(path, checked, file_size)) return *status;
  vmt::PayloadReader& reader = checked.reader;
  const std::uint64_t start = reader.payload_offset();
  const vmt::DistributionReport& report = checked.report;

  std::printf("installer  %" PRIu64 " bytes\n", start);
  std::printf("%-3s %-13s %6s %8s  %-20s %-64s  %s\n", "#", "member", "size", "offset", "held",
              "sha256", "checksum");
  std::uint64_t offset = start;
  for (std::size_t i = 0; i < report.members.size(); ++i) {
    const vmt::PayloadMember& m = vmt::payload_members[i];
    const vmt::MemberReport& mr = report.members[i];
    std::string held = "whole";
    if (mr.held == 0 && mr.state == vmt::MemberState::missing) {
      held = "missing";
    } else if (mr.held < m.size) {
      held = "partial, " + std::to_string(mr.held) + " bytes";
    }
    const std::string hex = mr.digest ? vmt::to_hex(*mr.digest) : "-";
    std::printf("%-3zu %-13s %6u %8" PRIu64 "  %-20s %-64s  %s\n", i + 1, file_name(m).c_str(),
                static_cast<unsigned>(m.size), offset, held.c_str(), hex.c_str(),
                match_text(report, mr));
    offset += m.size;
  }

  std::uint64_t rest = file_size > offset ? file_size - offset : 0;
  switch (report.trailer.kind) {
    case vmt::TrailerKind::valid: {
      const std::size_t size =
          report.trailer.version == 1 ? vmt::kTrailerV1Size : vmt::kTrailerSize;
      std::printf("checksums  SHA-256, trailer version %" PRIu32 ", %zu bytes at offset %" PRIu64
                  "\n",
                  report.trailer.version, size, offset);
      if (report.trailer.version == 2) {
        std::printf("installer  %s\n", report.installer == vmt::InstallerState::ok
                                           ? "matches its checksum"
                                           : "damaged: differs from its checksum");
      }
      rest = rest > size ? rest - size : 0;
      if (rest > 0) std::printf("after the trailer  %" PRIu64 " bytes\n", rest);
      break;
    }
    case vmt::TrailerKind::damaged:
      std::printf("checksums  a trailer that is %s, %" PRIu64 " bytes at offset %" PRIu64 "\n",
                  report.trailer.problem, rest, offset);
      break;
    case vmt::TrailerKind::none:
      if (!report.first_bad_member()) std::printf("checksums  none\n");
      if (rest > 0) std::printf("after the payload  %" PRIu64 " bytes\n", rest);
      break;
  }
  if (checked.signature.checked()) {
    std::printf("signature  %s\n", checked.signature.signer(path).c_str());
  }
  if (std::optional<std::string> problem = refusal(path, checked)) return fail(*problem);
  return EXIT_SUCCESS;
}

int verify(const std::string& path) {
  std::uint64_t file_size = 0;
  Checked checked(path);
  if (std::optional<int> status = check(path, checked, file_size)) return *status;
  const vmt::DistributionReport& report = checked.report;
  if (checked.signature.checked()) {
    std::printf("%s: %s\n", path.c_str(), checked.signature.signer(path).c_str());
  }
  if (std::optional<std::string> problem = refusal(path, checked)) return fail(*problem);
  if (report.trailer.kind == vmt::TrailerKind::none && checked.signature.checked()) {
    std::printf("%s: intact: its good signature covers every byte\n", path.c_str());
  } else if (report.trailer.kind == vmt::TrailerKind::none) {
    std::printf("%s: complete; it has no checksums, so only its length was checked\n",
                path.c_str());
  } else {
    std::printf("%s: intact: %s\n", path.c_str(),
                report.trailer.version == 1
                    ? "every member matches its SHA-256 checksum"
                    : "the installer part and every member match their SHA-256 checksums");
  }
  return EXIT_SUCCESS;
}

int extract(const std::string& path, const std::string& dir) {
  vmt::PayloadReader reader;
  std::uint64_t file_size = 0;
  if (std::optional<int> status = open_distribution(path, reader, file_size)) return *status;
  if (!reader.complete()) return fail(incomplete(path, file_size, reader));
  // The checksums lie behind the members: a first reading finds them, and
  // each member is checked again as it is written.
  const vmt::DistributionReport report = vmt::check_distribution(reader);
  Fd dir_fd(open_or_make_dir(dir));
  if (dir_fd.get() < 0) return fail(vmt::failed_at(dir, error_text()));
  if (!reader.restart_at_payload()) return fail(path + ": cannot read up to the payload");
  // Damaged members are written as they are, to be looked into, and
  // named: the status tells a script that they are not the product's.
  int status = EXIT_SUCCESS;
  for (std::size_t i = 0; i < vmt::payload_members.size(); ++i) {
    const vmt::PayloadMember& m = vmt::payload_members[i];
    std::vector<std::uint8_t> data(m.size);
    if (!reader.read_exact(data.data(), data.size())) {
      return fail(path + ": cannot read member " + file_name(m));
    }
    vmt::MemberCheck member_check(report.trailer, i);
    member_check.add(data);
    if (std::optional<std::string> error = write_file_at(dir_fd.get(), file_name(m), data)) {
      return fail(vmt::failed_at(dir + "/" + file_name(m), *error));
    }
    if (report.trailer.kind == vmt::TrailerKind::valid && !member_check.matches()) {
      status = fail(path + ": member " + file_name(m) +
                    " is damaged: its SHA-256 digest differs from its checksum; written as it is");
    }
  }
  if (!vmt::sys::sync_directory(dir_fd.get())) return fail(vmt::failed_at(dir, error_text()));
  if (report.trailer.kind == vmt::TrailerKind::damaged) {
    return fail(path + ": the checksum trailer is " + report.trailer.problem +
                ", so no member written could be checked");
  }
  return status;
}

// A filler byte that depends on the member and on the position, so that a
// member shifted or put in another's place compares unequal.
std::uint8_t filler(std::size_t member, std::size_t pos) {
  std::uint32_t x = static_cast<std::uint32_t>((member + 1) << 16 | pos);
  x ^= x >> 16;
  x *= 0x85EBCA6Bu;
  x ^= x >> 13;
  x *= 0xC2B2AE35u;
  x ^= x >> 16;
  return static_cast<std::uint8_t>(x);
}

std::vector<std::uint8_t> placeholder(std::size_t index, const vmt::PayloadMember& m) {
  std::vector<std::uint8_t> data(m.size);
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = filler(index, i);
  const std::string label = "Velmontarquin placeholder: " + vmt::upper_cased(file_name(m)) + ", " +
                            std::to_string(m.size) + " bytes\n";
  std::memcpy(data.data(), label.data(), std::min(label.size(), data.size()));
  return data;
}

int samples(const std::string& dir) {
  Fd dir_fd(open_or_make_dir(dir));
  if (dir_fd.get() < 0) return fail(vmt::failed_at(dir, error_text()));
  for (std::size_t i = 0; i < vmt::payload_members.size(); ++i) {
    const vmt::PayloadMember& m = vmt::payload_members[i];
    if (std::optional<std::string> error =
            write_file_at(dir_fd.get(), file_name(m), placeholder(i, m))) {
      return fail(vmt::failed_at(dir + "/" + file_name(m), *error));
    }
  }
  if (!vmt::sys::sync_directory(dir_fd.get())) return fail(vmt::failed_at(dir, error_text()));
  return EXIT_SUCCESS;
}

// Whether the run only showed --help or --version: where that text cannot
// be written, nothing was done, as for the installer.
bool shows_text_only = false;

// The program's status, made a failure where standard output could not be
// written: a listing that was lost must not pass for one that was shown.
int with_output_checked(int status) {
  const int failed = shows_text_only ? kExitUsage : kExitFailure;
  return vmt::sys::with_output_checked(status, status == EXIT_SUCCESS ? failed : status);
}

constexpr option kProgramOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};
constexpr option kKeyOptions[] = {
    {"key", required_argument, nullptr, 'k'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};
constexpr option kNoOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

// What getopt_long did not take, named as it was written: a long option
// by its argument, a letter by itself.
int bad_option(int c, char** argv) {
  const char* last = argv[optind - 1];
  const bool long_option = (c == ':' || optopt == 0) && std::strncmp(last, "--", 2) == 0;
  const std::string written =
      long_option ? std::string(last) : std::string("-") + static_cast<char>(optopt);
  return usage((c == ':' ? "a value is missing for '" : "unknown option '") + shown(written) + "'");
}

// The command and its operands, behind the program's own options. Options
// may stand among the operands, and "--" ends them, as in GNU programs.
int run(int argc, char** argv) {
  opterr = 0;
  // Up to the command; what follows it is the command's.
  for (;;) {
    const int c = getopt_long(argc, argv, "+:", kProgramOptions, nullptr);
    if (c == -1) break;
    if (c != 'h' && c != 'V') return bad_option(c, argv);
    const char* option = c == 'h' ? "--help" : "--version";
    if (optind < argc) {
      return usage(std::string(option) + " takes no operands, but was given '" +
                   shown(argv[optind]) + "'");
    }
    shows_text_only = true;
    if (c == 'h') {
      show_help();
    } else {
      std::puts("vmtarq-pack " VMTARQ_VERSION);
      std::fputs(vmt::kVersionNotice, stdout);
    }
    return EXIT_SUCCESS;
  }
  if (optind == argc) return usage("no command given");
  const std::string command = argv[optind];
  const bool checks = command == "list" || command == "verify";
  if (!checks && command != "build" && command != "extract" && command != "samples") {
    return usage("unknown command '" + shown(command) + "'");
  }

  // The command's arguments, with the command in the place of the program.
  std::vector<char*> args(argv + optind, argv + argc);
  args.push_back(nullptr);
  const int count = static_cast<int>(args.size() - 1);
  std::vector<const char*> keys;
  optind = 0;  // glibc starts afresh on a new argument vector
  for (;;) {
    const int c = getopt_long(count, args.data(), ":", checks ? kKeyOptions : kNoOptions, nullptr);
    if (c == -1) break;
    // COMMAND --help shows that command's help, whatever else is given.
    if (c == 'h') {
      shows_text_only = true;
      show_help(command);
      return EXIT_SUCCESS;
    }
    if (c != 'k') return bad_option(c, args.data());
    keys.push_back(optarg);
  }
  const std::vector<std::string> operands(args.begin() + optind, args.begin() + count);
  const std::size_t n = operands.size();
  if (command == "build") {
    if (n != 3) return wrong_operands(command, "INSTALLER MEMBER_DIR OUTPUT", 3, n);
    return build(operands[0], operands[1], operands[2]);
  }
  if (checks) {
    if (n != 1) return wrong_operands(command, "FILE", 1, n);
    const vmt::Status loaded = trusted.load(keys);
    if (!loaded) return fail(loaded.reason());
    return command == "list" ? list(operands[0]) : verify(operands[0]);
  }
  if (command == "extract") {
    if (n != 2) return wrong_operands(command, "FILE DIR", 2, n);
    return extract(operands[0], operands[1]);
  }
  if (n != 1) return wrong_operands(command, "DIR", 1, n);
  return samples(operands[0]);
}

}  // namespace

int main(int argc, char** argv) {
  vmt::set_program_name(argc > 0 ? argv[0] : nullptr, "vmtarq-pack");
  catch_ending_signals();
  return with_output_checked(run(argc, argv));
}
