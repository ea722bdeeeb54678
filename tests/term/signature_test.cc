// Signed distribution files, with keys made and files signed by the real
// minisign: with a trusted key, only a file with a good signature by it
// installs, through the form and unattended alike, and --check and the
// builder say who signed; without one, nothing changes.
#include <sodium.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/text.h"
#include "expected_menu.h"
#include "fixture.h"
#include "install/signature.h"
#include "install/trailer.h"
#include "minisign_keys.h"

namespace termtest {
namespace {

// Takes the bytes by value, so the caller's string stays as it was. XOR with 0x01 turns the lowest
// bit over, so the byte at `at` is sure to differ (0x41 becomes 0x40) while the length stays the
// same. `at` must lie inside the string.
std::string flip_byte(std::string bytes, std::size_t at) {
  bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
  return bytes;
}

// A diskette, an empty drive C and the runs of the installer there.
struct Setting {
  // `disk` is declared further down but is constructed before this body runs, so the distribution
  // can be put there at once. The drive is left as it is: the tests rely on it being empty until
  // an installation succeeds.
  Setting() { put_distribution(disk.path()); }
  std::string file() const { return disk.path() + "/VMTARQ.EXE"; }
  // `env` is a copy, to which the variable for drive C is added last. A test passes only the
  // variables it is about, and each run writes to the drive of its own setting.
  RunResult run(std::vector<std::string> args, std::vector<std::string> env = {}) const {
    env.push_back("VMTARQ_DRIVE_C=" + drive.path());
    return run_plain(VMTARQ_BINARY, args, disk.path(), env);
  }
  // Names the public key with --key and asks for no form, so that the outcome can be read from the
  // exit code, the two outputs and the drive.
  RunResult install_trusting(const std::string& key) const {
    return run({"--key", keys().pub(key), "--unattended"});
  }

  TempDir disk;
  TempDir drive;
};

TEST(Signature, ASignatureByATrustedKeyInstalls) {
  const struct {
    const char* what;
    std::vector<std::string> options;
  } cases[] = {
      {"prehashed, minisign's default", {}},
      {"legacy, over the file itself", {"-l"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Setting s;
    sign(s.file(), "a", c.options);
    RunResult r = s.install_trusting("a");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The output is compared whole, not searched, so any line more or less in a trusted
    // installation fails here.
    EXPECT_EQ(r.out, "Installing VELMONTARQUIN to C:\\VELMON\n" +
                         complete_line("C:\\VELMON", s.drive.path() + "/VELMON") + "\n");
    expect_installed(s.drive, "VELMON", expected_menu('C', "VELMON  "));
  }
}

// A legacy signature needs the whole file in memory, so it is taken only up
// to a size, that size itself included; a prehashed one streams, whatever
// the size.
TEST(Signature, ALegacySignatureIsTakenUpToItsLargestSizeAPrehashedOneBeyond) {
  Setting s;
  // The size of the file as built is the base for the padding. It must not exceed kLegacyLimit, as
  // the difference of the two is the number of bytes added.
  const std::string built = s.disk.read("VMTARQ.EXE");
  // Bytes behind the trailer, which the checksums leave alone and the
  // signature covers, up to the largest size and one byte more.
  const std::string largest = built + std::string(vmt::kLegacyLimit - built.size(), 'x');
  s.disk.write("VMTARQ.EXE", largest);
  sign(s.file(), "a", {"-l"});
  RunResult r = s.install_trusting("a");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  expect_installed(s.drive, "VELMON", expected_menu('C', "VELMON  "));
  // The refused run below is judged by an empty drive, so what this successful run installed has
  // to go first.
  std::filesystem::remove_all(s.drive.path() + "/VELMON");

  // One byte past the limit. The file is signed anew because the signature covers the added byte
  // too; with the old signature, a refusal could come from a mismatch instead of the size.
  s.disk.write("VMTARQ.EXE", largest + "x");
  sign(s.file(), "a", {"-l"});
  r = s.install_trusting("a");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "Installation has failed: VMTARQ.EXE is too large for a legacy signature\n");
  EXPECT_TRUE(s.drive.list().empty());

  // Same bytes, still one over the limit, now signed without -l. Only the kind of signature
  // differs from the refused run, so the success shows that the limit belongs to legacy signatures
  // alone.
  sign(s.file(), "a");
  r = s.install_trusting("a");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  expect_installed(s.drive, "VELMON", expected_menu('C', "VELMON  "));
}

// Every way a signature can fail to vouch for the file, each refused with
// its reason before the directory is made.
TEST(Signature, EachFileWithoutAGoodSignatureIsRefusedAndNothingIsWritten) {
  // Read once and handed to each case. The cases sign the file of their own setting and then write
  // a changed copy of `built`, which makes sense only because every setting starts with the same
  // distribution.
  Setting reference;
  const std::string built = reference.disk.read("VMTARQ.EXE");
  // The offset where the trailer begins. The cases that change a member take the byte 100 before
  // it, which is still in front of the trailer and so in the data of a member.
  const std::size_t trailer_at = built.size() - vmt::kTrailerSize;
  const char* const kMismatch = "VMTARQ.EXE: the signature does not match";
  struct Case {
    const char* what;
    // Makes VMTARQ.EXE and its signature in the setting.
    void (*make)(const Setting& s, const std::string& built, std::size_t trailer_at);
    // Only the part that differs: the loop puts "Installation has failed: " in front and the line
    // end behind it.
    const char* reason;
  };
  const Case cases[] = {
      {"a byte of a member changed after signing",
       [](const Setting& s, const std::string& b, std::size_t t) {
         // Signing comes before the change in these cases. The other way round, the signature
         // would be made over the changed bytes and would match them.
         sign(s.file(), "a");
         s.disk.write("VMTARQ.EXE", flip_byte(b, t - 100));
       },
       kMismatch},
      {"a byte of the installer's own executable changed",
       [](const Setting& s, const std::string& b, std::size_t) {
         sign(s.file(), "a");
         s.disk.write("VMTARQ.EXE", flip_byte(b, 200));
       },
       kMismatch},
      {"bytes appended behind the trailer, which the checksums do not cover",
       [](const Setting& s, const std::string& b, std::size_t) {
         sign(s.file(), "a");
         s.disk.write("VMTARQ.EXE", b + "appended");
       },
       kMismatch},
      {"a legacy signature and a changed byte",
       [](const Setting& s, const std::string& b, std::size_t t) {
         sign(s.file(), "a", {"-l"});
         s.disk.write("VMTARQ.EXE", flip_byte(b, t - 100));
       },
       kMismatch},
      {"a signature of another file",
       [](const Setting& s, const std::string& b, std::size_t) {
         // With -x, minisign writes the signature of OTHER.EXE under the name where the one of
         // VMTARQ.EXE is looked for. It is a genuine signature by the trusted key, only over other
         // bytes.
         s.disk.write("OTHER.EXE", b + "another release");
         sign(s.disk.path() + "/OTHER.EXE", "a", {"-x", s.file() + ".minisig"});
       },
       kMismatch},
      {"the trusted comment changed",
       [](const Setting& s, const std::string&, std::size_t) {
         // The comment is set with -t so that the text to replace is known. Both texts have 11
         // characters, so the file keeps its form and the lines stay where they were; what fails
         // is the global signature, which covers the comment.
         sign(s.file(), "a", {"-t", "release 1.0"});
         std::string sig = s.disk.read("VMTARQ.EXE.minisig");
         sig.replace(sig.find("release 1.0"), 11, "release 9.9");
         s.disk.write("VMTARQ.EXE.minisig", sig);
       },
       kMismatch},
      {"not signed at all", [](const Setting&, const std::string&, std::size_t) {},
       "VMTARQ.EXE is not signed"},
      {"signed by a key that is not trusted",
       [](const Setting& s, const std::string&, std::size_t) { sign(s.file(), "b"); },
       "VMTARQ.EXE is signed by an unknown key"},
      {"a signature file cut short",
       [](const Setting& s, const std::string&, std::size_t) {
         sign(s.file(), "a");
         // The search starts at 20 because "untrusted comment: " on the first line contains
         // "trusted comment: " at offset 2. From 20 on, the first hit is the third line, so the
         // cut leaves the untrusted comment and the signature line and drops the last two lines.
         const std::string sig = s.disk.read("VMTARQ.EXE.minisig");
         s.disk.write("VMTARQ.EXE.minisig", sig.substr(0, sig.find("trusted comment: ", 20)));
       },
       "VMTARQ.EXE.minisig is cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Setting s;
    // `make` is a plain function pointer, which a lambda converts to only without captures. That
    // is why the bytes and the offset are passed as arguments instead of being captured.
    c.make(s, built, trailer_at);
    RunResult r = s.install_trusting("a");
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, std::string("Installation has failed: ") + c.reason + "\n");
    EXPECT_TRUE(s.drive.list().empty()) << "not even the directory is made";
  }
}

// The keys of the directory are trusted for every run, beside those of
// --key; a directory that holds anything but keys is refused whole.
// A read that fails, injected by strace into the reading of the signature
// or of the distribution (which is read by positioned reads): refused as what it is, never taken
// for a bad signature or passed over, and nothing written. The reads of the first pass end with the
// one that meets the end of the file (a failure there would leave every member and the trailer
// read, but not the whole file).
TEST(Signature, AFileThatCannotBeReadIsRefusedForWhatItIs) {
  Setting s;
  // Signed with the trusted key, so that without an injected failure the installation succeeds.
  // Each refusal below is then the work of the failed read.
  sign(s.file(), "a");
  const std::string log = s.disk.path() + "/reads";
  // LeakSanitizer cannot work under ptrace; the other tests check leaks.
  const std::vector<std::string> env = {"VMTARQ_DRIVE_C=" + s.drive.path(),
                                        "ASAN_OPTIONS=detect_leaks=0"};
  auto under_strace = [&](const std::string& path, std::vector<std::string> inject) {
    // -P limits the trace, and with it the injection, to calls on `path`, so reads of libraries or
    // of the key do not count. `inject` holds further strace options and has to come before the
    // program's name, as everything after that belongs to the program.
    std::vector<std::string> args = {"-qq", "-P", path, "-e", "trace=read,pread64"};
    args.insert(args.end(), inject.begin(), inject.end());
    for (const std::string& a : {std::string(VMTARQ_BINARY), std::string("--key"), keys().pub("a"),
                                 std::string("--unattended")})
      args.push_back(a);
    return run_plain("/usr/bin/strace", args, s.disk.path(), env);
  };
  // A run with nothing injected, whose log gives the number and order of the reads. strace hands
  // on the exit code of the program it runs, so 0 here means that the installation succeeded under
  // it.
  RunResult clean = under_strace(s.file(), {"-o", log});
  ASSERT_EQ(clean.exit_code, 0) << clean.err;
  const std::string reads = s.disk.read("reads");
  std::size_t first_pass = 0;
  // One turn for each line of the log, up to and including the first read that returned 0, the end
  // of the file. The four characters before the line end decide: " = 0" matches, while a read of
  // 10 bytes ends in "= 10" and does not. Every line must end with a line end, or `at` would wrap
  // to 0 and the count begin again.
  for (std::size_t at = 0; at < reads.size(); at = reads.find('\n', at) + 1) {
    ++first_pass;
    if (reads.compare(reads.find('\n', at) - 4, 4, " = 0") == 0) break;
  }
  // Guards the picks below: with more than ten reads, the first, the middle and the last two are
  // different ones. The log is printed if the reads do not look as expected.
  ASSERT_GT(first_pass, 10u) << reads;
  s.disk.write("reads", "");
  std::filesystem::remove_all(s.drive.path() + "/VELMON");

  // The look ahead at the trailer, which tells what to compute, is no part
  // of the reading: where it fails, the reading reads the trailer itself.
  std::size_t look_ahead = 0;
  // `k` counts from 1, as strace's when= does. It counts each line of the log while the injection
  // counts pread64 calls, so the two agree only as long as the distribution is read by pread64
  // alone. The range ends with the first pass.
  for (std::size_t at = 0, k = 1; k <= first_pass; at = reads.find('\n', at) + 1, ++k) {
    const std::string line = reads.substr(at, reads.find('\n', at) - at);
    // The quote in the pattern is the one strace prints before the data, so only a read whose
    // bytes begin with VMTQSUMS matches, not a longer one that has the trailer somewhere inside.
    // There is no break: of several matches, the last one counts.
    if (line.starts_with("pread64(") && line.find("\"VMTQSUMS") != std::string::npos) {
      look_ahead = k;
    }
  }
  ASSERT_GT(look_ahead, 0u) << reads;
  {
    SCOPED_TRACE("the look ahead at the trailer fails");
    // The trace goes to /dev/null, because without -o strace writes it to the standard error,
    // where it would mix with the messages of the program.
    RunResult r = under_strace(
        s.file(),
        {"-o", "/dev/null", "-e", "inject=pread64:error=EIO:when=" + std::to_string(look_ahead)});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    expect_installed(s.drive, "VELMON", expected_menu('C', "VELMON  "));
    std::filesystem::remove_all(s.drive.path() + "/VELMON");
  }

  // The first read, the one right after the look ahead, one in the middle, the last before the end
  // of the file, and the one that meets the end. None of them may be the look ahead itself, as its
  // failure is survived and the checks below expect a refusal.
  const std::size_t picks[] = {1, look_ahead + 1, first_pass / 2, first_pass - 1, first_pass};
  for (std::size_t k : picks) {
    SCOPED_TRACE("read " + std::to_string(k) + " of the " + std::to_string(first_pass) +
                 " of the first pass fails");
    RunResult r = under_strace(
        s.file(), {"-o", "/dev/null", "-e", "inject=pread64:error=EIO:when=" + std::to_string(k)});
    EXPECT_EQ(r.exit_code, 2);
    // What the failed read left unread follows, and the way to --check.
    EXPECT_EQ(r.err.rfind("Installation has failed: VMTARQ.EXE is damaged or incomplete", 0), 0u)
        << r.err;
    // Only the beginning and the end of the message are compared, because the part between them
    // depends on which read failed.
    EXPECT_TRUE(r.err.ends_with(" (vmtarq --check shows every member)\n")) << r.err;
    EXPECT_TRUE(s.drive.list().empty());
  }
  // The signature file is read by plain read, not by positioned reads, so both the path and the
  // call injected into change. The very first read fails, and the message names the signature file
  // instead of calling the distribution damaged.
  RunResult r = under_strace(s.file() + ".minisig",
                             {"-o", "/dev/null", "-e", "inject=read:error=EIO:when=1"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "Installation has failed: VMTARQ.EXE.minisig cannot be read\n");
  EXPECT_TRUE(s.drive.list().empty());
}

TEST(Signature, TheDirectoryOfTrustedKeys) {
  TempDir trusted;
  trusted.write("a.pub", keys().dir.read("a.pub"));
  trusted.write("b.pub", keys().dir.read("b.pub"));
  // A file in the directory that is no key stops the program, so the runs below could not succeed
  // if this one were looked at. The dot in front of its name is what keeps it out.
  trusted.write(".a.pub.swp", "an editor's leftover, which is not read");
  const std::vector<std::string> env = {"VMTARQ_TRUSTED_KEYS=" + trusted.path()};
  {
    SCOPED_TRACE("signed by one of them");
    Setting s;
    // Signed with b while the directory holds a as well, so a key that does not fit must not end
    // the search for one that does.
    sign(s.file(), "b");
    RunResult r = s.run({"--unattended"}, env);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    expect_installed(s.drive, "VELMON", expected_menu('C', "VELMON  "));
  }
  {
    SCOPED_TRACE("not signed");
    Setting s;
    RunResult r = s.run({"--unattended"}, env);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "Installation has failed: VMTARQ.EXE is not signed\n");
    EXPECT_TRUE(s.drive.list().empty());
  }
  {
    SCOPED_TRACE("--key adds to the directory");
    // The directory holds b alone and the file is signed by a, so the signature can be accepted
    // only if naming a directory does not put the key of --key out of use.
    TempDir only_b;
    only_b.write("b.pub", keys().dir.read("b.pub"));
    Setting s;
    sign(s.file(), "a");
    RunResult r =
        s.run({"--key", keys().pub("a"), "--unattended"}, {"VMTARQ_TRUSTED_KEYS=" + only_b.path()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
}

// A key that cannot be taken stops the program before anything is looked
// at: left out, it would let an unsigned file through.
TEST(Signature, AKeyThatCannotBeReadIsSaidAndNothingRuns) {
  const std::string good = keys().dir.read("a.pub");
  // The second line of the key file with its line end, so cases can join it to something else. It
  // is 56 base64 digits for 42 bytes: two of algorithm, eight of key id and 32 of key.
  const std::string key_line = good.substr(good.find('\n') + 1);
  const struct {
    const char* what;
    std::string content;
    const char* problem;
  } cases[] = {
      {"a key of the wrong size", good.substr(0, good.find('\n') + 1) + "RWQ" + key_line,
       "is a key of the wrong size"},
      {"not base64", "untrusted comment: a key\n" + std::string(56, '*') + "\n", "is not base64"},
      {"a secret key", keys().dir.read("a.sec"), "is a key of the wrong size"},
      {"no comment line", key_line, "has no untrusted comment line"},
      {"empty", "", "is cut short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Setting s;
    // The distribution has a good signature by a, so nothing but the key file can be the cause of
    // the refusal.
    sign(s.file(), "a");
    TempDir dir;
    dir.write("publisher", c.content);
    // The same file is offered in two ways: named by --key, or, where `how` is empty, found in the
    // directory of trusted keys. Both must end in the same message.
    for (const auto& how : {std::vector<std::string>{"--key", dir.path() + "/publisher"},
                            std::vector<std::string>{}}) {
      RunResult r =
          s.run(how.empty() ? std::vector<std::string>{"--unattended"}
                            : std::vector<std::string>{how[0], how[1], "--unattended"},
                how.empty() ? std::vector<std::string>{"VMTARQ_TRUSTED_KEYS=" + dir.path()}
                            : std::vector<std::string>{});
      EXPECT_EQ(r.exit_code, 2);
      // Nothing on the standard output: the run ends before the line that announces an
      // installation.
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "vmtarq: the trusted key " + dir.path() + "/publisher " + c.problem + "\n");
      EXPECT_TRUE(s.drive.list().empty());
    }
  }
  Setting s;
  // With --check too, a key that was asked for and is not there is an error, not a check without
  // keys.
  RunResult r = s.run({"--key", "/nonexistent/key.pub", "--check"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "vmtarq: the trusted key /nonexistent/key.pub does not exist\n");
  // A directory that was named but does not exist is refused, unlike one that exists and is empty,
  // which counts as no trusted keys.
  r = s.run({"--check"}, {"VMTARQ_TRUSTED_KEYS=/nonexistent"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "vmtarq: the directory of trusted keys /nonexistent cannot be read\n");
}

// A key's path comes from outside: what a terminal would obey in it is
// shown escaped, and a long one is cut short, as in every other message.
TEST(Signature, AKeysPathIsShownEscapedAndCutShort) {
  Setting s;
  RunResult r = s.run({"--key", "x\x1b[31mRED\nsecond", "--check"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "vmtarq: the trusted key x\\e[31mRED\\nsecond does not exist\n");

  const std::string long_path = "/nonexistent/" + std::string(100000, 'k');
  r = s.run({"--key", long_path, "--check"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "vmtarq: the trusted key " + long_path.substr(0, vmt::kShownPathMax - 3) +
                       "... cannot be read\n");

  TempDir dir;
  const std::string odd = dir.path() + "/\x1b]0;title\x07";
  std::filesystem::create_directory(odd);
  std::ofstream(odd + "/publisher") << "not a key";
  r = s.run({"--check"}, {"VMTARQ_TRUSTED_KEYS=" + odd});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err,
            "vmtarq: the trusted key " + dir.path() + "/\\e]0;title\\x07/publisher is cut short\n");
}

TEST(Signature, WithoutATrustedKeyNothingChanges) {
  TempDir no_keys;
  // The empty string stands for a run in which the variable is not set at all; the other run names
  // a directory without a single key.
  for (const std::string& env : {std::string(), "VMTARQ_TRUSTED_KEYS=" + no_keys.path()}) {
    SCOPED_TRACE(env.empty() ? "no directory named" : "an empty directory");
    Setting s;
    // Not even opened: a signature file that is no signature changes nothing.
    s.disk.write("VMTARQ.EXE.minisig", "not a signature");
    const std::vector<std::string> extra =
        env.empty() ? std::vector<std::string>{} : std::vector<std::string>{env};
    RunResult check = s.run({"--check"}, extra);
    EXPECT_EQ(check.exit_code, 0);
    // Compared from the last mention of READ.EXE to the end. The result follows directly on the
    // line of that member, so a line about a signature between them would fail here.
    EXPECT_EQ(check.out.substr(check.out.rfind("READ.EXE")),
              "READ.EXE      21290  ok\nVMTARQ.EXE is intact: the installer part and every member "
              "match their checksums\n");
    RunResult r = s.run({"--unattended"}, extra);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    expect_installed(s.drive, "VELMON", expected_menu('C', "VELMON  "));
  }
}

// The last lines of --check, after the nine members.
std::string check_tail(const RunResult& r) {
  // Where READ.EXE does not appear, both searches give npos, and npos + 1 is 0: the whole output
  // comes back, and a failed comparison then shows all of it.
  return r.out.substr(r.out.find('\n', r.out.rfind("READ.EXE")) + 1);
}

TEST(Signature, CheckNamesTheSignerAndShowsTheCommentAsText) {
  Setting signed_one;
  // A trusted comment is the signer's text: its control characters must
  // not reach the terminal as such.
  sign(signed_one.file(), "a", {"-t", "release 1.0\x1b[2J\x07 caf\xc3\xa9 a\\b"});
  RunResult r = signed_one.run({"--key", keys().pub("a"), "--check"});
  EXPECT_EQ(r.exit_code, 0);
  // Control characters and bytes past ASCII come out as \x and two capital hex digits, byte by
  // byte, so the two bytes of the é give \xC3\xA9. A backslash in the comment is doubled, so that
  // text which merely looks like such an escape can be told from a real one.
  EXPECT_EQ(
      check_tail(r),
      "Signed by key " + keys().id("a") +
          ": release 1.0\\x1B[2J\\x07 caf\\xC3\\xA9 a\\\\b\n"
          "VMTARQ.EXE is intact: the installer part and every member match their checksums\n");

  // Each tail has two lines: what was found out about the signature, then the reason for the
  // refusal, in the place where the line saying the file is intact would be.
  const struct {
    const char* what;
    void (*make)(const Setting& s);
    std::string tail;
  } refused[] = {
      {"not signed", [](const Setting&) {},
       "Not signed: there is no VMTARQ.EXE.minisig\nVMTARQ.EXE is not signed\n"},
      {"signed by another key", [](const Setting& s) { sign(s.file(), "b"); },
       "Signed by key " + keys().id("b") +
           ", which is not trusted\nVMTARQ.EXE is signed by an unknown key\n"},
      {"a changed byte",
       [](const Setting& s) {
         // The added byte leaves the signature file whole and its key id legible. Until the
         // signature matches, that id is no more than a claim, hence "in the name of" in the
         // expected line.
         sign(s.file(), "a");
         s.disk.write("VMTARQ.EXE", s.disk.read("VMTARQ.EXE") + "x");
       },
       "Signed in the name of key " + keys().id("a") +
           ", but the signature does not match\nVMTARQ.EXE: the signature does not match\n"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    Setting t;
    c.make(t);
    RunResult check = t.run({"--key", keys().pub("a"), "--check"});
    EXPECT_EQ(check.exit_code, 2);
    EXPECT_EQ(check_tail(check), c.tail);
  }
}

TEST(Signature, TheBuilderShowsTheSame) {
  Setting s;
  sign(s.file(), "a", {"-t", "release 1.0"});
  // With -t the comment is fixed, so the line can be compared exactly. minisign's own default
  // comment holds the time of signing and would differ from run to run.
  const std::string signer = "Signed by key " + keys().id("a") + ": release 1.0";
  RunResult verify = run_plain(VMTARQ_PACK, {"verify", "--key", keys().pub("a"), s.file()});
  EXPECT_EQ(verify.exit_code, 0) << verify.err;
  EXPECT_EQ(verify.out,
            s.file() + ": " + signer + "\n" + s.file() +
                ": intact: the installer part and every member match their SHA-256 checksums\n");
  // The key is given as --key=path here and as two arguments to verify above, so both spellings
  // are covered.
  RunResult list = run_plain(VMTARQ_PACK, {"list", "--key=" + keys().pub("a"), s.file()});
  EXPECT_EQ(list.exit_code, 0) << list.err;
  EXPECT_NE(list.out.find("\nsignature  " + signer + "\n"), std::string::npos) << list.out;

  // The file is signed by a and only b is trusted. Both commands must fail with the same line on
  // the standard error, list as well, although it only shows what is in the file.
  for (const char* command : {"verify", "list"}) {
    SCOPED_TRACE(command);
    RunResult r = run_plain(VMTARQ_PACK, {command, "--key", keys().pub("b"), s.file()});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "vmtarq-pack: " + s.file() + " is signed by an unknown key\n");
  }
}

// Without checksums, a good signature is what vouches for every byte.
TEST(Signature, ASignedFileWithoutChecksumsIsIntact) {
  Setting s;
  const std::string built = s.disk.read("VMTARQ.EXE");
  // The trailer with the checksums is cut off before the file is signed. Cut afterwards, the
  // signature would cover bytes that are gone and would not match.
  s.disk.write("VMTARQ.EXE", built.substr(0, built.size() - vmt::kTrailerSize));
  sign(s.file(), "a", {"-t", "release 1.0"});
  RunResult check = s.run({"--key", keys().pub("a"), "--check"});
  EXPECT_EQ(check.exit_code, 0) << check.err;
  EXPECT_EQ(check_tail(check), "Signed by key " + keys().id("a") +
                                   ": release 1.0\n"
                                   "VMTARQ.EXE is intact: its good signature covers every byte\n");
  RunResult verify = run_plain(VMTARQ_PACK, {"verify", "--key", keys().pub("a"), s.file()});
  EXPECT_EQ(verify.exit_code, 0) << verify.err;
  // Skips the first line, which names the signer, and compares the result alone.
  EXPECT_EQ(verify.out.substr(verify.out.find('\n') + 1),
            s.file() + ": intact: its good signature covers every byte\n");
}

// A file beside VMTARQ.EXE that the installation copies over the member of
// its name must carry its own good signature where keys are trusted: the
// menu runs PICTURE.EXE, so whoever can write there could plant a program.
TEST(Signature, AStartFileInstallsOnlyWithItsOwnGoodSignature) {
  struct Case {
    const char* what;
    const char* name;    // as the diskette spells it
    const char* stored;  // as the installation names it
    // Puts the file and whatever signature it has on the diskette.
    void (*make)(const Setting& s, const std::string& file);
    // True where the file's own signature is good; then the diskette's bytes must end up on the
    // drive under the `stored` name. Otherwise the whole installation is refused, not just this
    // file.
    bool installs;
  };
  const Case cases[] = {
      {"not signed", "PAL", "PAL", [](const Setting&, const std::string&) {}, false},
      {"signed by a key that is not trusted", "picture.exe", "PICTURE.EXE",
       [](const Setting&, const std::string& f) { sign(f, "b"); }, false},
      {"changed after signing", "Mpic", "MPIC",
       [](const Setting& s, const std::string& f) {
         // Signs the bytes the loop has written and then puts others in their place. The name
         // written here has to be the `name` of this case, letter for letter, or a second file
         // would appear beside the signed one.
         sign(f, "a");
         s.disk.write("Mpic", "another picture");
       },
       false},
      {"the signature of another file", "pal", "PAL",
       [](const Setting& s, const std::string& f) {
         s.disk.write("OTHER", "another palette");
         // A genuine signature by the trusted key, stored under the name that belongs to pal. It
         // must not count, because it was made over the bytes of OTHER.
         sign(s.disk.path() + "/OTHER", "a", {"-x", f + ".minisig"});
       },
       false},
      {"a signature file that is none", "PAL", "PAL",
       [](const Setting& s, const std::string&) { s.disk.write("PAL.minisig", "not one"); }, false},
      {"signed", "PAL", "PAL", [](const Setting&, const std::string& f) { sign(f, "a"); }, true},
      {"signed, the signature spelt in other letters", "picture.exe", "PICTURE.EXE",
       [](const Setting& s, const std::string& f) {
         // The signature's name is in capitals and the file's in small letters, so the signature
         // has to be found whatever letters it is spelt in.
         sign(f, "a", {"-x", s.disk.path() + "/PICTURE.EXE.MINISIG"});
       },
       true},
      {"a legacy signature", "mpic", "MPIC",
       [](const Setting&, const std::string& f) { sign(f, "a", {"-l"}); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", " + c.what);
    Setting s;
    // The distribution itself is properly signed in every case, so a refusal can only be due to
    // the file beside it.
    sign(s.file(), "a");
    const std::string bytes = std::string("the diskette's own ") + c.name;
    s.disk.write(c.name, bytes);
    // Comes after the file has been written, as most cases sign the file that is there and one
    // replaces it.
    c.make(s, s.disk.path() + "/" + c.name);
    const std::string stored = c.stored;
    RunResult r = s.install_trusting("a");
    if (c.installs) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(s.drive.read("VELMON/" + stored), s.disk.read(c.name));
    } else {
      EXPECT_EQ(r.exit_code, 2);
      // One message for every cause, be it a missing, foreign, mismatched or unreadable signature.
      // It gives the name as installed, PICTURE.EXE, even where the diskette has picture.exe.
      EXPECT_EQ(r.err, "Installation has failed: " + stored +
                           " on the diskette is not signed by a trusted key\n");
      EXPECT_TRUE(s.drive.list().empty()) << "not even the directory is made";
    }
  }
}

// A signed start file that cannot be read whole, a read failing or the
// file ending before the size it had when it was opened (both injected by
// strace into its reads), is said to be unreadable, not unsigned, and
// refused by an installation and an uninstallation alike.
TEST(Signature, AStartFileThatCannotBeReadWholeIsSaidSo) {
  Setting s;
  sign(s.file(), "a");
  s.disk.write("pal", "the diskette's palette");
  sign(s.disk.path() + "/pal", "a");
  const std::string pal = s.disk.path() + "/pal";
  const struct {
    const char* what;
    const char* inject;
  } cases[] = {
      {"a read fails", "inject=pread64:error=EIO:when=1"},
      {"it shrank after it was opened", "inject=pread64:retval=0:when=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* mode : {"--unattended", "--uninstall"}) {
      SCOPED_TRACE(mode);
      const bool uninstall = std::string(mode) == "--uninstall";
      ASSERT_EQ(uninstall ? s.install_trusting("a").exit_code : 0, 0);
      RunResult r = run_plain("/usr/bin/strace",
                              {"-qq", "-o", "/dev/null", "-P", pal, "-e", "trace=pread64", "-e",
                               c.inject, VMTARQ_BINARY, "--key", keys().pub("a"), mode},
                              s.disk.path(),
                              {"VMTARQ_DRIVE_C=" + s.drive.path(), "ASAN_OPTIONS=detect_leaks=0"});
      EXPECT_EQ(r.exit_code, 2);
      EXPECT_EQ(r.err, std::string(uninstall ? "Uninstallation" : "Installation") +
                           " has failed: Cannot read PAL from the diskette\n");
      if (uninstall) {
        EXPECT_EQ(s.drive.list("VELMON").size(), 9u) << "nothing is removed";
        EXPECT_EQ(s.drive.read("VELMON/PAL"), "the diskette's palette");
      } else {
        EXPECT_TRUE(s.drive.list().empty());
      }
      std::filesystem::remove_all(s.drive.path() + "/VELMON");
    }
  }
}

// --check names each file that will replace a member: without keys, that
// nothing covers it; with keys, whether its own signature is good.
TEST(Signature, CheckListsTheStartFiles) {
  Setting s;
  sign(s.file(), "a");
  // One start file without a signature and one with a good one, so that a single run shows both
  // kinds of line.
  s.disk.write("pal", "the diskette's palette");
  s.disk.write("PICTURE.EXE", "the diskette's picture program");
  sign(s.disk.path() + "/PICTURE.EXE", "a", {"-t", "picture 2.0"});
  RunResult r = s.run({"--check"});
  EXPECT_EQ(r.exit_code, 0);
  // The names appear as the installation spells them, so pal is listed as PAL. Without keys the
  // files are only mentioned: the exit code stays 0, and the signature of PICTURE.EXE is not
  // spoken of.
  EXPECT_EQ(check_tail(r),
            "PAL on the diskette replaces the member; no checksum covers it\n"
            "PICTURE.EXE on the diskette replaces the member; no checksum covers it\n"
            "VMTARQ.EXE is intact: the installer part and every member match their checksums\n");

  r = s.run({"--key", keys().pub("a"), "--check"});
  // The distribution is signed and intact, yet the check fails, because an installation with this
  // key would refuse the unsigned PAL. The last line of the output gives that as the reason.
  EXPECT_EQ(r.exit_code, 2);
  const std::string tail = check_tail(r);
  // The first line names the signer of the distribution, which was signed with minisign's default
  // comment. That holds the time of signing, so the line is left out of the exact comparison.
  EXPECT_EQ(tail.substr(tail.find('\n') + 1),
            "PAL on the diskette replaces the member; not signed: there is no PAL.minisig\n"
            "PICTURE.EXE on the diskette replaces the member; signed by key " +
                keys().id("a") +
                ": picture 2.0\n"
                "VMTARQ.EXE is intact: the installer part and every member match their checksums\n"
                "PAL on the diskette is not signed by a trusted key\n");

  sign(s.disk.path() + "/pal", "a");
  r = s.run({"--key", keys().pub("a"), "--check"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  // Searched for only as far as "timestamp:", since the time behind it varies. The line end in
  // front makes sure that the text begins a line.
  EXPECT_NE(r.out.find("\nPAL on the diskette replaces the member; signed by key " +
                       keys().id("a") + ": timestamp:"),
            std::string::npos)
      << r.out;

  // A link is never copied, so the installation fails on it, keys or none.
  std::filesystem::create_symlink(s.disk.path() + "/pal", s.disk.path() + "/mpic");
  r = s.run({"--check"});
  EXPECT_EQ(r.exit_code, 2);
  // The link leads to pal, a file that can be read, and is still reported as unreadable. The
  // distribution stays intact, so the exit code 2 comes from the last line alone.
  EXPECT_EQ(check_tail(r),
            "MPIC on the diskette replaces the member; it cannot be read\n"
            "PAL on the diskette replaces the member; no checksum covers it\n"
            "PICTURE.EXE on the diskette replaces the member; no checksum covers it\n"
            "VMTARQ.EXE is intact: the installer part and every member match their checksums\n"
            "Cannot read MPIC from the diskette\n");
}

std::string base64(const std::string& raw) {
  // The length given by libsodium includes a terminating NUL, so 42 bytes need 57 characters, 56
  // digits and the NUL. The original variant is the usual alphabet with '=' padding, which
  // minisign's files use.
  std::string out(sodium_base64_ENCODED_LEN(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()),
                    raw.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

// A key pair of libsodium's, and signatures by it as minisign makes them,
// with any trusted comment (minisign -t stops near 4 KB).
class SodiumKey {
 public:
  SodiumKey() {
    // sodium_init has to come before the other libsodium calls. It returns 0 the first time, 1 if
    // the library was already set up and -1 on failure, so anything from 0 up is good.
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(public_.data(), secret_.data());
    // The id is not derived from the key. It is a random label that goes into both the key line
    // and the signature lines, and by which the two are matched.
    randombytes_buf(id_.data(), id_.size());
  }
  // The two lines of the public key file.
  std::string key_line() const { return base64("Ed" + raw(id_) + raw(public_)); }
  std::string key_file() const {
    return "untrusted comment: minisign public key\n" + key_line() + "\n";
  }
  // The signature line of `file`'s bytes, prehashed or legacy.
  std::string signature_line(const std::string& file, bool legacy = false) const {
    // The two letters in front tell the kind: "Ed" over the file itself, "ED" over its hash. With
    // 8 bytes of id and 64 of signature this makes 74 bytes, which is 100 base64 characters, the
    // last one a '='.
    return base64((legacy ? "Ed" : "ED") + raw(id_) + raw(signature(file, legacy)));
  }
  // The global signature line over that signature and `comment`.
  std::string global_line(const std::string& file, const std::string& comment,
                          bool legacy = false) const {
    // Covers the 64 bytes of the signature, without letters and id, followed by the bare comment,
    // without "trusted comment: " and line end. The signature is computed again here; Ed25519
    // gives the same one for the same key and message, so it equals the one in signature_line.
    return base64(detached(raw(signature(file, legacy)) + comment));
  }

 private:
  template <std::size_t N>
  static std::string raw(const std::array<unsigned char, N>& a) {
    // The length is passed along because the bytes may contain zeros, at which a string made from
    // the pointer alone would end.
    return std::string(reinterpret_cast<const char*>(a.data()), N);
  }
  std::array<unsigned char, 64> signature(const std::string& file, bool legacy) const {
    if (legacy) return detached_raw(file);
    std::array<unsigned char, 64> hash{};
    // The prehash is BLAKE2b with its full 64 bytes of output and no key. These raw 64 bytes, not
    // a hex text of them, are the message that gets signed.
    crypto_generichash(hash.data(), hash.size(),
                       reinterpret_cast<const unsigned char*>(file.data()), file.size(), nullptr,
                       0);
    return detached_raw(raw(hash));
  }
  std::array<unsigned char, 64> detached_raw(const std::string& message) const {
    std::array<unsigned char, 64> sig{};
    // The null pointer is where the length of the signature could be stored; it is not needed, as
    // an Ed25519 signature has 64 bytes.
    crypto_sign_detached(sig.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         secret_.data());
    return sig;
  }
  std::string detached(const std::string& message) const { return raw(detached_raw(message)); }

  std::array<unsigned char, 32> public_{};
  // libsodium's form of the secret key, 64 bytes long: the 32 byte seed with the public key behind
  // it.
  std::array<unsigned char, 64> secret_{};
  std::array<unsigned char, 8> id_{};
};

// The signature file's rules are minisign's own: every case here is given
// to the real minisign -V and to vmtarq --check, and both must agree on
// whether it is taken. Where vmtarq refuses what minisign takes, the manual
// page says so; those are held apart below, minisign's side checked too.
TEST(Signature, TheSignatureFileIsReadByMinisignsRules) {
  Setting s;
  const SodiumKey key;
  const std::string file = s.disk.read("VMTARQ.EXE");
  s.disk.write("key.pub", key.key_file());
  const std::string u = "untrusted comment: signature from minisign secret key";
  const std::string sig = key.signature_line(file);
  const std::string t = "trusted comment: release 1.0";
  // Signed over the comment's text alone, so it fits `t` only while both say "release 1.0".
  const std::string g = key.global_line(file, "release 1.0");
  // The four lines with the trusted comment `c`, signed over `signed_c`.
  auto with_comment = [&](const std::string& c, const std::string& line_end = "\n") {
    // The signature line can be shared by all comments, since it covers the file only. The global
    // line has to be made anew for each `c`, so that a refusal is due to the form of the comment
    // and not to a mismatch.
    return u + line_end + sig + line_end + "trusted comment: " + c + line_end +
           key.global_line(file, c) + line_end;
  };
  auto lines = [](std::vector<std::string> l, const std::string& end = "\n") {
    std::string text;
    // Every line gets the line end, the last one too. Cases that need a text without a final line
    // end put it together by hand.
    for (const std::string& line : l)
      text += line + end;
    return text;
  };
  std::string sig_padding = sig;  // the one '=' that ends the signature line
  // From here on the name stands for the signature line without its padding, 99 characters instead
  // of 100.
  sig_padding.pop_back();
  // The last base64 digit of a line with its unused bits set: the same bytes.
  auto unused_bits = [](std::string line) {
    static const std::string digits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t at = line.find_last_not_of('=');
    // The last group of a signature line holds two bytes in three digits: 18 bits for 16, so the
    // lowest two of the last digit go unused. Turning the lowest one over changes 'A' to 'B', for
    // example, and a lenient decoder still gets the same bytes.
    line[at] = digits[digits.find(line[at]) ^ 1];
    return line;
  };
  const std::string good_key = key.key_file();
  // The lengths sit on the edges of the limits, line ends counted. "untrusted comment: " has 19
  // bytes: 19 + 1003 + 1 = 1,023 is taken, and 1,024 is not, whether by one more character or by
  // CR LF. "trusted comment: " has 17: 17 + 8173 + 1 = 8,191 is taken and 8,192 is not, so with CR
  // LF the longest comment is 8,172 bytes.
  const struct {
    const char* what;
    std::string signature;
    // Holds for both programs: what minisign does and what vmtarq must do.
    bool taken;
    std::string key_file = {};  // another key file than the good one
  } cases[] = {
      {"as minisign writes it", lines({u, sig, t, g}), true},
      {"CR LF line ends", lines({u, sig, t, g}, "\r\n"), true},
      {"no line end after the last line", u + "\n" + sig + "\n" + t + "\n" + g, true},
      {"lines after the fourth", lines({u, sig, t, g, "more", ""}), true},
      {"carriage returns before the line ends of the comments and the last line",
       lines({u + "\r\r\r", sig, t + "\r\r\r", g + "\r\r\r"}), true},
      {"an empty untrusted comment", lines({"untrusted comment: ", sig, t, g}), true},
      {"a CR inside the untrusted comment", lines({"untrusted comment: a\rb", sig, t, g}), true},
      {"an untrusted comment line of 1,023 bytes with its line end",
       lines({"untrusted comment: " + std::string(1003, 'x'), sig, t, g}), true},
      {"an untrusted comment line of 1,024 bytes",
       lines({"untrusted comment: " + std::string(1004, 'x'), sig, t, g}), false},
      {"an untrusted comment line of 1,024 bytes with CR LF",
       lines({"untrusted comment: " + std::string(1003, 'x'), sig, t, g}, "\r\n"), false},
      {"a NUL in the untrusted comment",
       lines({"untrusted comment: a" + std::string(1, '\0') + "b", sig, t, g}), false},
      {"no untrusted comment line", lines({sig, t, g}), false},
      {"Untrusted in capitals", lines({"Untrusted comment: x", sig, t, g}), false},
      {"no blank after the colon", lines({"untrusted comment:x", sig, t, g}), false},
      {"a byte order mark in front", "\xEF\xBB\xBF" + lines({u, sig, t, g}), false},
      {"a trusted comment of 8,173 bytes", with_comment(std::string(8173, 'c')), true},
      {"a trusted comment of 8,174 bytes", with_comment(std::string(8174, 'c')), false},
      {"a trusted comment of 8,175 bytes", with_comment(std::string(8175, 'c')), false},
      {"a trusted comment of 8,172 bytes with CR LF", with_comment(std::string(8172, 'c'), "\r\n"),
       true},
      {"a trusted comment of 8,173 bytes with CR LF", with_comment(std::string(8173, 'c'), "\r\n"),
       false},
      {"an empty trusted comment", with_comment(""), true},
      {"control characters, a tab and bytes past ASCII in the trusted comment",
       with_comment("a\tb\x1B[2J\x07\xC3\xA9\xFF"), true},
      {"a NUL in the trusted comment", with_comment(std::string("a\0b", 3)), false},
      {"a CR in the trusted comment", with_comment("a\rb"), false},
      {"Trusted in capitals", lines({u, sig, "Trusted comment: release 1.0", g}), false},
      {"no trusted comment line", lines({u, sig, g}), false},
      {"a blank line before the trusted comment", lines({u, sig, "", t, g}), false},
      {"the signature line with two CRs before its end", lines({u, sig + "\r\r", t, g}), false},
      {"a NUL after the signature line", lines({u, sig + std::string(1, '\0'), t, g}), false},
      {"the signature line without its padding", lines({u, sig_padding, t, g}), false},
      {"the signature line with one '=' more", lines({u, sig + "=", t, g}), false},
      {"a blank after the signature line", lines({u, sig + " ", t, g}), false},
      {"a blank in front of the signature line", lines({u, " " + sig, t, g}), false},
      {"a CR inside the signature line",
       lines({u, sig.substr(0, 10) + "\r" + sig.substr(10), t, g}), false},
      {"the signature line in two", lines({u, sig.substr(0, 50), sig.substr(50), t, g}), false},
      {"the last line with four digits more", lines({u, sig, t, g + "AAAA"}), false},
      {"a blank after the last line", lines({u, sig, t, g + " "}), false},
      {"the last line cut by four digits", lines({u, sig, t, g.substr(0, g.size() - 4)}), false},
      {"no last line", lines({u, sig, t}), false},
      {"an empty last line", lines({u, sig, t, ""}), false},
      {"CR alone as the line end", lines({u, sig, t, g}, "\r"), false},
      {"a legacy signature",
       lines({u, key.signature_line(file, true), t, key.global_line(file, "release 1.0", true)}),
       true},
      {"a key file with CR LF and lines after the key", lines({u, sig, t, g}), true,
       lines({"untrusted comment: a key", key.key_line(), "more"}, "\r\n")},
      {"a key file without a line end", lines({u, sig, t, g}), true,
       "untrusted comment: a key\n" + key.key_line()},
      {"a key file whose comment line is 1,024 bytes", lines({u, sig, t, g}), false,
       lines({"untrusted comment: " + std::string(1004, 'k'), key.key_line()})},
      {"a key line with more digits", lines({u, sig, t, g}), false,
       lines({"untrusted comment: a key", key.key_line() + "AAAA"})},
  };
  // What vmtarq refuses though minisign takes it.
  const struct {
    const char* what;
    // Apart from its one oddity each text is properly signed, or minisign would refuse it and the
    // case would prove nothing. The two oversized files only have line ends added, which are
    // harmless as lines after the last one needed, so their size alone is at issue.
    std::string signature;
    std::string key_file = {};
  } stricter[] = {
      {"a CR in the trusted comment, signed over the part before it",
       lines({u, sig, t + "\rmore", g})},
      {"other bytes after a CR at the end of the last line", lines({u, sig, t, g + "\rmore"})},
      {"other bytes after a NUL at the end of the last line",
       lines({u, sig, t, g + std::string(1, '\0') + "more"})},
      {"base64 whose unused bits are not zero", lines({u, unused_bits(sig), t, g})},
      {"a signature file of 3 MB", lines({u, sig, t, g}) + std::string(3 << 20, '\n')},
      {"a key file whose first line is no untrusted comment", lines({u, sig, t, g}),
       lines({"a key", key.key_line()})},
      {"a NUL in a key file's comment", lines({u, sig, t, g}),
       lines({"untrusted comment: a" + std::string(1, '\0'), key.key_line()})},
      {"a key file of 100 KB", lines({u, sig, t, g}),
       lines({"untrusted comment: a key", key.key_line()}) + std::string(100 << 10, '\n')},
  };
  // Writes both files on every call, so nothing of the case before remains. An empty `key_file`
  // means the good key, which is why a key file that is really empty cannot be tried through this
  // table.
  auto minisign_takes = [&](const std::string& signature, const std::string& key_file) {
    s.disk.write("VMTARQ.EXE.minisig", signature);
    s.disk.write("key.pub", key_file.empty() ? good_key : key_file);
    return run_plain(kMinisign, {"-V", "-q", "-p", s.disk.path() + "/key.pub", "-m", s.file()})
               .exit_code == 0;
  };
  auto vmtarq_takes = [&](const std::string& signature, const std::string& key_file) {
    s.disk.write("VMTARQ.EXE.minisig", signature);
    s.disk.write("key.pub", key_file.empty() ? good_key : key_file);
    RunResult r = s.run({"--key", s.disk.path() + "/key.pub", "--check"});
    // Only 0 and 2 are answers. Any other exit code, as from a crash, fails the test instead of
    // passing for a refusal, which matters in the cases where a refusal is expected.
    EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 2) << r.err;
    return r.exit_code == 0;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(minisign_takes(c.signature, c.key_file), c.taken) << "minisign";
    EXPECT_EQ(vmtarq_takes(c.signature, c.key_file), c.taken) << "vmtarq";
  }
  for (const auto& c : stricter) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(minisign_takes(c.signature, c.key_file)) << "minisign";
    EXPECT_FALSE(vmtarq_takes(c.signature, c.key_file)) << "vmtarq";
  }
}

TEST(Signature, TheFormRefusesAnUnsignedFile) {
  // A null `planted` means that no file is put beside the distribution, a null `reason` that the
  // installation has to succeed. The third case signs the distribution, so that only the planted
  // file can be refused.
  const struct {
    const char* what;
    bool distribution_signed;
    const char* planted;  // an unsigned file beside it, or none
    const char* reason;   // none: it installs
  } cases[] = {
      {"not signed", false, nullptr, "VMTARQ.EXE is not signed"},
      {"signed", true, nullptr, nullptr},
      {"signed, an unsigned PAL beside it", true, "pal",
       "PAL on the diskette is not signed by a trusted key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Setting s;
    if (c.distribution_signed) sign(s.file(), "a");
    if (c.planted) s.disk.write(c.planted, "a planted palette");
    Options o = installer(s.disk.path(), s.drive.path());
    o.argv = {"--key", keys().pub("a")};
    Terminal form(o);
    // The keys are sent only once the form is on the screen. Neither here nor at the focus check
    // below does the test go on if the screen does not appear.
    ASSERT_TRUE(wait_screen(form, form_screen()));
    form.send("\r\r");
    form.send_key("kcud1");
    // kcud1 is the terminfo name of the cursor down key. The focus must have arrived at 18 before
    // the next Return, which starts the installation and would otherwise go to another field.
    form.send_key("kcud1");
    ASSERT_TRUE(wait_screen(form, with_focus(form_screen(), 18)));
    form.send("\r");
    ASSERT_TRUE(
        wait_screen(form, c.reason == nullptr ? completed_screen() : failed_screen(c.reason, 4)));
    // Both final screens wait for a key, after which the program ends. Its exit code tells them
    // apart as in an unattended run: 0 when installed, 2 when refused.
    form.send("x");
    ASSERT_TRUE(form.wait_exit());
    EXPECT_EQ(form.exit_code(), c.reason == nullptr ? 0 : 2);
    if (c.reason == nullptr) {
      expect_installed(s.drive, "VELMON", expected_menu('C', "VELMON  "));
    } else {
      EXPECT_TRUE(s.drive.list().empty());
    }
  }
}

}  // namespace
}  // namespace termtest
