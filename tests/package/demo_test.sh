#!/usr/bin/env bash
# scripts/demo as a first run meets it, in a copy of the tree without any
# build: it says what it does before its first step, the build shows its
# progress, and the steps come in order up to the installer, which has no
# terminal here and says so.
# Usage: demo_test.sh SOURCE_DIR
source "$(dirname "$0")/lib.sh"
tree=$scratch/tree
copy_tree "$1" "$tree"

# A cmake that first notes whether the demo has said anything yet.
real=$(command -v cmake)
mkdir "$scratch/bin"
cat >"$scratch/bin/cmake" <<SHIM
#!/bin/sh
[ -s "$scratch/out" ] || echo "cmake \$* ran before the demo said anything" >>"$scratch/silent"
exec "$real" "\$@"
SHIM
chmod +x "$scratch/bin/cmake"
# A dpkg-query that notes each package asked about: the demo must ask only
# for what the build needs, never for the tests' tools.
real_query=$(command -v dpkg-query)
cat >"$scratch/bin/dpkg-query" <<SHIM
#!/bin/sh
for last in "\$@"; do :; done
echo "\$last" >>"$scratch/asked"
exec "$real_query" "\$@"
SHIM
chmod +x "$scratch/bin/dpkg-query"

status=0
(cd "$tree" && PATH="$scratch/bin:$PATH" scripts/demo </dev/null >"$scratch/out" 2>&1) || status=$?
[ ! -s "$scratch/silent" ] || fail "$(cat "$scratch/silent")"
[ $status -eq 1 ] || fail "the demo without a terminal ended with $status: $(cat "$scratch/out")"

[ -s "$scratch/asked" ] || fail "the demo asked for no package at all"
for tool in libgtest-dev libvterm-dev xterm xvfb tmux strace lintian ansible-core mandoc; do
  ! grep -qx "$tool" "$scratch/asked" || fail "the demo asked for $tool, which only the tests need"
done

# Each line the demo must show, in this order; each a pattern for grep -E.
expected=(
  '^== Checking the Debian packages'
  '^== Configuring the build'
  '^== Building the installer'
  '^\[ *[0-9]+%\] Building CXX object'
  '^\[ *[0-9]+%\] Built target vmtarq$'
  '^== Making a demo distribution'
  '^== Starting the installer'
  'terminal'
  '^The installer ended with exit status 1\.$'
)
at=0
for pattern in "${expected[@]}"; do
  # awk reads the file itself: a pipe into a grep that stops at its first
  # match would kill the writer with SIGPIPE, which pipefail takes for a miss.
  line=$(PATTERN=$pattern awk -v from="$at" 'NR > from && $0 ~ ENVIRON["PATTERN"] { print NR; exit }' "$scratch/out")
  [ -n "$line" ] || fail "the demo showed no line like '$pattern' after line $at:
$(cat "$scratch/out")"
  at=$line
done
# The build's own progress, a line for each file compiled, not one at the end.
compiled=$(grep -cE '^\[ *[0-9]+%\] Building CXX object' "$scratch/out")
[ "$compiled" -ge 10 ] || fail "the build showed $compiled lines of progress"
echo "scripts/demo: ok"
