#!/usr/bin/env python3
"""Embeds the page's fonts and picture into web/index.html as base64 data URLs.

Rewrites the page in place and changes nothing but the base64 payloads of
  - the src data URL (data:font/woff;base64,...) of the @font-face rule whose
    font-family is "Hanken Grotesk", and of the one whose font-family is "VT323";
  - the string constant QUORL (data:image/webp;base64,..., or an empty string).
Every other byte, line ends included, stays as it is, so running it twice
changes nothing. A missing or ambiguous target stops it with exit status 1
before anything is written.

Usage: python3 web/embed_assets.py [--page PATH] [--hanken PATH] [--vt323 PATH] [--picture PATH]
"""

import argparse
import base64
import os
import re
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ASSETS = os.path.join(HERE, "assets")

FONT_PREFIX = b"data:font/woff;base64,"
PICTURE_PREFIX = b"data:image/webp;base64,"

FONT_FACE = re.compile(rb"@font-face\s*\{([^{}]*)\}")
# The payload runs to the closing quote or bracket of url(...).
FONT_URL = re.compile(rb"url\(\s*([\"']?)" + re.escape(FONT_PREFIX) + rb"([^\"'()\s]*)\1\s*\)")
QUORL = re.compile(rb"\b(?:const|let|var)\s+QUORL\s*=\s*([\"'`])([^\"'`\\\r\n]*)\1")


class EmbedError(Exception):
    pass


def font_family_pattern(family):
    name = re.escape(family.encode("utf-8"))
    return re.compile(rb"font-family\s*:\s*(?:\"" + name + rb"\"|'" + name + rb"'|" + name + rb")\s*(?:;|$)")


def embed_font(page, family, payload):
    family_re = font_family_pattern(family)
    rules = [m for m in FONT_FACE.finditer(page) if family_re.search(m.group(1))]
    if not rules:
        raise EmbedError(f'no @font-face rule with font-family "{family}"')
    if len(rules) > 1:
        raise EmbedError(f'{len(rules)} @font-face rules with font-family "{family}"; expected one')
    rule = rules[0]
    urls = list(FONT_URL.finditer(page, rule.start(1), rule.end(1)))
    if len(urls) != 1:
        raise EmbedError(
            f'the @font-face rule for "{family}" needs exactly one src url({FONT_PREFIX.decode()}...), '
            f"found {len(urls)}")
    start, end = urls[0].span(2)
    return page[:start] + payload + page[end:]


def embed_picture(page, payload):
    matches = list(QUORL.finditer(page))
    if not matches:
        raise EmbedError("no string constant QUORL (const QUORL = \"...\") in the script")
    if len(matches) > 1:
        raise EmbedError(f"{len(matches)} declarations of QUORL; expected one")
    start, end = matches[0].span(2)
    current = page[start:end]
    if current and not current.startswith(PICTURE_PREFIX):
        raise EmbedError(f"QUORL holds something other than a {PICTURE_PREFIX.decode()} URL; left alone")
    return page[:start] + PICTURE_PREFIX + payload + page[end:]


def encode(path):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise EmbedError(f"cannot read {path}: {e.strerror}")
    if not data:
        raise EmbedError(f"{path} is empty")
    return base64.b64encode(data)


def embed(page, hanken, vt323, picture):
    page = embed_font(page, "Hanken Grotesk", hanken)
    page = embed_font(page, "VT323", vt323)
    return embed_picture(page, picture)


def write_atomically(path, data):
    folder = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(prefix=".embed-", dir=folder)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.chmod(tmp, os.stat(path).st_mode & 0o7777)
        os.replace(tmp, path)
    except BaseException:
        if os.path.exists(tmp):
            os.unlink(tmp)
        raise


def main(argv=None):
    parser = argparse.ArgumentParser(description="Embed the page's fonts and picture as data URLs.")
    parser.add_argument("--page", default=os.path.join(HERE, "index.html"))
    parser.add_argument("--hanken", default=os.path.join(ASSETS, "fonts", "hanken-grotesk.woff"))
    parser.add_argument("--vt323", default=os.path.join(ASSETS, "fonts", "vt323.woff"))
    parser.add_argument("--picture", default=os.path.join(ASSETS, "quorl.webp"))
    args = parser.parse_args(argv)

    try:
        with open(args.page, "rb") as f:
            before = f.read()
        after = embed(before, encode(args.hanken), encode(args.vt323), encode(args.picture))
    except OSError as e:
        print(f"embed_assets: cannot read {args.page}: {e.strerror}", file=sys.stderr)
        return 1
    except EmbedError as e:
        print(f"embed_assets: {args.page}: {e}", file=sys.stderr)
        return 1

    if after == before:
        print(f"embed_assets: {args.page} already up to date")
    else:
        write_atomically(args.page, after)
        print(f"embed_assets: updated {args.page} ({len(before)} -> {len(after)} bytes)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
