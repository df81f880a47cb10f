#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""How make_completions.py reads a help text: which lines are options, their names and value."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_completions  # noqa: E402


class ParseHelp(unittest.TestCase):
    def test_option_lines(self):
        # line -> (short, long, value, description), or None when the line is no option.
        cases = [
            ("  -s, --size WxH      every file stretched", ("-s", "--size", "WxH", "every file stretched")),
            ("      --fit WxH       the largest size", (None, "--fit", "WxH", "the largest size")),
            ("      --shrink-only   with --fit: a file", (None, "--shrink-only", None, "with --fit: a file")),
            ("  -o, --out DIR       the destination folder", ("-o", "--out", "DIR", "the destination folder")),
            ("      --files-from FILE  names read from FILE", (None, "--files-from", "FILE", "names read from FILE")),
            ("      --shard K/N     only the K-th of N parts", (None, "--shard", "K/N", "only the K-th of N parts")),
            ("      --out=DIR       the folder", (None, "--out", "DIR", "the folder")),
            # A value only after "=": the next word is no value of it.
            ("      --sharpen[=AMOUNT]", (None, "--sharpen", None, "")),
            ("      --sharpen[=AMOUNT]  a mask", (None, "--sharpen", None, "a mask")),
            ("  -0                  names separated by NUL", ("-0", None, None, "names separated by NUL")),
            ("  -h, --help          this text", ("-h", "--help", None, "this text")),
            ("  -h, --help", ("-h", "--help", None, "")),
            # A fixed value list in braces is the value.
            ("      --format {jpeg,png,webp}", (None, "--format", "{jpeg,png,webp}", "")),
            ("      --subsampling {420,444}  JPEG", (None, "--subsampling", "{420,444}", "JPEG")),
            # Prose, headings and the usage line are no options, even when they name one.
            ("Usage: velmora-batch [options] FILE...", None),
            ("Size, exactly one of:", None),
            ("Exit status: 0 when every file was written", None),
            ("2 for a usage error, --overwrite", None),
            ("", None),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                options = make_completions.parse_help(line + "\n")
                got = [(o.short, o.long, o.value, o.description) for o in options]
                self.assertEqual(got, [expected] if expected else [])

    def test_continuation_joins_the_description(self):
        text = ("  -p, --percent P     every file to its own width\n"
                "                      (0 to 1000)\n"
                "      --quiet         no progress line\n")
        options = make_completions.parse_help(text)
        self.assertEqual([o.long for o in options], ["--percent", "--quiet"])
        self.assertEqual(options[0].description, "every file to its own width (0 to 1000)")
        self.assertEqual(make_completions.short_description(options[0]), "every file to its own width")

    def test_value_kinds(self):
        for value, kind in (("DIR", "dir"), ("FILE", "file"), ("WxH", "other"), ("K/N", "other"),
                            (None, None)):
            with self.subTest(value=value):
                self.assertEqual(make_completions.Option("-x", None, value, "").kind(), kind)

    def test_quoting_keeps_descriptions_whole(self):
        # Brackets, colons and quotes in a description end neither the zsh entry nor the fish word.
        o = make_completions.Option(None, "--x", None, "it's [a]: b\\c")
        zsh = make_completions.zsh("cmd", [o, make_completions.Option("-h", "--help", None, "")])
        self.assertIn(r"'--x[it'\''s \[a\]\: b\\c]'", zsh)
        fish = make_completions.fish("cmd", [o])
        self.assertIn(r"-d 'it\'s [a]: b\\c'", fish)

    def test_value_lists_and_repeats_in_each_shell(self):
        fmt = make_completions.Option(None, "--format", "{jpeg,png}", "the format")
        size = make_completions.Option("-s", "--size", "WxH", "a size, given again for another")
        fit = make_completions.Option(None, "--fit", "WxH", "a box")
        self.assertEqual(fmt.choices(), ["jpeg", "png"])
        self.assertEqual(fmt.kind(), "choice")
        self.assertEqual((size.repeatable(), fit.repeatable()), (True, False))
        opts = [fmt, size, fit, make_completions.Option("-h", "--help", None, "")]
        bash = make_completions.bash("cmd", opts)
        self.assertIn("--format) COMPREPLY=($(compgen -W 'jpeg png' -- \"$cur\")); return ;;", bash)
        zsh = make_completions.zsh("cmd", opts)
        self.assertIn("'--format=[the format]:format:(jpeg png)'", zsh)
        self.assertIn("'*'{-s+,--size=}'[a size, given again for another]:WxH: '", zsh)
        self.assertIn("'--fit=[a box]:WxH: '", zsh)
        fish = make_completions.fish("cmd", opts)
        self.assertIn("complete -c cmd -l format -x -a 'jpeg png' -d 'the format'", fish)


if __name__ == "__main__":
    unittest.main()
