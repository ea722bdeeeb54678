#!/usr/bin/env bash
# The manual pages render without a warning and describe what the programs
# themselves say they offer: every command and option of their --help.
# Usage: man_pages_test.sh BUILD_DIR VERSION
source "$(dirname "$0")/lib.sh"
build=$1
version=$2

# Checks that each --option of a help text is in the rendered page.
covers_options() {
  local program=$1 help=$2 text=$3
  grep -oE -- '--[a-z][a-z-]*' "$help" | sort -u | while read -r option; do
    grep -qF -- "$option" "$text" || fail "$program(1) does not describe $option"
  done
}

# man shows a page whatever it holds: a stray control character or a
# macro used wrongly shows only as garbled text. mandoc's linter and groff
# with every warning find them; any error or warning of either fails.
for page in vmtarq vmtarq-pack; do
  lint=$(mandoc -Tlint -W warning "$build/man/$page.1" 2>&1) ||
    fail "mandoc -Tlint found faults in $page(1):
$lint"
  [ -z "$lint" ] || fail "mandoc -Tlint warned about $page(1):
$lint"
  warned=$(LC_ALL=C.UTF-8 groff -t -man -ww -z "$build/man/$page.1" 2>&1) ||
    fail "groff -ww ended with status $? for $page(1): $warned"
  [ -z "$warned" ] || fail "groff -ww warned about $page(1):
$warned"
done

for page in vmtarq vmtarq-pack; do
  render_man "$build/man/$page.1" "$scratch/$page.txt"
  upper=$(tr a-z A-Z <<<"$page")
  head -n 1 "$scratch/$page.txt" | grep -q "^$upper(1) " || fail "$page(1) has no $upper(1) heading"
  grep -qE "^vmtarq $version +[0-9]{4}-[0-9]{2}-[0-9]{2} +$upper\(1\)$" "$scratch/$page.txt" ||
    fail "the footer of $page(1) does not carry version $version"
  for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" EXAMPLES "SEE ALSO"; do
    grep -qx "$section" "$scratch/$page.txt" || fail "$page(1) has no $section section"
  done
done
for section in "THE FORM" "DRIVES AND NAMES" OPTIONS ENVIRONMENT FILES "THE DISTRIBUTION FILE"; do
  grep -qx "$section" "$scratch/vmtarq.txt" || fail "vmtarq(1) has no $section section"
done
for variable in VMTARQ_DRIVE_L HOME TERM; do
  sed -n '/^ENVIRONMENT/,/^FILES/p' "$scratch/vmtarq.txt" | grep -q "^       $variable" ||
    fail "the environment of vmtarq(1) lacks $variable"
done

# The table of members in both pages is the layout the builder writes: the
# same names, sizes and offsets behind the installer, in the same order.
"$build/vmtarq-pack" samples "$scratch/members" >/dev/null
"$build/vmtarq-pack" build "$build/vmtarq" "$scratch/members" "$scratch/VMTARQ.EXE"
"$build/vmtarq-pack" list "$scratch/VMTARQ.EXE" >"$scratch/list"
installer_size=$(sed -nE 's/^installer +([0-9]+) bytes$/\1/p' "$scratch/list")
[ -n "$installer_size" ] || fail "vmtarq-pack list names no installer size: $(cat "$scratch/list")"
layout=$(awk -v base="$installer_size" '$1 ~ /^[1-9]$/ { print $2, $3, $4 - base }' "$scratch/list")
[ "$(wc -l <<<"$layout")" -eq 9 ] || fail "vmtarq-pack list shows no nine members: $(cat "$scratch/list")"
for page in vmtarq vmtarq-pack; do
  table=$(awk '$1 == "member" && $2 == "size" && $3 == "offset" { on = 1; next }
               on && NF == 0 { exit }
               on { print $1, $2, $3 }' "$scratch/$page.txt")
  [ "$table" = "$layout" ] || fail "the member table of $page(1) is not the layout:
$(diff <(echo "$layout") <(echo "$table") || true)"
done

"$build/vmtarq-pack" --help >"$scratch/pack-help" || fail "vmtarq-pack --help ended with $?"
covers_options vmtarq-pack "$scratch/pack-help" "$scratch/vmtarq-pack.txt"
# Its help lists each command on a line of its own, indented by two blanks;
# each must be in the synopsis as "vmtarq-pack COMMAND".
synopsis=$(sed -n '/^SYNOPSIS/,/^DESCRIPTION/p' "$scratch/vmtarq-pack.txt")
commands=$(sed -nE 's/^  ([a-z]+)( .*)?$/\1/p' "$scratch/pack-help")
[ -n "$commands" ] || fail "no command found in vmtarq-pack --help"
for command in $commands; do
  grep -qF -- "vmtarq-pack $command" <<<"$synopsis" ||
    fail "the synopsis of vmtarq-pack(1) lacks the command $command"
done

# Without options the installer shows its form; it reads its command line
# only where it has one, so --help is checked where it answers with 0.
mkdir "$scratch/empty"
if (cd "$scratch/empty" && "$build/vmtarq" --help) >"$scratch/help" 2>/dev/null </dev/null; then
  covers_options vmtarq "$scratch/help" "$scratch/vmtarq.txt"
else
  echo "vmtarq has no --help in this build: its options were not compared"
fi
echo "manual pages: ok"
