"""The panel pictures of docs/panel.md: the gallery script run afresh draws exactly the checked-in
ones, and docs/panel.md shows every one of them."""

import html
import os
import re
import subprocess
import xml.etree.ElementTree as ElementTree
from pathlib import Path

import pytest

from panel_emu import parse_lcd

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
def gallery_run(tmp_path_factory):
    """The pictures the gallery draws afresh, and the emulator's lcd file of each one's screen."""
    if not namespaces_available():
        pytest.skip("the gallery needs a network namespace with veth interfaces")
    out = tmp_path_factory.mktemp("gallery")
    lcds = tmp_path_factory.mktemp("lcds")
    # A stale picture in the way must go: the folder ends up with the gallery's pictures only.
    (out / "stale.svg").write_text("<svg/>")
    run = subprocess.run(["bash", str(TOP / "scripts/gallery.sh"), str(out)], capture_output=True,
                         text=True, timeout=540, env=dict(os.environ, GALLERY_LCD_DIR=str(lcds)))
    assert run.returncode == 0, run.stdout + run.stderr
    return ({p.name: p.read_bytes() for p in sorted(out.glob("*.svg"))},
            {p.stem + ".svg": p.read_text() for p in sorted(lcds.glob("*.lcd"))})


@pytest.fixture(scope="module")
def drawn(gallery_run):
    return gallery_run[0]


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


def test_the_panel_page_shows_every_picture_with_its_text():
    page = (TOP / "docs/panel.md").read_text()
    shown = dict(re.findall(r'<img src="panel/([\w-]+\.svg)" width="\d+" alt="([^"]*)">', page))
    pictures = checked_in()
    assert set(shown) == set(pictures), "docs/panel.md and docs/panel disagree"
    for name, svg in pictures.items():
        title = ElementTree.fromstring(svg).find(SVG + "title").text
        text = " / ".join(line.strip() for line in title.split("\n") if line.strip())
        assert html.unescape(shown[name]) == text, name


# What every picture must show, written out here rather than taken from the gallery or the
# daemon: the visible rows, and the blinking block's cell where a menu marks its selection.
BLOCK_ROW_1, BLOCK_ROW_2 = (0, 0), (1, 0)


def support_views():
    web = os.environ["SUPPORT_WEB_ADDRESS"].ljust(20)
    phone = os.environ["SUPPORT_PHONE"].ljust(20)
    return {"support.svg": ("Morvane GX-710", web[:16], None),
            "support-shifted.svg": (web[:16], phone[:16], None)}


SCREENS = {
    "splash.svg": (" Morvane GX-710", "  System Ready", None),
    "main-version-menu.svg": ("Version Menu", "Network Info", BLOCK_ROW_1),
    "main-network-info.svg": ("Version Menu", "Network Info", BLOCK_ROW_2),
    "main-utilization.svg": ("Network Info", "Utilization", BLOCK_ROW_2),
    "main-support-info.svg": ("Utilization", "Support Info", BLOCK_ROW_2),
    "main-reboot-firewall.svg": ("Support Info", "Reboot Firewall", BLOCK_ROW_2),
    "version-hardware-model.svg": ("Hardware Model", "Firmware Version", BLOCK_ROW_1),
    "version-firmware-version.svg": ("Hardware Model", "Firmware Version", BLOCK_ROW_2),
    "version-loader-version.svg": ("Firmware Version", "Loader Version", BLOCK_ROW_2),
    "version-serial-number.svg": ("Loader Version", "Serial Number", BLOCK_ROW_2),
    "hardware-model.svg": ("Hardware Model", "GX-710", None),
    "firmware-version.svg": ("Firmware Version", "2.00.1187", None),
    "not-implemented.svg": ("Not implemented", "", None),
    "network-data-rates.svg": ("Data Rates", "Packet Rates", BLOCK_ROW_1),
    "network-packet-rates.svg": ("Data Rates", "Packet Rates", BLOCK_ROW_2),
    "network-address-info.svg": ("Packet Rates", "Address Info", BLOCK_ROW_2),
    "data-rates.svg": ("eth0 Bps rate", "r:   3M t:   2M", None),
    "packet-rates.svg": ("eth0 pps rate", "r:   3k t:   2k", None),
    "address-eth0.svg": ("Device: eth0", "192.168.1.1", None),
    "address-eth1.svg": ("Device: eth1", "203.0.113.2", None),
    "utilization-wait.svg": ("Please wait...", "", None),
    "utilization.svg": ("CPU:  37%", "RAM:  42% used", None),
    "reboot-question.svg": ("Reboot Firewall?", "ESC=N  Enter=Y", None),
    "rebooting.svg": ("Rebooting...", "", None),
}

CELL_PITCH, ROW_PITCH, ORIGIN = 30, 50, 30  # panelview's drawing: cells, rows, first cell


def drawing_of(svg):
    """What a picture draws, read from its cells (not its title): the two rows, the cursor's cell
    (None when none is drawn) and whether it blinks."""
    lit = ElementTree.fromstring(svg).findall(SVG + "g")[1]
    rows = [[" "] * 16, [" "] * 16]
    cursor = animated = None
    for use in lit.findall(SVG + "use"):
        href = use.get("{http://www.w3.org/1999/xlink}href")
        column = (int(use.get("x")) - ORIGIN) // CELL_PITCH
        line = (int(use.get("y")) - ORIGIN) // ROW_PITCH
        if href == "#cursor":
            cursor = (line, column)
        elif href == "#cell" and use.find(SVG + "animate") is not None:
            animated = (line, column)
        else:
            rows[line][column] = chr(int(href[len("#g"):], 16))
    blinking = cursor is not None and animated == cursor
    return ("".join(rows[0]), "".join(rows[1])), cursor, blinking


def screen_of(lcd_text):
    """The same from the emulator's lcd file."""
    state = parse_lcd(lcd_text)
    assert state is not None and state.display, lcd_text
    cursor = state.cursor_cell if state.cursor else None
    return state.rows, cursor, state.blink and cursor is not None


def test_every_picture_draws_the_text_and_cursor_of_its_screen(gallery_run):
    """Each picture, read cell by cell, against the emulator's state of the screen it was drawn
    from and against the screen as it must be; a wrong screen shows however it is redrawn."""
    pictures, lcds = gallery_run
    screens = dict(SCREENS, **support_views())
    assert sorted(pictures) == sorted(lcds) == sorted(screens)
    for name, svg in pictures.items():
        row1, row2, block = screens[name]
        expected = ((row1.ljust(16), row2.ljust(16)), block, block is not None)
        assert screen_of(lcds[name]) == expected, name
        assert drawing_of(svg) == expected, name


def test_the_checked_in_pictures_draw_their_screens():
    screens = dict(SCREENS, **support_views())
    pictures = checked_in()
    assert sorted(pictures) == sorted(screens)
    for name, svg in pictures.items():
        row1, row2, block = screens[name]
        assert drawing_of(svg) == ((row1.ljust(16), row2.ljust(16)), block,
                                   block is not None), name
