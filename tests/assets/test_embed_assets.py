#!/usr/bin/env python3
"""Tests of web/embed_assets.py on small pages written to a temporary folder, and
checks that the committed assets are the kind of files the page declares."""

import base64
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(ROOT, "web", "embed_assets.py")
HANKEN = os.path.join(ROOT, "web", "assets", "fonts", "hanken-grotesk.woff")
VT323 = os.path.join(ROOT, "web", "assets", "fonts", "vt323.woff")
PICTURE = os.path.join(ROOT, "web", "assets", "quorl.webp")


def b64(path):
    with open(path, "rb") as f:
        return base64.b64encode(f.read())


# A page in the shape of the real one: CRLF line ends (the last one too), UTF-8
# text outside ASCII, a decoy font rule and decoy strings that must stay untouched.
# @H@, @V@ and @P@ stand for the three payloads.
PAGE = "\r\n".join([
    "<!DOCTYPE html>",
    '<html lang="en">',
    "<head>",
    '<meta charset="utf-8">',
    "<title>Tambla Vovuz</title>",
    "<style>",
    "@font-face {",
    '  font-family: "Hanken Grotesk";',
    '  font-weight: 400 600;',
    "  font-display: block;",
    '  src: url(data:font/woff;base64,@H@) format("woff");',
    "}",
    "@font-face{font-family:'VT323';font-display:block;src:url(\"data:font/woff;base64,@V@\") format(\"woff\")}",
    "@font-face { font-family: \"VT323 Shadow\"; src: url(data:font/woff;base64,KEEP) format(\"woff\"); }",
    ':root { --f-sans: "Hanken Grotesk", system-ui, sans-serif; --f-mono: "VT323", monospace; }',
    "</style>",
    "</head>",
    "<body>",
    '<summary>More <span>−</span></summary> <button aria-label="Close">✕</button> « ü »',
    "<script>",
    "const OTHER = 'data:image/webp;base64,KEEP';",
    "const QUORL = \"@P@\";",
    "// QUORL is drawn on the Time knob.",
    "</script>",
    "</body>",
    "</html>",
    "",
]).encode("utf-8")


def page(h=b"", v=b"", p=b"", template=PAGE):
    return template.replace(b"@H@", h).replace(b"@V@", v).replace(b"@P@", p)


class EmbedAssetsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="embed-assets-")
        self.path = os.path.join(self.dir, "index.html")
        self.payloads = (b64(HANKEN), b64(VT323), b"data:image/webp;base64," + b64(PICTURE))

    def tearDown(self):
        shutil.rmtree(self.dir)

    def write(self, data):
        with open(self.path, "wb") as f:
            f.write(data)

    def read(self):
        with open(self.path, "rb") as f:
            return f.read()

    def run_script(self):
        return subprocess.run([sys.executable, SCRIPT, "--page", self.path],
                              capture_output=True, text=True, timeout=60)

    def test_embeds_payloads_and_keeps_every_other_byte(self):
        self.write(page())
        result = self.run_script()
        self.assertEqual(result.returncode, 0, result.stderr)
        out = self.read()
        self.assertEqual(out, page(*self.payloads))
        self.assertEqual(out.count(b"\r\n"), PAGE.count(b"\r\n"))
        self.assertNotIn(b"\n", out.replace(b"\r\n", b""))
        self.assertFalse(out.startswith(b"\xef\xbb\xbf"))
        self.assertTrue(out.endswith(b"</html>\r\n"))
        # The decoys are still there as they were.
        self.assertIn(b"base64,KEEP) format", out)
        self.assertIn(b"const OTHER = 'data:image/webp;base64,KEEP';", out)

    def test_second_run_changes_nothing(self):
        self.write(page())
        self.assertEqual(self.run_script().returncode, 0)
        first = self.read()
        mtime = os.stat(self.path).st_mtime_ns
        result = self.run_script()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.read(), first)
        self.assertEqual(os.stat(self.path).st_mtime_ns, mtime)

    def test_replaces_stale_payloads_in_every_quoting_style(self):
        stale = b"d09GRgABAAAAAA=="
        stale_url = b"data:image/webp;base64," + stale
        quorl = b'const QUORL = "@P@";'
        cases = [
            # (name, template, stale picture string)
            ("double quotes", PAGE, stale_url),
            ("single quotes", PAGE.replace(quorl, b"const QUORL = '@P@';"), stale_url),
            ("back-ticks, empty", PAGE.replace(quorl, b"const QUORL = `@P@`;"), b""),
            ("quoted url, let", PAGE.replace(b"url(data:font/woff;base64,@H@)",
                                             b"url('data:font/woff;base64,@H@')")
             .replace(quorl, b'let QUORL="@P@";'), stale_url),
        ]
        for name, template, old_picture in cases:
            with self.subTest(name):
                self.write(page(stale, stale, old_picture, template))
                result = self.run_script()
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.read(), page(*self.payloads, template))

    def test_missing_or_ambiguous_target_fails_without_writing(self):
        cases = {
            "Hanken Grotesk": PAGE.replace(b'font-family: "Hanken Grotesk";', b'font-family: "Inter";'),
            "VT323": PAGE.replace(b"font-family:'VT323';", b"font-family:'VT220';"),
            "exactly one src": PAGE.replace(b"url(data:font/woff;base64,@H@)", b"url(hanken.woff)"),
            "QUORL": PAGE.replace(b"const QUORL", b"const KNOB"),
            "other than": PAGE.replace(b'const QUORL = "@P@";', b'const QUORL = "knob.webp";'),
            "expected one": PAGE.replace(b"const QUORL = \"@P@\";",
                                         b"const QUORL = \"@P@\";\r\nvar QUORL = \"\";"),
        }
        for expected, data in cases.items():
            with self.subTest(expected):
                self.write(data)
                result = self.run_script()
                self.assertEqual(result.returncode, 1)
                self.assertIn(expected, result.stderr)
                self.assertEqual(self.read(), data)
                self.assertEqual(os.listdir(self.dir), ["index.html"])

    def test_missing_page_fails(self):
        result = self.run_script()
        self.assertEqual(result.returncode, 1)
        self.assertIn("cannot read", result.stderr)


class CommittedAssetsTest(unittest.TestCase):
    def test_fonts_are_woff1_truetype(self):
        for path in (HANKEN, VT323):
            with self.subTest(os.path.basename(path)):
                with open(path, "rb") as f:
                    data = f.read()
                signature, flavor, length = struct.unpack(">4sII", data[:12])
                self.assertEqual(signature, b"wOFF")
                self.assertEqual(flavor, 0x00010000)
                self.assertEqual(length, len(data))

    def test_picture_is_560_square_lossy_webp_with_alpha(self):
        with open(PICTURE, "rb") as f:
            data = f.read()
        self.assertEqual(data[:4], b"RIFF")
        self.assertEqual(data[8:16], b"WEBPVP8X")
        flags = data[20]
        self.assertTrue(flags & 0x10, "alpha flag")
        width = 1 + int.from_bytes(data[24:27], "little")
        height = 1 + int.from_bytes(data[27:30], "little")
        self.assertEqual((width, height), (560, 560))
        chunks, at = [], 30
        while at + 8 <= len(data):
            tag, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
            chunks.append(tag)
            at += 8 + size + (size & 1)
        self.assertEqual(chunks, [b"ALPH", b"VP8 "])
        self.assertLess(abs(len(data) - 45 * 1024), 5 * 1024)


if __name__ == "__main__":
    unittest.main(verbosity=2)
