#!/usr/bin/env python3
"""Checks every link between the README and the manual beside it.

Reads README.md and every .md file of docs/ and follows each relative link
(`[text](path)`, `[text](path#anchor)`, `[text](#anchor)`): the file or
folder must exist, and an anchor must be a heading of the linked Markdown
file, slugged as the repository's web view slugs it. Links to web addresses
are left alone. Fails naming every dead link with its file and line, and
fails when it found no link at all (then it checked nothing).

    doc-links.py [ROOT]   (default: this repository)
"""
import pathlib
import re
import sys

LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
FENCE = re.compile(r"^\s*```")


def slug(heading):
    text = re.sub(r"[`*_]", "", heading.strip().lower())
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    found, in_code = set(), False
    for line in path.read_text(encoding="utf-8").splitlines():
        if FENCE.match(line):
            in_code = not in_code
        elif not in_code and line.startswith("#"):
            found.add(slug(line.lstrip("#")))
    return found


def links(path):
    in_code = False
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if FENCE.match(line):
            in_code = not in_code
        elif not in_code:
            for match in LINK.finditer(line):
                yield number, match.group(1)


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
    pages = [root / "README.md"] + sorted((root / "docs").glob("*.md"))
    dead, checked = [], 0
    for page in pages:
        if not page.is_file():
            dead.append(f"{page}: missing")
            continue
        for number, target in links(page):
            if re.match(r"^[a-z]+:", target):
                continue
            checked += 1
            name, _, anchor = target.partition("#")
            linked = (page.parent / name).resolve() if name else page
            where = f"{page.relative_to(root)}:{number}: {target}"
            if not linked.exists():
                dead.append(f"{where}: no such file")
            elif anchor and linked.suffix == ".md" and anchor not in anchors(linked):
                dead.append(f"{where}: no heading #{anchor} in {linked.name}")
    if checked == 0:
        sys.exit("doc-links: no links found in README.md and docs/")
    if dead:
        print("\n".join(dead), file=sys.stderr)
        sys.exit(f"doc-links: {len(dead)} dead link(s) of {checked}")
    print(f"doc-links: {checked} links in {len(pages)} files, all resolve")


if __name__ == "__main__":
    main()
