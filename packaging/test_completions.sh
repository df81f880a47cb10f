#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# test_completions.sh DIR: the completions made for velmora-batch (DIR/velmora-batch/{bash,fish})
# offer what a person pressing Tab expects, run in the shells themselves: option names from a
# prefix, folders only after --out, nothing after an option whose value is a number, and file
# names elsewhere. A shell that is not installed is skipped; exits 77 when neither is.
set -euo pipefail
dir=$(cd "${1:?usage: test_completions.sh DIR}" && pwd)/velmora-batch
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir photos
touch a.png notes.txt

failures=0
ran=0
check() {  # check SHELL LINE EXPECTED GOT: EXPECTED and GOT are sorted, one word a line
  if [ "$3" != "$4" ]; then
    echo "FAIL ($1): '$2<Tab>' offers [$(tr '\n' ' ' <<<"$4")], expected [$(tr '\n' ' ' <<<"$3")]"
    failures=$((failures + 1))
  fi
}

# The command line before the cursor, and what Tab offers there.
cases=(
  "velmora-batch --ou|--out"
  "velmora-batch --qu|--quality --quiet"
  "velmora-batch -o |photos"
  "velmora-batch --out |photos"
  "velmora-batch --out=|photos"
  "velmora-batch --size |"
  "velmora-batch -j |"
  "velmora-batch --fit 10x10 |a.png notes.txt photos"
  "velmora-batch -- |a.png notes.txt photos"
  "velmora-batch -p 50 -o photos a.|a.png"
  "velmora-batch --files-from |a.png notes.txt photos"
  "velmora-batch --shard |"
  "velmora-batch --js|--json"
  "velmora-batch --nu|--null"
)

bash_offers() {
  bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"
    COMP_LINE=$2
    COMP_POINT=${#COMP_LINE}
    # The words as readline splits them: "=" is a word of its own.
    read -r -a COMP_WORDS <<<"${COMP_LINE//=/ = }"
    [[ $COMP_LINE == *" " || $COMP_LINE == *"=" ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _velmora_batch velmora-batch "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}"
  ' _ "$dir/bash/velmora-batch" "$1" | sed 's|/$||' | sort | sed '/^$/d'
}

fish_offers() {
  fish -c 'source $argv[1]; complete -C $argv[2]' "$dir/fish/velmora-batch.fish" "$1" |
    cut -f1 | sed 's|/$||' | sort | sed '/^$/d'
}

if [ -f /usr/share/bash-completion/bash_completion ]; then
  ran=$((ran + 1))
  for c in "${cases[@]}"; do
    line=${c%%|*}
    check bash "$line" "$(tr ' ' '\n' <<<"${c#*|}" | sort | sed '/^$/d')" "$(bash_offers "$line")"
  done
else
  echo "bash-completion is not installed: bash skipped"
fi

if command -v fish >/dev/null; then
  ran=$((ran + 1))
  for c in "${cases[@]}"; do
    line=${c%%|*}
    [[ $line == *"--out=" ]] && continue  # fish completes --out= through --out
    check fish "$line" "$(tr ' ' '\n' <<<"${c#*|}" | sort | sed '/^$/d')" "$(fish_offers "$line")"
  done
else
  echo "fish is not installed: fish skipped"
fi

[ "$ran" -gt 0 ] || exit 77
if [ "$failures" -ne 0 ]; then exit 1; fi
echo "test_completions.sh: every case offers what it should"
