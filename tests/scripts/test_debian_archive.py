"""scripts/debian-archive.sh: the archive address comes from the apt configuration alone.

Each case writes an apt configuration of its own in a temporary folder and points apt at it through
APT_CONFIG, so the machine's real sources never matter."""

import os
import pathlib
import subprocess
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "debian-archive.sh"


def lookup(files):
    """Runs the script with only `files` (name -> text) as the apt sources; returns (code, out, err)."""
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        parts = root / "sources.list.d"
        parts.mkdir()
        for name, text in files.items():
            (root / name if name == "sources.list" else parts / name).write_text(text)
        conf = root / "apt.conf"
        conf.write_text(f'Dir::Etc::sourcelist "{root}/sources.list";\n'
                        f'Dir::Etc::sourceparts "{parts}";\n')
        env = dict(os.environ, APT_CONFIG=str(conf))
        done = subprocess.run(["bash", str(SCRIPT)], env=env, capture_output=True, text=True, timeout=60)
        return done.returncode, done.stdout.strip(), done.stderr.strip()


class DebianArchive(unittest.TestCase):
    def test_takes_the_address_from_the_sources(self):
        cases = [
            ("deb822", {"debian.sources": "Types: deb\n# a comment\nURIs: http://mirror.test/debian\n"
                                          "Suites: bookworm\nComponents: main\n"},
             "http://mirror.test/debian"),
            ("one-line", {"sources.list": "# deb http://commented.test/debian bookworm main\n"
                                          "deb http://plain.test/debian bookworm main\n"},
             "http://plain.test/debian"),
            ("one-line with options", {"sources.list": "deb [arch=amd64 signed-by=/k.gpg] http://opts.test/debian "
                                                       "bookworm main\n"},
             "http://opts.test/debian"),
            ("debian.sources first", {"debian.sources": "Types: deb\nURIs: http://first.test/debian\n",
                                      "sources.list": "deb http://second.test/debian bookworm main\n"},
             "http://first.test/debian"),
            ("other parts", {"local.list": "deb http://local.test/debian bookworm main\n"},
             "http://local.test/debian"),
            ("source entries", {"sources.list": "deb-src http://src.test/debian bookworm main\n"},
             "http://src.test/debian"),
        ]
        for name, files, expected in cases:
            with self.subTest(name):
                code, out, err = lookup(files)
                self.assertEqual(code, 0, err)
                self.assertEqual(out, expected)

    def test_fails_with_a_message_when_there_is_no_archive(self):
        for name, files in [("nothing", {}),
                            ("only comments", {"sources.list": "# deb http://commented.test/debian x main\n",
                                               "debian.sources": "# URIs: http://commented.test/debian\n"})]:
            with self.subTest(name):
                code, out, err = lookup(files)
                self.assertEqual(code, 1)
                self.assertEqual(out, "")
                self.assertIn("no Debian archive in the apt configuration", err)


if __name__ == "__main__":
    unittest.main()
