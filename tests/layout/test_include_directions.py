"""The source folders depend one way: editor/ on update/, both on helpers/, and never back.

A file that includes a header of a folder above its own would tie the two folders together again, so
every #include of the project's own headers is read from the sources."""

import pathlib
import re
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]

# folder -> the folders whose headers it must not include
FORBIDDEN = {
    "update": {"editor"},
    "helpers": {"editor", "update"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^/">]+)/[^">]*[">]', re.MULTILINE)


def sources(root, folder):
    return sorted(p for p in (root / folder).rglob("*") if p.suffix in {".h", ".hpp", ".cpp", ".c"})


def wrong_includes(root):
    """(file, included folder) for every include that points up the layout; also the number of files read."""
    found, read = [], 0
    for folder, forbidden in FORBIDDEN.items():
        for path in sources(root, folder):
            read += 1
            for included in INCLUDE.findall(path.read_text(encoding="utf-8")):
                if included in forbidden:
                    found.append((str(path.relative_to(root)), included))
    return found, read


class IncludeDirections(unittest.TestCase):
    def test_no_folder_includes_a_folder_above_it(self):
        found, read = wrong_includes(ROOT)
        self.assertGreaterEqual(read, len(FORBIDDEN), "the folders' sources were not found")
        self.assertEqual(found, [])

    def test_every_spelling_of_an_include_is_seen(self):
        with tempfile.TemporaryDirectory() as tmp:
            root = pathlib.Path(tmp)
            (root / "update").mkdir()
            (root / "helpers").mkdir()
            (root / "update" / "A.cpp").write_text('#include "update/A.h"\n#include "helpers/B.h"\n'
                                                   '  #  include <editor/C.h>\n')
            (root / "helpers" / "B.h").write_text('#pragma once\n#include "update/A.h"\n#include "targets/I.h"\n')
            found, _ = wrong_includes(root)
        self.assertEqual(sorted(found), [("helpers/B.h", "update"), ("update/A.cpp", "editor")])


if __name__ == "__main__":
    unittest.main()
