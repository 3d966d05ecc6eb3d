#!/usr/bin/env python3
"""The family check over small checkouts made for each case: what it fails
on and what it lists, laid out by family and still flat."""

import importlib.machinery
import importlib.util
import io
import os
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
_loader = importlib.machinery.SourceFileLoader("check_ui_families", os.path.join(HERE, "check_ui_families"))
check = importlib.util.module_from_spec(importlib.util.spec_from_loader(_loader.name, _loader))
_loader.exec_module(check)


def make_tree(root, files):
    """files: {path: text}; a list value is the includes of a source file."""
    for path, content in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        if isinstance(content, list):
            content = "".join(f'#include "{included}"\n' for included in content)
        with open(full, "w", encoding="utf-8") as handle:
            handle.write(content)


def run_check(files):
    with tempfile.TemporaryDirectory() as root:
        make_tree(root, files)
        out = io.StringIO()
        code = check.check(root, out)
        return code, out.getvalue()


LAID_OUT = {
    "src/ui/kit/theme.h": [],
    "src/ui/kit/panel.cpp": ["ui/kit/theme.h", "data/file_repository.h"],
    "src/ui/ask/search_screen.cpp": ["ui/kit/panel.h", "ui/library/reader_screen.h"],
    "src/ui/library/reader_screen.h": ["ui/kit/theme.h"],
    "tests/ui/kit/theme_test.cpp": ["ui/library/reader_screen.h"],
    "tests/screens/ask/search_states.cpp": [],
}

MAPPING = "".join(f"{path} {family}\n" for path, family in [
    ("src/ui/theme.h", "kit"), ("src/ui/panel.h", "kit"), ("src/ui/panel.cpp", "kit"),
    ("src/ui/search_screen.h", "ask"), ("src/ui/search_screen.cpp", "ask"), ("tests/ui/theme_test.cpp", "kit")])
FLAT = {
    "tools/ui_families.txt": "# planned\n" + MAPPING,
    "src/ui/theme.h": [],
    "src/ui/panel.h": [],
    "src/ui/panel.cpp": ["ui/theme.h", "ui/search_screen.h"],
    "src/ui/search_screen.h": [],
    "src/ui/search_screen.cpp": ["ui/panel.h"],
    "tests/ui/theme_test.cpp": ["ui/search_screen.h"],
}


class LaidOut(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("the layout as it should be", {}, 0, ["ask -> library (1)",
                                                   "src/ui/ask/search_screen.cpp:2  ui/library/reader_screen.h",
                                                   "Into kit: ask 1"]),
            ("kit including another family",
             {"src/ui/kit/panel.h": ["ui/kit/theme.h", "ui/ask/search_screen.h"]}, 1,
             ["kit -> ask (1)", "FAILED: src/ui/kit/panel.h:2: kit includes ui/ask/search_screen.h of ask"]),
            ("a file left in src/ui", {"src/ui/stray.h": []}, 1,
             ["FAILED: src/ui/stray.h lies outside the family folders"]),
            ("a test in a folder that is no family", {"tests/ui/misc/a_test.cpp": []}, 1,
             ["FAILED: tests/ui/misc/a_test.cpp lies outside"]),
        ]
        for name, extra, code, expected in cases:
            with self.subTest(name):
                got_code, out = run_check({**LAID_OUT, **extra})
                self.assertEqual(got_code, code, out)
                for line in expected:
                    self.assertIn(line, out)
                # Tests include whatever they test: not listed.
                self.assertNotIn("tests/ui/kit/theme_test.cpp", out)


class Flat(unittest.TestCase):
    def test_planned_layout_is_reported_and_never_fails(self):
        code, out = run_check({**FLAT, "src/ui/new_part.h": []})
        self.assertEqual(code, 0, out)
        self.assertIn("not laid out by family yet", out)
        self.assertIn("kit -> ask (1)\n    src/ui/panel.cpp:2  ui/search_screen.h", out)
        self.assertIn("warning: src/ui/panel.cpp:2: kit includes ui/search_screen.h of ask (would fail after the move)",
                      out)
        self.assertIn("warning: src/ui/new_part.h has no family", out)

    def test_a_broken_mapping_fails(self):
        cases = [
            ("an unknown family", "src/ui/theme.h widgets\n", "'widgets' is not one of"),
            ("a header and its source apart", "src/ui/panel.h kit\nsrc/ui/panel.cpp ask\n",
             "are one part in two families"),
            ("a file listed twice", "src/ui/theme.h kit\nsrc/ui/theme.h kit\n", "listed twice"),
            ("a path in a subfolder", "src/ui/kit/theme.h kit\n", "is not a file directly in"),
        ]
        for name, mapping, message in cases:
            with self.subTest(name):
                code, out = run_check({**FLAT, "tools/ui_families.txt": mapping})
                self.assertEqual(code, 1, out)
                self.assertIn(message, out)


if __name__ == "__main__":
    unittest.main()
