#!/usr/bin/env bash
# The example playbook as an administrator runs it: Debian's ansible-playbook
# against this machine, with the README's inventory line. Over a fresh drive
# the task is "changed", run again it is "ok" with every file as it was, and
# over a damaged distribution file it fails with the installer's reason; with
# vmtarq_state=absent it is "changed" with the files gone, then "ok".
# Usage: ansible_playbook_test.sh BUILD_DIR PLAYBOOK
source "$(dirname "$0")/../package/lib.sh"
build=$1
playbook=$2

command -v ansible-playbook >/dev/null || fail "ansible-playbook is not installed (scripts/setup)"

# The inventory is the one the README shows, as it shows it.
readme=$(dirname "$playbook")/../README.md
inventory=$(sed -nE "s/^    echo '([^']*)' >hosts$/\1/p" "$readme")
[ -n "$inventory" ] || fail "the README shows no inventory line (echo '...' >hosts)"
echo "$inventory" >"$scratch/hosts"

"$build/vmtarq-pack" samples "$scratch/members" >/dev/null
mkdir "$scratch/dist" "$scratch/damaged" "$scratch/d"
"$build/vmtarq-pack" build "$build/vmtarq" "$scratch/members" "$scratch/dist/VMTARQ.EXE"
# One bit of a member flipped: the checksums tell.
cp "$scratch/dist/VMTARQ.EXE" "$scratch/damaged/VMTARQ.EXE"
offset=$(($(stat -c %s "$build/vmtarq") + 1000))
printf '\x01' | dd of="$scratch/damaged/VMTARQ.EXE" bs=1 seek="$offset" conv=notrunc status=none

# Ansible keeps its temporary files and settings out of the user's home.
export HOME=$scratch/home ANSIBLE_LOCAL_TEMP=$scratch/ansible/local
export ANSIBLE_REMOTE_TEMP=$scratch/ansible/remote ANSIBLE_NOCOLOR=1
export ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_PYTHON_INTERPRETER=auto_silent
mkdir -p "$HOME"

# Runs the playbook with the distribution of directory $1 and the state $2
# (present where not given); the output is in $scratch/out, the status is
# the playbook's.
play() {
  (cd "$scratch" && ansible-playbook -i hosts "$playbook" \
    -e "{\"vmtarq_distribution\": \"$1\", \"vmtarq_drive_d\": \"$scratch/d\",
         \"vmtarq_state\": \"${2:-present}\"}") >"$scratch/out" 2>&1
}
# The counts of the play's recap line, "ok=1 changed=1 ... failed=0".
recap() {
  sed -nE 's/^localhost +: (.*)$/\1/p' "$scratch/out" | tr -s ' ' | sed 's/ *$//'
}
# Each file of the installation with its inode and times.
files() {
  (cd "$scratch/d/VELMON" && stat -c '%n %i %Y.%y %Z.%z' . * | LC_ALL=C sort)
}

play "$scratch/dist" || fail "the first run ended with $?: $(cat "$scratch/out")"
[[ $(recap) == "ok=2 changed=1 unreachable=0 failed=0 "* ]] ||
  fail "the first run over a fresh drive is not 'changed': $(cat "$scratch/out")"
check_installed "$scratch/members" "$scratch/d/VELMON"
before=$(files)

play "$scratch/dist" || fail "the second run ended with $?: $(cat "$scratch/out")"
[[ $(recap) == "ok=2 changed=0 unreachable=0 failed=0 "* ]] ||
  fail "the second run is not 'ok': $(cat "$scratch/out")"
[ "$(files)" = "$before" ] || fail "the second run changed files:
$(diff <(echo "$before") <(files) || true)"

status=0
play "$scratch/damaged" || status=$?
[ $status -ne 0 ] || fail "the run over a damaged distribution succeeded: $(cat "$scratch/out")"
[[ $(recap) == "ok=1 changed=0 unreachable=0 failed=1 "* ]] ||
  fail "the run over a damaged distribution did not fail: $(cat "$scratch/out")"
grep -qF "Installation has failed: VMTARQ.EXE is damaged or incomplete" "$scratch/out" ||
  fail "the failure does not give the reason: $(cat "$scratch/out")"
[ "$(files)" = "$before" ] || fail "the failed run changed files"

# Taken back: the files and the directory go, and the drive is as it was.
play "$scratch/dist" absent || fail "the removal ended with $?: $(cat "$scratch/out")"
[[ $(recap) == "ok=2 changed=1 unreachable=0 failed=0 "* ]] ||
  fail "the removal is not 'changed': $(cat "$scratch/out")"
[ -z "$(ls -A "$scratch/d")" ] || fail "the removal left files: $(ls -AR "$scratch/d")"
play "$scratch/dist" absent || fail "the second removal ended with $?: $(cat "$scratch/out")"
[[ $(recap) == "ok=2 changed=0 unreachable=0 failed=0 "* ]] ||
  fail "the second removal is not 'ok': $(cat "$scratch/out")"

status=0
play "$scratch/dist" abscent || status=$?
[[ $status -ne 0 && $(recap) == "ok=0 changed=0 unreachable=0 failed=1 "* ]] ||
  fail "a state mistyped was not refused: $(cat "$scratch/out")"
echo "Ansible playbook: ok"
