# SPDX-License-Identifier: GPL-3.0-or-later
# zsh_offers.zsh COMPDIR LINE: the words zsh's completion offers when Tab is pressed at the end of
# LINE, one a line, with the completion functions of COMPDIR first on fpath. An interactive zsh
# runs in a pseudo-terminal (zpty); compadd is wrapped to print each word it is given, and a key
# bound to a widget of its own marks the end of the answer.
zmodload zsh/zpty
compdir=$1 line=$2
zpty z zsh -f -i
zpty -w z "PROMPT=; unsetopt zle_bracketed_paste 2>/dev/null; fpath=(${(q)compdir} \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w z 'compadd () {
  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return $?; fi
  typeset -a __hits
  builtin compadd -A __hits "$@"
  local h
  for h in $__hits; do print -r -- "<<""hit>>$h"; done
  builtin compadd "$@"
}'
zpty -w z 'bindkey "^I" complete-word'
zpty -w z 'finish() { print -r -- "<<""end>>"; zle kill-whole-line; zle accept-line }; zle -N finish; bindkey "^X" finish'
zpty -n -w z "$line"$'\t\x18'
local out
while zpty -r z out; do
  [[ $out == *'<<end>>'* ]] && break
  [[ $out == *'<<hit>>'* ]] && print -r -- "${${out##*<<hit>>}%%[$'\r\n']*}"
done
zpty -d z
