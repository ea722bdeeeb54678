// The signature and key parsers on what minisign writes and on what it
// never would, and the engine's copy of a signed file that changes after
// it was checked. Keys and signatures are made by the real minisign.
#include "install/signature.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "distribution_parts.h"
#include "dos_fixture.h"
#include "install/install.h"

namespace {

using dos_test::EnvVar;
using dos_test::read_text;
using dos_test::TempDir;
using dos_test::write_text;

std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A key pair and a file signed both ways, made once.
struct Made {
  TempDir dir;
  std::string pub, sig, legacy;
  Made() {
    write_text(dir / "file", "the signed bytes");
    const std::string d = dir.path();
    const std::string commands = "minisign -G -W -p " + d + "/k.pub -s " + d +
                                 "/k.sec >/dev/null && minisign -S -s " + d + "/k.sec -m " + d +
                                 "/file >/dev/null && minisign -S -l -s " + d + "/k.sec -m " + d +
                                 "/file -x " + d + "/legacy >/dev/null";
    if (std::system(commands.c_str()) != 0) ADD_FAILURE() << "minisign failed";
    pub = read_text(dir / "k.pub");
    sig = read_text(dir / "file.minisig");
    legacy = read_text(dir / "legacy");
  }
};

const Made& made() {
  static const Made m;
  return m;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find('\n', pos);
    out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

std::string joined(const std::vector<std::string>& l, const char* end = "\n") {
  std::string s;
  for (const std::string& line : l)
    s += line + end;
  return s;
}

TEST(SignatureFormat, WhatMinisignWritesReadsBack) {
  vmt::PublicKey key;
  ASSERT_EQ(vmt::parse_public_key(bytes(made().pub), key), "");
  // The id as minisign names the key in its comment.
  EXPECT_EQ("untrusted comment: minisign public key " + vmt::key_id_text(key.id),
            lines(made().pub)[0]);

  vmt::Signature sig;
  ASSERT_EQ(vmt::parse_signature(bytes(made().sig), sig), "");
  EXPECT_EQ(sig.kind, vmt::SignatureKind::prehashed);
  EXPECT_EQ(sig.key_id, key.id);
  EXPECT_EQ(sig.untrusted_comment, "signature from minisign secret key");
  EXPECT_EQ(sig.trusted_comment.find("file:file\thashed"), sig.trusted_comment.size() - 16);

  vmt::Signature legacy;
  ASSERT_EQ(vmt::parse_signature(bytes(made().legacy), legacy), "");
  EXPECT_EQ(legacy.kind, vmt::SignatureKind::legacy);

  // A file that went through a DOS editor is the same signature.
  vmt::Signature crlf;
  ASSERT_EQ(vmt::parse_signature(bytes(joined(lines(made().sig), "\r\n")), crlf), "");
  EXPECT_EQ(crlf.trusted_comment, sig.trusted_comment);
  EXPECT_EQ(crlf.global_signature, sig.global_signature);
}

TEST(SignatureFormat, WhatIsNotASignatureIsSaidInWords) {
  const std::vector<std::string> l = lines(made().sig);
  auto with = [&](std::size_t i, const std::string& line) {
    std::vector<std::string> copy = l;
    copy[i] = line;
    return joined(copy);
  };
  // The signature line with another algorithm's two bytes in front.
  std::string other = l[1];
  other.replace(0, 2, "Uk");  // "RU" (ED) becomes "Uk" ("R" and more)
  const struct {
    const char* what;
    std::string text;
    const char* problem;
  } cases[] = {
      {"empty", "", "is cut short"},
      {"only the comment", l[0] + "\n", "is cut short"},
      {"cut after the signature line", joined({l[0], l[1]}), "is cut short"},
      {"cut after the trusted comment", joined({l[0], l[1], l[2]}), "is cut short"},
      {"cut inside the last line", joined({l[0], l[1], l[2]}) + l[3].substr(0, 40), "is cut short"},
      {"cut inside the signature line", l[0] + "\n" + l[1].substr(0, 50), "is cut short"},
      {"another algorithm", with(1, other), "is not an Ed25519 signature"},
      {"not base64", with(1, std::string(100, '!')), "is not base64"},
      {"a line too long", with(3, l[3] + "AAAA"), "has a line of the wrong length"},
      {"an overlong untrusted comment", with(0, "untrusted comment: " + std::string(1100, 'x')),
       "has a comment line that is too long"},
      {"an overlong trusted comment", with(2, "trusted comment: " + std::string(9000, 'x')),
       "has a comment line that is too long"},
      {"no untrusted comment", joined({l[1], l[2], l[3]}), "has no untrusted comment line"},
      {"no trusted comment", with(2, "a comment: x"), "has no trusted comment line"},
      {"a NUL in a comment", with(0, std::string("untrusted comment: a\0b", 22)),
       "has a NUL byte in a line"},
      {"a CR in the trusted comment", with(2, l[2] + "\rmore"),
       "has a carriage return in its trusted comment"},
      {"a public key", made().pub, "is cut short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vmt::Signature sig;
    EXPECT_EQ(vmt::parse_signature(bytes(c.text), sig), c.problem);
  }

  // Of a public key, what can be wrong with its two lines.
  const std::vector<std::string> k = lines(made().pub);
  const struct {
    const char* what;
    std::string text;
    const char* problem;
  } keys[] = {
      {"a signature", made().sig, "is a key of the wrong size"},
      {"a key line too short", joined({k[0], k[1].substr(0, 52)}), "is a key of the wrong size"},
      {"no key line", k[0] + "\n", "is cut short"},
      {"a key of another algorithm", joined({k[0], "Uk" + k[1].substr(2)}),
       "is not an Ed25519 key"},
  };
  for (const auto& c : keys) {
    SCOPED_TRACE(c.what);
    vmt::PublicKey key;
    EXPECT_EQ(vmt::parse_public_key(bytes(c.text), key), c.problem);
  }
}

// A signed file without checksums, changed in place once the first reading
// has checked its signature: the copy must not put the changed member in
// place, though nothing but the signature vouched for it.
std::string g_changed;
void change_a_member(void*) {
  std::FILE* f = std::fopen(g_changed.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  std::fseek(f, static_cast<long>(termtest::kDosExecutableSize + 100), SEEK_SET);
  std::fputc('!', f);
  std::fclose(f);
}

TEST(SignedInstallation, AFileChangedAfterItsSignatureWasCheckedIsNotInstalled) {
  TempDir disk, drive;
  EnvVar drive_c{"VMTARQ_DRIVE_C", drive.path()};
  std::string file = termtest::dos_executable<std::string>();
  for (std::size_t i = 0; i < vmt::payload_members.size(); ++i)
    file += termtest::member_bytes<std::string>(i);
  write_text(disk / "VMTARQ.EXE", file);
  const std::string sign =
      "minisign -S -s " + made().dir / "k.sec" + " -m " + disk / "VMTARQ.EXE" + " >/dev/null";
  ASSERT_EQ(std::system(sign.c_str()), 0);

  vmt::TrustedKeys trusted;
  ASSERT_TRUE(trusted.add_file(AT_FDCWD, made().dir / "k.pub"));
  const int disk_fd = open(disk.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  vmt::InstallRequest request;
  request.start_dir = disk_fd;
  request.trusted_keys = &trusted;
  EXPECT_EQ(vmt::Installation(request, {}).run().error, vmt::InstallError::none) << "as signed";

  g_changed = disk / "VMTARQ.EXE";
  vmt::InstallProgress progress;
  progress.checks_done = change_a_member;
  TempDir other_drive;
  EnvVar other{"VMTARQ_DRIVE_C", other_drive.path()};
  const vmt::InstallOutcome outcome = vmt::Installation(request, progress).run();
  close(disk_fd);
  EXPECT_EQ(outcome.error, vmt::InstallError::damaged_distribution);
  EXPECT_FALSE(std::filesystem::exists(other_drive / "VELMON/MPIC"));
}

// A start file rewritten in place once its signature was checked: the
// copy must find the bytes that were checked, or put nothing in place.
void change_the_palette(void*) {
  write_text(g_changed, "a palette put there after the check");
}
// The same, and MPIC, copied before it, grows without end meanwhile, so
// that its copy has failed before the change is found.
std::string g_growing;
void grow_the_picture_and_change_the_palette(void* context) {
  std::ofstream(g_growing, std::ios::binary | std::ios::app) << std::string(200000, 'g');
  change_the_palette(context);
}

TEST(SignedInstallation, AStartFileChangedAfterItsSignatureWasCheckedIsNotInstalled) {
  TempDir disk, drive;
  EnvVar drive_c{"VMTARQ_DRIVE_C", drive.path()};
  std::string file = termtest::dos_executable<std::string>();
  for (std::size_t i = 0; i < vmt::payload_members.size(); ++i)
    file += termtest::member_bytes<std::string>(i);
  write_text(disk / "VMTARQ.EXE", file);
  write_text(disk / "Pal", "the signed palette");
  for (const char* name : {"VMTARQ.EXE", "Pal"}) {
    const std::string sign =
        "minisign -S -s " + made().dir / "k.sec" + " -m " + disk / name + " >/dev/null";
    ASSERT_EQ(std::system(sign.c_str()), 0);
  }
  vmt::TrustedKeys trusted;
  ASSERT_TRUE(trusted.add_file(AT_FDCWD, made().dir / "k.pub"));
  const int disk_fd = open(disk.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  vmt::InstallRequest request;
  request.start_dir = disk_fd;
  request.trusted_keys = &trusted;
  g_changed = disk / "Pal";
  vmt::InstallProgress progress;
  progress.checks_done = change_the_palette;
  const vmt::InstallOutcome outcome = vmt::Installation(request, progress).run();
  EXPECT_EQ(outcome.error, vmt::InstallError::damaged_distribution);
  EXPECT_EQ(outcome.file, "PAL");
  EXPECT_EQ(outcome.reason, "PAL on the diskette changed after it was checked");
  // As for a member, damage ends the file work: no file of this run is
  // given its name, and the directory it made is gone again.
  EXPECT_FALSE(std::filesystem::exists(drive / "VELMON"));

  // Where the copy of another start file failed first, that failure is the
  // outcome, and the change still ends the file work.
  write_text(disk / "Pal", "the signed palette");
  write_text(disk / "mpic", "the signed picture");
  const std::string sign =
      "minisign -S -s " + made().dir / "k.sec" + " -m " + disk / "mpic" + " >/dev/null";
  ASSERT_EQ(std::system(sign.c_str()), 0);
  g_growing = disk / "mpic";
  progress.checks_done = grow_the_picture_and_change_the_palette;
  const vmt::InstallOutcome after = vmt::Installation(request, progress).run();
  EXPECT_EQ(after.reason, "Cannot read MPIC from the diskette");
  EXPECT_FALSE(std::filesystem::exists(drive / "VELMON")) << "no file of this run is named";
  close(disk_fd);
}

}  // namespace

namespace {

TEST(SignatureFormat, KeyIdsAreNumbersAsMinisignPrintsThem) {
  EXPECT_EQ(vmt::key_id_text({0x7A, 0xA6, 0x40, 0xD0, 0x7A, 0x24, 0x57, 0xB6}), "B657247AD040A67A");
  EXPECT_EQ(vmt::key_id_text({0x7B, 0x30, 0x3C, 0xD9, 0xA7, 0x0E, 0x53, 0x0B}), "B530EA7D93C307B");
  EXPECT_EQ(vmt::key_id_text({}), "0");
}

}  // namespace
