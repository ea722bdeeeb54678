#!/usr/bin/env bash
# Builds the Debian package from a copy of the source tree, as a packager
# does (dpkg-buildpackage -b -us -uc), and uses it as a user would: lintian
# passes it, apt resolves its dependencies, and the programs and manual
# pages unpacked from it work.
# Usage: debian_package_test.sh SOURCE_DIR VERSION
source "$(dirname "$0")/lib.sh"
source_dir=$1
version=$2

# debian/ builds in the tree it is in, and dpkg-buildpackage writes its
# results beside it, so both happen in the scratch directory. What a build
# or an earlier package build left in the checkout is not copied.
tree=$scratch/src/vmtarq-$version
copy_tree "$source_dir" "$tree"
(cd "$tree" && DEB_BUILD_OPTIONS=parallel=4 dpkg-buildpackage -b -us -uc) \
  >"$scratch/build.log" 2>&1 || fail "dpkg-buildpackage failed: $(tail -n 40 "$scratch/build.log")"
# What the build leaves in debian/ is ignored by git, so that a packager's
# checkout stays clean after a build. (Only in a git checkout.)
if git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1; then
  while read -r left; do
    git -C "$source_dir" ls-files --error-unmatch "$left" >/dev/null 2>&1 && continue
    # A directory is named with its slash: it is not there in the checkout.
    [ -d "$tree/$left" ] && left=$left/
    git -C "$source_dir" check-ignore -q --no-index "$left" ||
      fail "dpkg-buildpackage leaves $left, which git status would show"
  done < <(cd "$tree" && find debian -mindepth 1 -maxdepth 1 | LC_ALL=C sort)
fi
arch=$(dpkg --print-architecture)
deb=$scratch/src/vmtarq_${version}_$arch.deb
changes=$scratch/src/vmtarq_${version}_$arch.changes
[ -f "$deb" ] || fail "dpkg-buildpackage made no $(basename "$deb"): $(ls "$scratch/src")"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = vmtarq ] || fail "package name $(field Package)"
[ "$(field Version)" = "$version" ] || fail "package version $(field Version), not $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture $(field Architecture)"
[ -n "$(field Description)" ] || fail "no description"
# Every shared library the programs load comes from a package that the
# package depends on.
depends=$(field Depends)
depended=$(sed -E 's/ \([^)]*\)//g; s/ *[,|] */\n/g' <<<"$depends")
root=$scratch/root
dpkg -x "$deb" "$root"
for program in vmtarq vmtarq-pack; do
  for lib in $(ldd "$root/usr/bin/$program" | awk '$2 == "=>" && $3 ~ /^\// { print $3 }'); do
    owner=$(dpkg -S "$(readlink -f "$lib")" 2>/dev/null | head -n 1 | cut -d: -f1) ||
      owner=$(dpkg -S "$lib" | head -n 1 | cut -d: -f1)
    [ -n "$owner" ] || fail "no package owns $lib"
    grep -qxF "$owner" <<<"$depended" ||
      fail "$program loads $lib of $owner, which Depends ($depends) lacks"
  done
done

# The .changes file names everything the build made: the package, its
# debug symbols and the build information.
lintian --fail-on error,warning "$changes" >"$scratch/lintian.log" 2>&1 ||
  fail "lintian: $(cat "$scratch/lintian.log")"
# Built with the distribution's hardening flags: even its informational and
# pedantic tags name no hardening that is missing.
lintian --pedantic --display-info "$deb" >"$scratch/lintian-all.log" 2>&1 || true
! grep -E 'hardening-no-' "$scratch/lintian-all.log" ||
  fail "lintian finds hardening missing: $(cat "$scratch/lintian-all.log")"

apt-get install --simulate "$deb" >"$scratch/apt.log" 2>&1 ||
  fail "apt-get install --simulate: $(cat "$scratch/apt.log")"
grep -qE "^Inst vmtarq |vmtarq is already the newest version" "$scratch/apt.log" ||
  fail "apt-get would not install vmtarq: $(cat "$scratch/apt.log")"

expected="usr/bin/vmtarq
usr/bin/vmtarq-pack
usr/share/bash-completion/completions/VMTARQ.EXE
usr/share/bash-completion/completions/vmtarq
usr/share/bash-completion/completions/vmtarq-pack
usr/share/bash-completion/completions/vmtarq.exe
usr/share/doc/vmtarq/README.md
usr/share/doc/vmtarq/benchmark.md
usr/share/doc/vmtarq/changelog.gz
usr/share/doc/vmtarq/copyright
usr/share/doc/vmtarq/distribution-file.md
usr/share/doc/vmtarq/examples/install-velmontarquin.yml
usr/share/doc/vmtarq/file-work.md
usr/share/doc/vmtarq/packaging.md
usr/share/doc/vmtarq/screen-writer.md
usr/share/doc/vmtarq/testing.md
usr/share/man/man1/vmtarq-pack.1.gz
usr/share/man/man1/vmtarq.1.gz"
actual=$(tree_of "$root")
[ "$actual" = "$expected" ] || fail "the package holds other files:
$(diff <(echo "$expected") <(echo "$actual") || true)"
# The package owns the directory of trusted keys, and it comes empty.
[ -d "$root/etc/vmtarq/trusted-keys" ] || fail "the package has no /etc/vmtarq/trusted-keys"
[ -z "$(ls -A "$root/etc/vmtarq/trusted-keys")" ] || fail "/etc/vmtarq/trusted-keys is not empty"
grep -qx "License: MIT" "$root/usr/share/doc/vmtarq/copyright" || fail "the copyright file names no MIT licence"
# The README read where the package puts it: every link finds its file.
for md in "$root"/usr/share/doc/vmtarq/*.md; do
  check_links "$md"
done

pack=$root/usr/bin/vmtarq-pack
installer=$root/usr/bin/vmtarq

# The unpacked builder makes placeholder members, a distribution from the
# unpacked (stripped) installer, and gets the same members back out of it.
quiet_ok "$pack" samples "$scratch/members"
[ "$(ls "$scratch/members" | wc -l)" -eq 9 ] || fail "samples wrote $(ls "$scratch/members" | wc -l) files"
mkdir "$scratch/diskette"
quiet_ok "$pack" build "$installer" "$scratch/members" "$scratch/diskette/VMTARQ.EXE"
[ -x "$scratch/diskette/VMTARQ.EXE" ] || fail "the distribution file is not executable"
quiet_ok "$pack" list "$scratch/diskette/VMTARQ.EXE" >/dev/null
quiet_ok "$pack" extract "$scratch/diskette/VMTARQ.EXE" "$scratch/extracted"
diff -r "$scratch/members" "$scratch/extracted" >/dev/null || fail "extracted members differ from the samples"

out=$("$pack" --version) || fail "vmtarq-pack --version ended with $?"
[ "$(head -n 1 <<<"$out")" = "vmtarq-pack $version" ] || fail "vmtarq-pack --version printed '$out'"

# The unpacked installer runs on the libraries the package depends on:
# started away from a distribution file, it gives its four lines and 1.
mkdir "$scratch/elsewhere"
status=0
(cd "$scratch/elsewhere" && "$installer" </dev/null >"$scratch/startup" 2>/dev/null) || status=$?
[ $status -eq 1 ] || fail "vmtarq away from VMTARQ.EXE ended with $status"
[ "$(tail -n 1 "$scratch/startup")" = "Installation is canceled." ] ||
  fail "vmtarq away from VMTARQ.EXE printed: $(cat "$scratch/startup")"

# The distribution made above installs without a terminal, and the files
# are those of the samples.
out=$(cd "$scratch/elsewhere" && "$installer" --version </dev/null) || fail "vmtarq --version ended with $?"
[ "$(head -n 1 <<<"$out")" = "vmtarq $version" ] || fail "vmtarq --version printed '$out'"
mkdir "$scratch/c"
(cd "$scratch/diskette" && env -u TERM VMTARQ_DRIVE_C="$scratch/c" ./VMTARQ.EXE --unattended \
  </dev/null >"$scratch/unattended" 2>&1) || fail "unattended install: $(cat "$scratch/unattended")"
check_installed "$scratch/members" "$scratch/c/VELMON"

for page in vmtarq vmtarq-pack; do
  render_man "$root/usr/share/man/man1/$page.1.gz" "$scratch/$page.txt"
  grep -qE "^ +$page +- " "$scratch/$page.txt" || fail "$page(1) renders without its NAME line"
done
echo "Debian package $(basename "$deb"): ok"
