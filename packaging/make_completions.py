#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes the bash, zsh and fish completions of a command from the option list of its --help.

The options are read from the help text itself at build time, so that a new option is offered by
every shell as soon as --help lists it. An option line is indented and starts with "-x, --long",
"--long" or "-x", optionally followed by the name of its value ("--out DIR"), then two spaces or
more and the description; a value it takes only after "=" ("--sharpen[=AMOUNT]") is no value to
complete, since the word after such an option is a file name; indented lines after it that start with no "-" continue the description.

What a value is offered depends on the name the help gives it: DIR, a folder; FILE, a file name;
a list in braces ("--format {jpeg,png,webp}"), its words; any other (WxH, P, N...), nothing,
since no list of numbers helps. An option whose description says it is "given again" may be
repeated. The other words of the command line are file names.

Usage: make_completions.py COMMAND PROGRAM BASH_OUT ZSH_OUT FISH_OUT
(PROGRAM is the built COMMAND, run as PROGRAM --help.)
"""
import re
import subprocess
import sys

OPTION = re.compile(
    r"^ {1,8}(?:(-[A-Za-z0-9])(?:, +(?=--)| +(?=--)|(?=  |$| [A-Z]))?)?"
    r"(--[A-Za-z0-9][A-Za-z0-9-]*)?"
    r"(?:[ =]([A-Z][A-Za-z0-9_/]*|\{[A-Za-z0-9_-]+(?:,[A-Za-z0-9_-]+)+\})|\[=[A-Z][A-Za-z0-9_/]*\])?"
    r"(?: {2,}(\S.*))?$")
CONTINUATION = re.compile(r"^ {9,}(\S.*)$")


class Option:
    def __init__(self, short, long, value, description):
        self.short = short  # "-o" or None
        self.long = long  # "--out" or None
        self.value = value  # "DIR", "{jpeg,png}" or None
        self.description = description

    def choices(self):
        """The words of a fixed value list ("--format {jpeg,png}"), or an empty list."""
        if self.value and self.value.startswith("{"):
            return self.value[1:-1].split(",")
        return []

    def repeatable(self):
        """Whether the option may be given more than once: its help says it is given again."""
        return "given again" in self.description

    def names(self):
        return [n for n in (self.short, self.long) if n]

    def kind(self):
        """What a value of the option is: "dir", "file", "choice", "other", or None for no value."""
        if self.value is None:
            return None
        if self.choices():
            return "choice"
        if self.value == "DIR":
            return "dir"
        if self.value == "FILE":
            return "file"
        return "other"


def parse_help(text):
    options = []
    for line in text.splitlines():
        m = OPTION.match(line)
        if m and (m.group(1) or m.group(2)) and line.lstrip().startswith("-"):
            options.append(Option(m.group(1), m.group(2), m.group(3), m.group(4) or ""))
            continue
        c = CONTINUATION.match(line)
        if c and options and not c.group(1).startswith("-"):
            options[-1].description = (options[-1].description + " " + c.group(1)).strip()
            continue
        if options and line.strip() == "":
            continue
    return options


def short_description(option):
    """The description up to its first clause, short enough for a completion menu."""
    d = option.description
    for stop in ("; ", " ("):
        if stop in d:
            d = d.split(stop, 1)[0]
    return d.strip()


def function_name(command):
    return "_" + re.sub(r"[^A-Za-z0-9]", "_", command)


def bash(command, options):
    by_kind = {"dir": [], "file": [], "choice": [], "other": []}
    for o in options:
        if o.kind():
            by_kind[o.kind()] += o.names()
    words = " ".join(n for o in options for n in o.names())
    cases = []
    if by_kind["dir"]:
        cases.append("        %s) _filedir -d; return ;;" % "|".join(by_kind["dir"]))
    if by_kind["file"]:
        cases.append("        %s) _filedir; return ;;" % "|".join(by_kind["file"]))
    for o in options:
        if o.kind() == "choice":
            cases.append("        %s) COMPREPLY=($(compgen -W '%s' -- \"$cur\")); return ;;"
                         % ("|".join(o.names()), " ".join(o.choices())))
    if by_kind["other"]:
        cases.append("        %s) return ;;" % "|".join(by_kind["other"]))
    name = function_name(command)
    return """# bash completion for %(command)s, made from its --help by make_completions.py
%(name)s()
{
    local cur prev words cword split
    _init_completion -s || return

    # After "--" every word is a file name.
    local i
    for ((i = 1; i < cword; i++)); do
        if [[ ${words[i]} == -- ]]; then
            _filedir
            return
        fi
    done

    case $prev in
%(cases)s
    esac
    $split && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '%(words)s' -- "$cur"))
        return
    fi
    _filedir
} &&
    complete -F %(name)s %(command)s
""" % {"command": command, "name": name, "cases": "\n".join(cases), "words": words}


def zsh_quote(text):
    """TEXT inside [...] of an _arguments entry, itself inside single quotes."""
    text = text.replace("\\", "\\\\").replace("[", "\\[").replace("]", "\\]").replace(":", "\\:")
    return text.replace("'", "'\\''")


def zsh(command, options):
    entries = []
    for o in options:
        kind = o.kind()
        if kind is None:
            action = ""
        elif kind == "dir":
            action = ":folder:_files -/"
        elif kind == "file":
            action = ":file:_files"
        elif kind == "choice":
            action = ":%s:(%s)" % (zsh_quote(o.long[2:] if o.long else o.short[1:]),
                                   " ".join(o.choices()))
        else:
            action = ":%s: " % zsh_quote(o.value)
        desc = "[%s]" % zsh_quote(short_description(o))
        names = o.names()
        if kind:
            forms = [n + ("=" if n.startswith("--") else "+") for n in names]
        else:
            forms = names
        # A repeatable option stays on offer after it is given ("*"); the others leave the
        # menu, with their other name, once given.
        if o.repeatable():
            if len(forms) == 1:
                entries.append("'*%s%s%s'" % (forms[0], desc, action))
            else:
                entries.append("'*'{%s}'%s%s'" % (",".join(forms), desc, action))
        elif len(forms) == 1:
            entries.append("'%s%s%s'" % (forms[0], desc, action))
        else:
            entries.append("'(%s)'{%s}'%s%s'" % (" ".join(names), ",".join(forms), desc, action))
    body = " \\\n  ".join(entries + ["'*:file:_files'"])
    return """#compdef %s
# zsh completion for %s, made from its --help by make_completions.py
_arguments -s -S \\
  %s
""" % (command, command, body)


def fish_quote(text):
    return "'" + text.replace("\\", "\\\\").replace("'", "\\'") + "'"


def fish(command, options):
    lines = ["# fish completion for %s, made from its --help by make_completions.py" % command]
    for o in options:
        parts = ["complete", "-c", command]
        if o.short:
            parts += ["-s", o.short[1:]]
        if o.long:
            parts += ["-l", o.long[2:]]
        kind = o.kind()
        if kind == "dir":
            parts += ["-x", "-a", "'(__fish_complete_directories (commandline -ct))'"]
        elif kind == "file":
            parts += ["-r", "-F"]
        elif kind == "choice":
            parts += ["-x", "-a", fish_quote(" ".join(o.choices()))]
        elif kind == "other":
            parts += ["-x"]
        parts += ["-d", fish_quote(short_description(o))]
        lines.append(" ".join(parts))
    return "\n".join(lines) + "\n"


def main():
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    command, program, bash_out, zsh_out, fish_out = sys.argv[1:]
    help_text = subprocess.run([program, "--help"], check=True, stdout=subprocess.PIPE,
                               encoding="utf-8").stdout
    options = parse_help(help_text)
    if not any(o.long == "--help" for o in options):
        sys.exit("make_completions.py: %s --help lists no --help option" % program)
    for out, text in ((bash_out, bash(command, options)), (zsh_out, zsh(command, options)),
                      (fish_out, fish(command, options))):
        with open(out, "w", encoding="utf-8") as f:
            f.write(text)


if __name__ == "__main__":
    main()
