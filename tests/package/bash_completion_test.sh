#!/usr/bin/env bash
# The bash completion as a user gets it: installed by cmake --install for
# the prefix /usr, found there by bash-completion's own loader, and run by
# bash on a command line typed up to the cursor.
# Usage: bash_completion_test.sh BUILD_DIR
source "$(dirname "$0")/lib.sh"
build=$1

root=$scratch/root
DESTDIR=$root cmake --install "$build" --prefix /usr >"$scratch/log" 2>&1 ||
  fail "cmake --install failed: $(cat "$scratch/log")"

# The candidates bash offers for `line` with the cursor at its end, one a
# line and sorted, in directory `dir`. The rule is found as bash finds it
# on the first Tab in a new shell: by the whole command word, then by its
# part after the last slash (./VMTARQ.EXE), and without either, by
# bash-completion's loader, which sources the file of the command's name
# from the completions directories of XDG_DATA_DIRS; bash then asks again
# by the whole word alone.
candidates() {
  local dir=$1 line=$2
  (cd "$dir" && HOME=$scratch XDG_DATA_DIRS=$root/usr/share bash --norc --noprofile -c '
    source /usr/share/bash-completion/bash_completion
    line=$1
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    command=${COMP_WORDS[0]}
    rule=$(complete -p "$command" 2>/dev/null) || rule=$(complete -p "${command##*/}" 2>/dev/null) || {
      __load_completion "$command" || { echo "no completion found for $command" >&2; exit 3; }
      rule=$(complete -p "$command") || exit 3
    }
    [[ $rule =~ -F\ ([^ ]+) ]] || { echo "not a function: $rule" >&2; exit 3; }
    "${BASH_REMATCH[1]}" "$command" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort' bash "$line") ||
    fail "completing '$line' ended with $?"
}

expect() {
  local dir=$1 line=$2 wanted=$3 got
  got=$(candidates "$dir" "$line")
  [ "$got" = "$wanted" ] || fail "completing '$line' offers:
$got
instead of:
$wanted"
}

work=$scratch/work
mkdir -p "$work/members"
touch "$work/VMTARQ.EXE" "$work/members/mpic"

# Every option of each program's --help is offered after "--".
"$build/vmtarq" --help >"$scratch/help"
options=$(grep -oE -- '--[a-z][a-z-]*' "$scratch/help" | LC_ALL=C sort -u)
expect "$work" "vmtarq --" "$options"
"$build/vmtarq-pack" --help >"$scratch/pack-help"
commands=$( (grep -oE -- '^  --[a-z-]+' "$scratch/pack-help" | tr -d ' '
  sed -nE 's/^  ([a-z]+)( .*)?$/\1/p' "$scratch/pack-help") | LC_ALL=C sort)
expect "$work" "vmtarq-pack " "$commands"

# The distribution file, started by the names users type, completes as the
# installer does.
for started in ./VMTARQ.EXE VMTARQ.EXE /media/floppy/VMTARQ.EXE ./vmtarq.exe; do
  expect "$work" "$started --" "$options"
  expect "$work" "$started --dr" $'--drive\n--dry-run'
done

# A partial option or command, and the operands where files or directories go.
expect "$work" "vmtarq --unat" "--unattended"
expect "$work" "vmtarq --d" $'--directory\n--drive\n--dry-run'
expect "$work" "vmtarq --uni" "--uninstall"
expect "$work" "vmtarq --drive " "$(printf '%s\n' {A..Z})"
expect "$work" "vmtarq --directory " ""
expect "$work" "vmtarq-pack ver" "verify"
expect "$work" "vmtarq-pack --v" "--version"
expect "$work" "vmtarq-pack verify " $'VMTARQ.EXE\nmembers'
expect "$work" "vmtarq-pack verify VMTARQ.EXE " ""
expect "$work" "vmtarq-pack samples " "members"
expect "$work" "vmtarq-pack build VMTARQ.EXE " "members"
expect "$work" "vmtarq-pack build VMTARQ.EXE members V" "VMTARQ.EXE"
expect "$work" "vmtarq-pack extract VMTARQ.EXE m" "members"
# "--" ends the options and is no operand; --key may follow the operand.
expect "$work" "vmtarq-pack extract -- VMTARQ.EXE m" "members"
expect "$work" "vmtarq-pack verify VMTARQ.EXE --k" "--key"
expect "$work" "vmtarq-pack verify -- --k" ""

# A key is a minisign public key file; the distribution file comes after
# any number of them.
keys=$scratch/keys
mkdir -p "$keys"
touch "$keys/signer.pub" "$keys/VMTARQ.EXE"
expect "$keys" "vmtarq --key " "signer.pub"
expect "$keys" "vmtarq-pack verify --key " "signer.pub"
expect "$keys" "vmtarq-pack list --k" "--key"
# Each command's own --help.
expect "$keys" "vmtarq-pack list --" $'--help\n--key'
expect "$keys" "vmtarq-pack extract --h" "--help"
expect "$keys" "vmtarq-pack samples d --" "--help"
expect "$keys" "vmtarq-pack verify --key signer.pub " $'VMTARQ.EXE\nsigner.pub'
expect "$keys" "vmtarq-pack verify --key signer.pub VMTARQ.EXE " ""
echo "bash completion: ok"
