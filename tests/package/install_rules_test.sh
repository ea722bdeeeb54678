#!/usr/bin/env bash
# cmake --install with a prefix and DESTDIR puts exactly the programs, the
# manual pages and the documents under DESTDIR and the prefix.
# Usage: install_rules_test.sh BUILD_DIR
source "$(dirname "$0")/lib.sh"
build=$1

DESTDIR=$scratch/root cmake --install "$build" --prefix /opt/vmtarq >"$scratch/log" 2>&1 ||
  fail "cmake --install failed: $(cat "$scratch/log")"

expected="opt/vmtarq/bin/vmtarq
opt/vmtarq/bin/vmtarq-pack
opt/vmtarq/share/bash-completion/completions/VMTARQ.EXE
opt/vmtarq/share/bash-completion/completions/vmtarq
opt/vmtarq/share/bash-completion/completions/vmtarq-pack
opt/vmtarq/share/bash-completion/completions/vmtarq.exe
opt/vmtarq/share/doc/vmtarq/README.md
opt/vmtarq/share/doc/vmtarq/benchmark.md
opt/vmtarq/share/doc/vmtarq/distribution-file.md
opt/vmtarq/share/doc/vmtarq/examples/install-velmontarquin.yml
opt/vmtarq/share/doc/vmtarq/file-work.md
opt/vmtarq/share/doc/vmtarq/packaging.md
opt/vmtarq/share/doc/vmtarq/screen-writer.md
opt/vmtarq/share/doc/vmtarq/testing.md
opt/vmtarq/share/man/man1/vmtarq-pack.1.gz
opt/vmtarq/share/man/man1/vmtarq.1.gz"
actual=$(tree_of "$scratch/root")
[ "$actual" = "$expected" ] || fail "installed files differ:
$(diff <(echo "$expected") <(echo "$actual") || true)"

# The installer reads its trusted keys from this one path, whatever the prefix.
[ -d "$scratch/root/etc/vmtarq/trusted-keys" ] || fail "no empty /etc/vmtarq/trusted-keys under DESTDIR"

for p in vmtarq vmtarq-pack; do
  [ -x "$scratch/root/opt/vmtarq/bin/$p" ] || fail "$p is not executable"
  cmp -s "$scratch/root/opt/vmtarq/bin/$p" "$build/$p" || fail "the installed $p is not the built one"
done
for page in vmtarq vmtarq-pack; do
  gzip -t "$scratch/root/opt/vmtarq/share/man/man1/$page.1.gz" || fail "$page.1.gz is not gzip"
done
doc=$scratch/root/opt/vmtarq/share/doc/vmtarq
# The README as it is, but for its links to doc/, which stands beside it.
cmp -s "$doc/README.md" <(sed 's|](doc/|](|g' "$(dirname "$0")/../../README.md") ||
  fail "the installed README is not the README with its links to doc/ beside it"
for md in "$(dirname "$0")"/../../doc/*.md; do
  cmp -s "$md" "$doc/$(basename "$md")" || fail "the installed $(basename "$md") is not doc/'s"
done
cmp -s "$doc/examples/install-velmontarquin.yml" "$(dirname "$0")/../../examples/install-velmontarquin.yml" ||
  fail "the installed playbook is not the example"
for md in "$doc"/*.md; do
  check_links "$md"
done
echo "installed under DESTDIR and the prefix: ok"
