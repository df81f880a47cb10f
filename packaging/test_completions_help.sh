#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# test_completions_help.sh DIR PROGRAM...: every option of each PROGRAM's --help, and every value
# of a fixed value list ("--format {jpeg,png,...}"), is what bash, zsh and fish offer with the
# completions made in DIR/COMMAND/{bash,zsh,fish}, run in the shells themselves; zsh offers a
# repeatable option ("given again") again and drops the others once given. Also: --help fits 80
# columns. The help is read here with a rule of its own, not with make_completions.py's. A shell
# that is not installed is skipped; exits 77 when none is.
set -euo pipefail
dir=$(cd "${1:?usage: test_completions_help.sh DIR PROGRAM...}" && pwd)
shift
programs=()
for program in "$@"; do programs+=("$(realpath "$program")"); done
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
same() {  # same WHAT EXPECTED GOT: sorted word lists, one a line
  [ "$2" = "$3" ] || fail "$1: offers [$(tr '\n' ' ' <<<"$3")], --help gives [$(tr '\n' ' ' <<<"$2")]"
}
words() { tr ' ' '\n' | sed '/^$/d' | sort -u; }

bash_offers() {  # bash_offers COMMAND LINE
  bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"
    COMP_LINE=$3
    COMP_POINT=${#COMP_LINE}
    read -r -a COMP_WORDS <<<"$COMP_LINE"
    [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    "_${2//-/_}" "$2" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}"
  ' _ "$dir/$1/bash/$1" "$1" "$2" | words
}
fish_offers() { fish -c 'source $argv[1]; complete -C $argv[2]' "$dir/$1/fish/$1.fish" "$2" | cut -f1 | words; }
zsh_offers() { timeout 30 zsh -f "$here/zsh_offers.zsh" "$dir/$1/zsh" "$2" | words; }

shells=()
[ -f /usr/share/bash-completion/bash_completion ] && shells+=(bash)
command -v zsh >/dev/null && shells+=(zsh)
command -v fish >/dev/null && shells+=(fish)
[ ${#shells[@]} -gt 0 ] || { echo "no shell to complete in: skipped"; exit 77; }

for program in "${programs[@]}"; do
  command=$(basename "$program")
  "$program" --help >"$work/help"
  awk -v c="$command" 'length > 80 { printf "FAIL: %s --help is %d columns wide: %s\n", c, length, $0; bad = 1 }
    END { exit bad }' "$work/help" || failures=$((failures + 1))
  # "  -s, --size WxH", "      --format {jpeg,png}", "      --sharpen[=AMOUNT]": the names, and
  # "NAME CHOICE..." for each name of an option with a value list.
  python3 - "$work/help" >"$work/options" <<'PY'
import re, sys
for line in open(sys.argv[1]):
    m = re.match(r"^ {2,6}(-\w)?(?:, )?(--[\w-]+)?(?:[ =](\{[^}]*\}))?", line)
    if not m or not (m.group(1) or m.group(2)):
        continue
    names = [n for n in m.group(1, 2) if n]
    print("names", *names)
    if m.group(3):
        for n in names:
            print("choices", n, *m.group(3)[1:-1].split(","))
PY
  all=$(awk '$1 == "names" { for (i = 2; i <= NF; i++) print $i }' "$work/options" | sort -u)
  [ -n "$all" ] || fail "$command --help lists no options"
  for shell in "${shells[@]}"; do
    same "$shell, '$command -'" "$all" "$("${shell}_offers" "$command" "$command -")"
    while read -r kind name values; do
      [ "$kind" = choices ] || continue
      same "$shell, '$command $name '" "$(words <<<"$values")" "$("${shell}_offers" "$command" "$command $name ")"
    done <"$work/options"
  done
done

# zsh keeps offering an option that may be given again, and only those.
if [[ " ${shells[*]} " == *" zsh "* ]] && [ -f "$dir/velmora-batch/zsh/_velmora-batch" ]; then
  offers=$(zsh_offers velmora-batch "velmora-batch -s 8x6 -")
  grep -qx -- -s <<<"$offers" || fail "zsh: '-s 8x6 -' offers no second -s"
  grep -qx -- --size <<<"$offers" || fail "zsh: '-s 8x6 -' offers no --size"
  offers=$(zsh_offers velmora-batch "velmora-batch -p 50 -")
  if grep -qx -- -p <<<"$offers"; then fail "zsh: '-p 50 -' offers -p again"; fi
  offers=$(zsh_offers velmora-batch "velmora-batch --files-from a --")
  grep -qx -- --files-from <<<"$offers" || fail "zsh: '--files-from a --' offers no second --files-from"
fi

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "test_completions_help.sh: every shell offers every option and value of --help"
