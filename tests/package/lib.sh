# Shared by the package tests: a scratch directory removed at the end and
# checks that stop the test with a message naming what was wrong.
set -euo pipefail

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vmtarq-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Runs a command that must succeed and print nothing on standard error.
quiet_ok() {
  local err=$scratch/stderr
  "$@" 2>"$err" || fail "$* ended with status $?: $(cat "$err")"
  [ ! -s "$err" ] || fail "$* printed on standard error: $(cat "$err")"
}

# The files and links below a directory, one relative path a line, sorted.
tree_of() {
  (cd "$1" && find . -mindepth 1 \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort)
}

# Renders a manual page as plain text, as a user reads it, and fails on any
# warning that man or groff gives.
render_man() {
  local page=$1 out=$2
  LC_ALL=C.UTF-8 MANWIDTH=80 MAN_KEEP_FORMATTING= man --warnings -E UTF-8 -l "$page" \
    >"$out.raw" 2>"$scratch/man-stderr" || fail "man -l $page ended with status $?"
  [ ! -s "$scratch/man-stderr" ] || fail "man -l $page warned: $(cat "$scratch/man-stderr")"
  col -bx <"$out.raw" >"$out"
}

# Fails unless DIR holds every member of MEMBER_DIR byte for byte and a
# MENU.DAT (written by the installer, whatever the members hold).
check_installed() {
  local members=$1 dir=$2 member name
  for member in "$members"/*; do
    name=$(basename "$member" | tr a-z A-Z)
    [ "$name" = MENU.DAT ] && continue
    cmp -s "$member" "$dir/$name" || fail "the installed $name differs from its member"
  done
  [ -f "$dir/MENU.DAT" ] || fail "no MENU.DAT installed"
}

# Copies the source tree SRC to DEST as a fresh checkout holds it: without
# the build trees, .git, and what a package build leaves in debian/.
copy_tree() {
  local src=$1 dest=$2
  mkdir -p "$dest"
  tar -C "$src" --exclude=./.git --exclude='./build*' --exclude='./obj-*' \
    --exclude=./debian/vmtarq --exclude=./debian/tmp --exclude=./debian/.debhelper \
    --exclude=./debian/files --exclude='./debian/*.substvars' \
    --exclude=./debian/debhelper-build-stamp --exclude='./debian/*.debhelper.log' \
    --exclude='./debian/*.debhelper' -cf - . | tar -C "$dest" -xf -
}

# Fails unless every relative link of a Markdown file, and of the documents
# it links to, names a file that is there beside it.
check_links() {
  local file=$1 dir link
  dir=$(dirname "$file")
  [ -f "$file" ] || fail "$file is not there"
  while read -r link; do
    link=${link%%#*}
    [ -n "$link" ] || continue
    [ -e "$dir/$link" ] || fail "$(basename "$file") links to $link, which is not in $dir"
  done < <(grep -oE '\]\([^)]+\)' "$file" | sed -E 's/^\]\(//; s/\)$//' | grep -vE '^[a-z]+:')
}
