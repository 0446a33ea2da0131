"""The README is the map of the tree: it opens with the two commands, and its "Where to read on"
list reaches every page of docs/ and every man page; no link or picture of the README or of a
docs/ page points at a file that is not there."""

import re
from pathlib import Path

TOP = Path(__file__).resolve().parents[2]
LINK = re.compile(r'\]\(([^)\s]+)\)|<img src="([^"]+)"')


def pages():
    return [TOP / "README.md"] + sorted((TOP / "docs").glob("*.md"))


def targets(page):
    """The files the page's links and pictures name, resolved from the page's own folder."""
    found = []
    for match in LINK.finditer(page.read_text()):
        target = (match.group(1) or match.group(2)).split("#")[0]
        if target and not re.match(r"[a-z]+:", target):
            found.append((target, (page.parent / target).resolve()))
    return found


def targets_of(text):
    """The files a text of the README links to."""
    return [(m.group(1), (TOP / m.group(1)).resolve()) for m in LINK.finditer(text) if m.group(1)]


def test_the_readme_opens_with_the_two_commands():
    lines = (TOP / "README.md").read_text().splitlines()
    assert lines[2] == "```sh"
    assert lines[3].startswith("bash scripts/demo.sh ")
    assert lines[4].startswith("bash scripts/test.sh ")


def test_where_to_read_on_lists_every_doc_and_man_page():
    readme = (TOP / "README.md").read_text()
    section = readme.split("\n## Where to read on\n", 1)[1].split("\n## ", 1)[0]
    listed = {path for _, path in targets_of(section)}
    docs = {p.resolve() for p in (TOP / "docs").glob("*.md")}
    man = {p.resolve() for p in (TOP / "packaging/man").glob("*.[0-9]")}
    assert docs and man
    assert docs - listed == set(), "docs/ pages the README does not list"
    assert man - listed == set(), "man pages the README does not list"


def test_every_link_and_picture_names_a_file_that_is_there():
    missing = [f"{page.relative_to(TOP)}: {target}" for page in pages()
               for target, path in targets(page) if not path.is_file()]
    assert missing == []
    # The pages do link: a reader that found no links at all would pass the check above.
    assert len(targets(TOP / "README.md")) >= 15
    assert len(targets(TOP / "docs/panel.md")) >= 20
