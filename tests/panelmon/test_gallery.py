"""The README's panel pictures: the gallery script run afresh draws exactly the checked-in ones,
and the README shows every one of them."""

import html
import os
import re
import subprocess
import xml.etree.ElementTree as ElementTree
from pathlib import Path

import pytest

TOP = Path(__file__).resolve().parents[2]
PICTURES = TOP / "docs/panel"
SVG = "{http://www.w3.org/2000/svg}"


def namespaces_available():
    for unshare in (["unshare", "-n"], ["unshare", "-r", "-n"]):
        probe = subprocess.run(unshare + ["sh", "-c", "ip link add eth0 type veth peer name eth1"],
                               capture_output=True)
        if probe.returncode == 0:
            return True
    return False


def checked_in():
    return {p.name: p.read_bytes() for p in sorted(PICTURES.glob("*.svg"))}


@pytest.fixture(scope="module")
def drawn(tmp_path_factory):
    if not namespaces_available():
        pytest.skip("the gallery needs a network namespace with veth interfaces")
    out = tmp_path_factory.mktemp("gallery")
    # A stale picture in the way must go: the folder ends up with the gallery's pictures only.
    (out / "stale.svg").write_text("<svg/>")
    run = subprocess.run(["bash", str(TOP / "scripts/gallery.sh"), str(out)], capture_output=True,
                         text=True, timeout=540, env=dict(os.environ))
    assert run.returncode == 0, run.stdout + run.stderr
    return {p.name: p.read_bytes() for p in sorted(out.glob("*.svg"))}


def test_the_gallery_reproduces_the_checked_in_pictures_byte_for_byte(drawn):
    pictures = checked_in()
    assert sorted(drawn) == sorted(pictures), "run scripts/gallery.sh and commit docs/panel"
    changed = [name for name in pictures if drawn[name] != pictures[name]]
    assert not changed, "pictures differ from the daemon's screens: %s" % changed


def test_every_picture_is_a_panel_whose_title_is_its_text(drawn):
    expected = {
        "splash.svg": " Morvane GX-710\n  System Ready",
        "main-version-menu.svg": "Version Menu\nNetwork Info",
        "main-reboot-firewall.svg": "Support Info\nReboot Firewall",
        "firmware-version.svg": "Firmware Version\n2.00.1187",
        "data-rates.svg": "eth0 Bps rate\nr:   3M t:   2M",
        "packet-rates.svg": "eth0 pps rate\nr:   3k t:   2k",
        "address-eth1.svg": "Device: eth1\n203.0.113.2",
        "utilization.svg": "CPU:  37%\nRAM:  42% used",
        "reboot-question.svg": "Reboot Firewall?\nESC=N  Enter=Y",
    }
    for name, svg in drawn.items():
        root = ElementTree.fromstring(svg)
        assert root.tag == SVG + "svg", name
        assert (root.get("width"), root.get("height")) == ("534", "149"), name
        assert len(svg) < 16000, name
        if name in expected:
            assert root.find(SVG + "title").text == expected[name], name
    # The menus mark the selection with the blinking cursor; the screens show none.
    blinking = {name for name, svg in drawn.items() if b"<animate " in svg}
    assert blinking == {name for name in drawn if name.startswith(("main-", "version-",
                                                                   "network-"))}
    shifted = ElementTree.fromstring(drawn["support-shifted.svg"]).find(SVG + "desc").text
    assert shifted.endswith("window shifted by 20 cells")


def test_the_readme_shows_every_picture_with_its_text():
    readme = (TOP / "README.md").read_text()
    shown = dict(re.findall(r'<img src="docs/panel/([\w-]+\.svg)" width="\d+" alt="([^"]*)">',
                            readme))
    pictures = checked_in()
    assert set(shown) == set(pictures), "README and docs/panel disagree"
    for name, svg in pictures.items():
        title = ElementTree.fromstring(svg).find(SVG + "title").text
        text = " / ".join(line.strip() for line in title.split("\n") if line.strip())
        assert html.unescape(shown[name]) == text, name
