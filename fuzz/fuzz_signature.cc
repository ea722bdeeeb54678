// The minisign signature and public key parsers from any bytes, as a
// signature file beside VMTARQ.EXE or a key file of the trusted keys may
// hold them. ASan and UBSan watch the reads; the checks below watch that
// whatever is taken writes back as the same fields and is refused cut
// short, and that a comment shown is plain text.
//
// Input: the bytes of a signature file, read as a key file too.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "common/text.h"
#include "install/signature.h"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_signature: %s\n", what);
  __builtin_trap();
}

std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string base64(std::span<const std::uint8_t> raw) {
  std::string out(sodium_base64_ENCODED_LEN(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), raw.data(), raw.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

bool printable(const std::string& s) {
  for (char c : s) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// The signature file that minisign would write for these fields.
std::string written(const vmt::Signature& s) {
  std::vector<std::uint8_t> line;
  const char* algorithm = s.kind == vmt::SignatureKind::prehashed ? "ED" : "Ed";
  line.insert(line.end(), algorithm, algorithm + 2);
  line.insert(line.end(), s.key_id.begin(), s.key_id.end());
  line.insert(line.end(), s.signature.begin(), s.signature.end());
  return "untrusted comment: " + s.untrusted_comment + "\n" + base64(line) +
         "\ntrusted comment: " + s.trusted_comment + "\n" + base64(s.global_signature) + "\n";
}

std::string written(const vmt::PublicKey& k) {
  std::vector<std::uint8_t> line = {'E', 'd'};
  line.insert(line.end(), k.id.begin(), k.id.end());
  line.insert(line.end(), k.key.begin(), k.key.end());
  return "untrusted comment: a key\n" + base64(line) + "\n";
}

bool same(const vmt::Signature& a, const vmt::Signature& b) {
  return a.kind == b.kind && a.key_id == b.key_id && a.signature == b.signature &&
         a.global_signature == b.global_signature && a.untrusted_comment == b.untrusted_comment &&
         a.trusted_comment == b.trusted_comment;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > vmt::kSignatureFileMax + 1) return 0;
  // A copy of exactly the input, so that ASan sees any read past its end.
  const std::vector<std::uint8_t> text(data, data + size);

  vmt::Signature sig;
  if (vmt::parse_signature(text, sig).empty()) {
    for (const std::string* c : {&sig.untrusted_comment, &sig.trusted_comment}) {
      check(c->find('\n') == std::string::npos, "a comment that holds a line end");
      check(printable(vmt::shown_text(*c, vmt::Shown::hex)),
            "a comment shown with what is not plain text");
    }
    check(sig.untrusted_comment.size() <= vmt::kUntrustedLineMax &&
              sig.trusted_comment.size() <= vmt::kTrustedLineMax,
          "a comment longer than its line may be");
    const std::string again = written(sig);
    vmt::Signature back;
    check(vmt::parse_signature(bytes(again), back).empty() && same(back, sig),
          "a signature that does not read back as written");
    // Cut anywhere before its last line end, it is refused.
    const std::size_t cut = (size == 0 ? 0 : text[size - 1] * 37u) % (again.size() - 1);
    vmt::Signature short_one;
    check(!vmt::parse_signature(bytes(again.substr(0, cut)), short_one).empty(),
          "a signature cut short that was taken");
  }

  vmt::PublicKey key;
  if (vmt::parse_public_key(text, key).empty()) {
    vmt::PublicKey back;
    check(vmt::parse_public_key(bytes(written(key)), back).empty() && back.id == key.id &&
              back.key == key.key,
          "a key that does not read back as written");
  }
  check(printable(vmt::shown_text(std::string(text.begin(), text.end()), vmt::Shown::hex)),
        "bytes shown as what is not plain text");
  return 0;
}
