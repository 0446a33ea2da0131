"""The daemon's layers read bottom-up: every include of panelmon's own code names a file of its own
layer or of one below (daemon -> screens -> menu -> panel -> common), and no screen or menu
includes the daemon. Unit tests and their testing/ helpers stand beside the layers and are left
out; they may include what they test."""

import re
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
PANELMON = ROOT / "panelmon"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
# Lowest first; the top folder's own files (daemon, main, paths) are the top layer.
LAYERS = ["common", "panel", "menu", "screens", "daemon"]


def layer_of_source(path):
    relative = path.relative_to(PANELMON)
    return relative.parts[0] if len(relative.parts) > 1 else "daemon"


def layer_of_include(name):
    first = name.split("/")[0]
    if first in ("util", "stats"):
        return "common"
    if first in ("panel", "menu", "screens"):
        return first
    if name == "build_settings.h":  # generated settings, below every layer
        return "common"
    return "daemon"


def sources():
    for path in sorted(PANELMON.rglob("*")):
        if path.suffix not in (".h", ".cpp") or path.name.endswith("_test.cpp"):
            continue
        if "testing" in path.relative_to(PANELMON).parts:
            continue
        yield path


def arrows():
    for path in sources():
        for name in INCLUDE.findall(path.read_text()):
            yield path, name, layer_of_source(path), layer_of_include(name)


def test_the_layers_are_the_folders_and_every_include_points_down_or_across():
    seen = list(arrows())
    # The check reads the real tree: every layer has code, and includes across the layers exist.
    assert {source for _, _, source, _ in seen} == {"panel", "menu", "screens", "daemon"}
    assert any(source == "screens" and target == "menu" for _, _, source, target in seen)
    up = ["%s -> %s" % (path.relative_to(ROOT), name) for path, name, source, target in seen
          if LAYERS.index(target) > LAYERS.index(source)]
    assert up == []


def test_no_screen_or_menu_includes_the_daemon():
    below = [(path, name) for path, name, source, _ in arrows() if source != "daemon"]
    assert below
    assert [str(path.relative_to(ROOT)) for path, name in below if name == "daemon.h"] == []


def test_an_include_back_up_is_found():
    # The rule itself, on a made-up arrow: a screen that includes the daemon.
    assert LAYERS.index(layer_of_include("daemon.h")) > LAYERS.index("screens")
    assert LAYERS.index(layer_of_include("menu/menu.h")) < LAYERS.index("screens")
