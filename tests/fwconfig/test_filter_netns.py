"""The packet filter with real traffic: the rulesets fwconfig makes (printed by
$FWCONFIG_FILTER_PRINT_BIN from the same code) and the closed baseline are loaded into a box in a
network namespace, between an outside host and two inside hosts (netns_lab), and every rule of
the policy is checked by what gets through and what does not.

A check that something is dropped waits a few seconds for an answer that must not come; each such
check is backed by a check of the same path, made by the same test or the open-box test, that does
get through when the rule allows it."""

import os
import subprocess
from pathlib import Path

import pytest

import netns_lab
from netns_lab import (ADMIN_HOST, ADMIN_HOST6, BOX_INSIDE, BOX_INSIDE6, BOX_OUTSIDE, BOX_OUTSIDE6,
                       OTHER_HOST, OUTSIDE_HOST, OUTSIDE_HOST6, Lab, read_line, send_line)

PRINTER = os.environ.get("FWCONFIG_FILTER_PRINT_BIN", "")
BASELINE = Path(__file__).resolve().parents[2] / "packaging/fwconfig/baseline.nft"

# The configuration the interview writes for this network: eth0 outside, eth1 inside, ssh and the
# status page from the administrator's host.
POLICY = ["--outside", "eth0", "--inside", "eth1", "--ssh", ADMIN_HOST, "--https", ADMIN_HOST]
FTP_FILE = "welcome to the outside\n"


def ruleset(*args):
    """The ruleset text the filter module makes for these arguments (the printer's options)."""
    assert PRINTER, "FWCONFIG_FILTER_PRINT_BIN names the ruleset printer"
    done = subprocess.run([PRINTER, *args], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stdout


@pytest.fixture(scope="module")
def lab(tmp_path_factory):
    # A skip here is each test's own, so that under CI=true (where root is given) it fails.
    missing = netns_lab.missing_tools()
    if missing:
        pytest.skip(f"network namespaces need {', '.join(missing)}")
    ftp_root = tmp_path_factory.mktemp("ftp")
    (ftp_root / "welcome.txt").write_text(FTP_FILE)
    with Lab(tmp_path_factory.mktemp("logs")) as lab:
        lab.serve("box", "serve-tcp", "22", "80", "443", "8022")
        lab.serve("box", "serve-udp", "68")
        lab.serve("out", "serve-tcp", "8080")
        lab.serve("out", "serve-udp", "53")
        lab.serve("out", "ftp-serve", str(ftp_root))
        lab.serve("out", "irc-serve")
        lab.serve("admin", "serve-tcp", "8080")
        lab.serve("other", "serve-tcp", "8080")
        yield lab


@pytest.fixture
def box(lab):
    """The lab with an empty filter and no tracked connection in the box; the filter is emptied
    again after the test."""
    lab.clear_ruleset()
    lab.forget_connections()
    yield lab
    lab.clear_ruleset()


# What gets through has all the time a loaded machine needs; what must not get through is given
# a few seconds (TCP sends its first SYN again after one).
OPEN_WAIT = "20"
DROP_WAIT = "3"
DROPPED = (False, "timeout")


def opened(address):
    return (True, f"open peer {address}")


def expect(box, table):
    """Runs the netns_agent clients of TABLE side by side, rows of (role, args..., the expected
    (went through, result line)), and checks that each got what its row expects."""
    checks = [(role, *args, "--timeout", OPEN_WAIT if wanted[0] else DROP_WAIT)
              for role, *args, wanted in table]
    results = box.agents(checks)
    assert [(" ".join(check), got) for check, got in zip(checks, results)] == [
        (" ".join(check), wanted) for check, (*_, wanted) in zip(checks, table)]


def test_open_box_lets_everything_through(box):
    # Without a filter every path the policy closes is open, so the drops below are the filter's;
    # nothing is masqueraded yet: the outside server sees the inside address.
    expect(box, [
        ("out", "connect", ADMIN_HOST, "8080", opened(OUTSIDE_HOST)),
        ("out", "connect", BOX_OUTSIDE, "22", opened(OUTSIDE_HOST)),
        ("other", "connect", BOX_INSIDE, "22", opened(OTHER_HOST)),
        ("admin", "connect", BOX_INSIDE, "8022", opened(ADMIN_HOST)),
        ("out", "ping", BOX_OUTSIDE, (True, f"reply from {BOX_OUTSIDE}")),
        ("admin", "connect", OUTSIDE_HOST, "8080", opened(ADMIN_HOST)),
        ("out", "udp", BOX_OUTSIDE, "68", "--source-port", "67", (True, f"peer {OUTSIDE_HOST} 67")),
    ])


def test_inside_hosts_reach_the_outside_behind_the_box_address(box):
    box.load_ruleset(ruleset(*POLICY))
    expect(box, [
        ("admin", "connect", OUTSIDE_HOST, "8080", opened(BOX_OUTSIDE)),
        ("other", "connect", OUTSIDE_HOST, "8080", opened(BOX_OUTSIDE)),
        ("admin", "ping", OUTSIDE_HOST, (True, f"reply from {OUTSIDE_HOST}")),
        ("admin", "ping", BOX_INSIDE, (True, f"reply from {BOX_INSIDE}")),
        ("other", "ping", BOX_INSIDE, (True, f"reply from {BOX_INSIDE}")),
        # The box's own traffic (a name server, a time server) and its answers.
        ("box", "udp", OUTSIDE_HOST, "53", "--source-port", "5353",
         (True, f"peer {BOX_OUTSIDE} 5353")),
        ("box", "connect", OUTSIDE_HOST, "8080", opened(BOX_OUTSIDE)),
        ("box", "connect", "127.0.0.1", "8022", opened("127.0.0.1")),
    ])


def test_outside_opens_nothing_and_gets_no_ping(box):
    box.load_ruleset(ruleset(*POLICY))
    # Dropped, not refused: the box gives no sign of what stands behind it.
    expect(box, [
        ("out", "connect", ADMIN_HOST, "8080", DROPPED),
        ("out", "connect", OTHER_HOST, "8080", DROPPED),
        ("out", "connect", BOX_OUTSIDE, "22", DROPPED),
        ("out", "connect", BOX_OUTSIDE, "443", DROPPED),
        ("out", "connect", BOX_OUTSIDE, "80", DROPPED),
        ("out", "connect", BOX_INSIDE, "22", DROPPED),
        ("out", "ping", BOX_OUTSIDE, DROPPED),
        ("out", "ping", ADMIN_HOST, DROPPED),
        ("out", "udp", BOX_OUTSIDE, "68", "--source-port", "67", DROPPED),
        # Nor does an inside host reach a port of the box that no rule opens.
        ("admin", "connect", BOX_INSIDE, "8022", DROPPED),
    ])


HOSTS = {"admin": ADMIN_HOST, "other": OTHER_HOST, "out": OUTSIDE_HOST}
BOX_SIDE = {"admin": BOX_INSIDE, "other": BOX_INSIDE, "out": BOX_OUTSIDE}


@pytest.mark.parametrize("options, reaching", [
    # The administrator's host, on an inside card: ssh and the status page (80 redirects to 443).
    (POLICY, {("admin", "22"), ("admin", "443"), ("admin", "80")}),
    # ssh alone.
    (["--outside", "eth0", "--inside", "eth1", "--ssh", ADMIN_HOST],
     {("admin", "22")}),
    # The status page alone, for a network that holds the administrator's host but not the other.
    (["--outside", "eth0", "--inside", "eth1", "--https", "192.168.50.8/255.255.255.248"],
     {("admin", "443"), ("admin", "80")}),
    # An administration address on the outside card: it reaches the box from there.
    (["--outside", "eth0", "--inside", "eth1", "--ssh", OUTSIDE_HOST, "--https", OUTSIDE_HOST],
     {("out", "22"), ("out", "443"), ("out", "80")}),
    # Neither service.
    (["--outside", "eth0", "--inside", "eth1"], set()),
], ids=["admin-host", "ssh-only", "https-network", "admin-outside", "services-off"])
def test_box_services_only_from_the_administration_address(box, options, reaching):
    box.load_ruleset(ruleset(*options))
    expect(box, [(host, "connect", BOX_SIDE[host], port,
                  opened(HOSTS[host]) if (host, port) in reaching else DROPPED)
                 for host in ("admin", "other", "out") for port in ("22", "443", "80")])


@pytest.mark.parametrize("filtered", [False, True], ids=["open", "policy"])
def test_ipv6_neither_reaches_the_box_nor_goes_through(box, filtered):
    # The box forwards IPv6 in this lab, so that only the filter keeps it out.
    if filtered:
        box.load_ruleset(ruleset(*POLICY))
    blocked = DROPPED if filtered else None
    expect(box, [
        ("admin", "connect", BOX_INSIDE6, "22", blocked or opened(ADMIN_HOST6)),
        ("admin", "connect", OUTSIDE_HOST6, "8080", blocked or opened(ADMIN_HOST6)),
        ("out", "connect", BOX_OUTSIDE6, "22", blocked or opened(OUTSIDE_HOST6)),
        ("out", "connect", ADMIN_HOST6, "8080", blocked or opened(OUTSIDE_HOST6)),
        # IPv4 on the same wires, as the policy has it.
        ("admin", "connect", BOX_INSIDE, "22", opened(ADMIN_HOST)),
        ("admin", "connect", OUTSIDE_HOST, "8080", opened(BOX_OUTSIDE if filtered else ADMIN_HOST)),
    ])


def test_forged_administration_address_from_outside_is_dropped(box):
    # The outside host sends with the administrator's address; the box would answer that host on
    # the inside, so the forger never sees an answer either way: what tells is whether the box
    # took the forged packet up at all (a tracked connection).
    rpf = '\t\tiifname != "lo" meta nfproto ipv4 fib saddr . iif oif missing drop\n'
    policy = ruleset(*POLICY)
    assert rpf in policy
    box.ip("out", "addr", "add", f"{ADMIN_HOST}/32", "dev", "eth0")
    try:
        tracked = {}
        for text in (policy.replace(rpf, ""), policy):
            box.load_ruleset(text)
            box.forget_connections()
            expect(box, [("out", "connect", BOX_OUTSIDE, "22", "--source", ADMIN_HOST, DROPPED)])
            listing = box.run("box", "conntrack", "-L", "-p", "tcp", "--orig-src", ADMIN_HOST,
                              "--dport", "22", check=False)
            tracked[text == policy] = listing.stdout.count(f"src={ADMIN_HOST}")
        # Without the check the box takes the forged packets up; with it, not one.
        assert tracked[False] > 0 and tracked[True] == 0, tracked
        # The administrator's own packets still come in.
        expect(box, [("admin", "connect", BOX_INSIDE, "22", opened(ADMIN_HOST))])
    finally:
        box.ip("out", "addr", "del", f"{ADMIN_HOST}/32", "dev", "eth0")


@pytest.mark.parametrize("filtered", [True, False], ids=["policy", "open"])
def test_ping_is_answered_at_a_limited_rate(box, filtered):
    if filtered:
        box.load_ruleset(ruleset(*POLICY))
    went, line = box.agent("other", "ping-burst", BOX_INSIDE, "100")
    replies = int(line.removeprefix("replies "))
    if filtered:
        # A burst of 20 at once, then 10 a second (the burst takes far less than a second to
        # send, unless the machine stalls the sender).
        assert went and 20 <= replies <= 40, line
    else:
        assert replies == 100, line


def test_ping_from_the_administration_address_on_the_outside(box):
    box.load_ruleset(ruleset("--outside", "eth0", "--inside", "eth1", "--ssh", OUTSIDE_HOST))
    expect(box, [("out", "ping", BOX_OUTSIDE, (True, f"reply from {BOX_OUTSIDE}"))])


@pytest.mark.parametrize("dhcp", [True, False], ids=["dhcp", "fixed"])
def test_dhcp_answers_reach_the_box_only_when_it_takes_a_lease(box, dhcp):
    box.load_ruleset(ruleset(*POLICY, *(["--dhcp"] if dhcp else [])))
    expect(box, [
        ("out", "udp", BOX_OUTSIDE, "68", "--source-port", "67",
         (True, f"peer {OUTSIDE_HOST} 67") if dhcp else DROPPED),
        ("out", "udp", BOX_OUTSIDE, "68", "--source-port", "68", DROPPED),
    ])


def test_baseline_lets_nothing_in_or_through(box):
    box.load_ruleset(ruleset(*POLICY))
    expect(box, [("admin", "connect", BOX_INSIDE, "22", opened(ADMIN_HOST))])
    # The baseline replaces the policy, as it does when a changed configuration is bad.
    done = box.nft("-f", str(BASELINE))
    assert done.returncode == 0, done.stderr
    expect(box, [
        ("admin", "connect", BOX_INSIDE, "22", DROPPED),
        ("admin", "connect", BOX_INSIDE, "443", DROPPED),
        ("admin", "connect", OUTSIDE_HOST, "8080", DROPPED),
        ("other", "connect", OUTSIDE_HOST, "8080", DROPPED),
        ("admin", "ping", BOX_INSIDE, DROPPED),
        ("out", "connect", BOX_OUTSIDE, "22", DROPPED),
        ("out", "connect", ADMIN_HOST, "8080", DROPPED),
        ("out", "ping", BOX_OUTSIDE, DROPPED),
        ("out", "udp", BOX_OUTSIDE, "68", "--source-port", "67", DROPPED),
        # The box still talks to itself.
        ("box", "connect", "127.0.0.1", "22", opened("127.0.0.1")),
        ("box", "connect", BOX_INSIDE, "22", opened(BOX_INSIDE)),
    ])
    # And the policy replaces the baseline again in one load.
    box.load_ruleset(ruleset(*POLICY))
    expect(box, [("admin", "connect", OUTSIDE_HOST, "8080", opened(BOX_OUTSIDE))])


def test_baseline_on_a_box_with_no_filter_yet(box):
    done = box.nft("-f", str(BASELINE))
    assert done.returncode == 0, done.stderr
    listing = box.nft("list", "ruleset").stdout
    assert "table inet fwconfig" in listing and "fwconfig_nat" not in listing
    expect(box, [
        ("other", "connect", BOX_INSIDE, "8022", DROPPED),
        ("admin", "connect", OUTSIDE_HOST, "8080", DROPPED),
        ("out", "connect", BOX_OUTSIDE, "8022", DROPPED),
    ])


def test_reload_keeps_open_connections_and_applies_the_change(box):
    box.load_ruleset(ruleset(*POLICY))
    session = box.start("admin", "hold", BOX_INSIDE, "22")
    forwarded = box.start("admin", "hold", OUTSIDE_HOST, "8080")
    assert read_line(session, 60) == f"peer {ADMIN_HOST}"
    assert read_line(forwarded, 60) == f"peer {BOX_OUTSIDE}"
    send_line(session, "before")
    assert read_line(session, 60) == "echo before"

    # The same configuration again: nothing changes, nothing is dropped.
    box.load_ruleset(ruleset(*POLICY))
    send_line(session, "same")
    assert read_line(session, 60) == "echo same"

    # A changed configuration: ssh now from the other host only.
    changed = ["--outside", "eth0", "--inside", "eth1", "--ssh", OTHER_HOST, "--fixup", "ftp"]
    box.load_ruleset(ruleset(*changed))
    listing = box.nft("list", "table", "inet", "fwconfig").stdout
    assert f"ip saddr {OTHER_HOST} tcp dport 22 accept" in listing
    assert ADMIN_HOST not in listing
    for name, process in (("ssh", session), ("forwarded", forwarded)):
        send_line(process, f"after {name}")
        assert read_line(process, 60) == f"echo after {name}"
    # New connections follow the new rules.
    expect(box, [
        ("admin", "connect", BOX_INSIDE, "22", DROPPED),
        ("other", "connect", BOX_INSIDE, "22", opened(OTHER_HOST)),
    ])
    send_line(session, "still")
    assert read_line(session, 60) == "echo still"


def test_a_load_that_fails_leaves_the_filter_as_it_stood(box):
    done = box.nft("-f", str(BASELINE))
    assert done.returncode == 0, done.stderr
    before = box.nft("list", "ruleset").stdout
    # The policy with one line nft cannot take at its end: the tables it deletes and redefines
    # at the start stay as they were.
    done = box.nft("-f", "-", stdin=ruleset(*POLICY) + "add rule inet fwconfig input bogus\n")
    assert done.returncode != 0
    assert box.nft("list", "ruleset").stdout == before
    expect(box, [("admin", "connect", BOX_INSIDE, "22", DROPPED)])


@pytest.mark.parametrize("fixup, mode, works", [
    (True, "passive", True),
    (True, "active", True),
    (False, "passive", True),
    (False, "active", False),
], ids=["ftp-passive", "ftp-active", "nofixup-passive", "nofixup-active"])
def test_ftp_through_the_masquerade(box, fixup, mode, works):
    box.load_ruleset(ruleset(*POLICY, *(["--fixup", "ftp"] if fixup else [])))
    went, line = box.agent("admin", "ftp-get", OUTSIDE_HOST, "welcome.txt", mode)
    assert went == works, line
    if works:
        assert line == f"peer {BOX_OUTSIDE} content " + FTP_FILE.rstrip("\n")


def test_active_ftp_from_the_box_itself(box):
    # The box's own transfers (an update, say) get the helper on the way out.
    box.load_ruleset(ruleset(*POLICY, "--fixup", "ftp"))
    assert box.agent("box", "ftp-get", OUTSIDE_HOST, "welcome.txt", "active") == (
        True, f"peer {BOX_OUTSIDE} content " + FTP_FILE.rstrip("\n"))
    box.load_ruleset(ruleset(*POLICY))
    went, line = box.agent("box", "ftp-get", OUTSIDE_HOST, "welcome.txt", "active", "--timeout",
                           DROP_WAIT)
    assert not went, line


@pytest.mark.parametrize("fixup", [True, False], ids=["irc", "noirc"])
def test_irc_dcc_offer_through_the_masquerade(box, fixup):
    box.load_ruleset(ruleset(*POLICY, *(["--fixup", "irc"] if fixup else [])))
    went, output = box.agent("admin", "dcc-offer", OUTSIDE_HOST)
    seen, reached = output.split("\n")
    if fixup:
        # The helper rewrote the offer to the box's outside address, and the peer's connection
        # to it came through to the inside host.
        assert f" {int.from_bytes(bytes(map(int, BOX_OUTSIDE.split('.'))), 'big')} " in seen
        assert seen.endswith("/ dcc open") and reached == "dcc reached" and went
    else:
        assert f" {int.from_bytes(bytes(map(int, ADMIN_HOST.split('.'))), 'big')} " in seen
        assert seen.endswith("/ dcc closed") and reached == "dcc not reached" and not went


@pytest.mark.parametrize("options", [
    POLICY,
    [*POLICY, "--fixup", "ftp", "--fixup", "irc", "--fixup", "h323", "--fixup", "mms", "--dhcp"],
    ["--outside", "ppp0", "--inside", "eth1", "--inside", "eth2", "--ssh", "10.0.0.0/8"],
    ["--outside", "eth0"],
    ["--outside", "eth0", "--inside", "eth1", "--https", "0.0.0.0/0", "--fixup", "h323"],
], ids=["typical", "every-line", "pppoe-two-inside", "no-inside", "h323-everyone"])
def test_every_kind_of_ruleset_loads_and_reloads(box, options):
    text = ruleset(*options)
    box.load_ruleset(text)
    first = box.nft("list", "ruleset").stdout
    box.load_ruleset(text)
    assert box.nft("list", "ruleset").stdout == first
    helpers = box.nft("list", "ct", "helpers", "table", "inet", "fwconfig").stdout
    if "h323" in options:
        assert 'type "RAS" protocol udp' in helpers and 'type "Q.931" protocol tcp' in helpers


def test_mms_fixup_is_a_notice_not_a_rule():
    done = subprocess.run([PRINTER, *POLICY, "--fixup", "mms"], capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0
    assert done.stdout == ruleset(*POLICY)
    assert done.stderr == ("fwconfig: fixup mms: Linux has no connection-tracking helper for MMS; "
                           "the line has no effect\n")


def test_pppoe_link_masquerades_and_clamps_the_segment_size(box):
    # The box's outside card named as a PPPoE link, with a PPPoE link's smaller frames.
    box.ip("box", "link", "set", "eth0", "down")
    box.ip("box", "link", "set", "eth0", "name", "ppp0", "mtu", "1492")
    try:
        box.ip("box", "link", "set", "ppp0", "up")
        box.ip("box", "route", "replace", "default", "via", OUTSIDE_HOST, "dev", "ppp0")
        sizes = {}
        for clamp in (False, True):
            if clamp:
                box.load_ruleset(ruleset("--outside", "ppp0", "--inside", "eth1"))
            session = box.start("admin", "hold", OUTSIDE_HOST, "8080")
            expected_peer = BOX_OUTSIDE if clamp else ADMIN_HOST
            assert read_line(session, 60) == f"peer {expected_peer}"
            send_line(session, "mss")
            sizes[clamp] = int(read_line(session, 60).removeprefix("mss "))
            session.stdin.close()
            session.wait(timeout=60)
        # The inside host offers segments for its own 1500-byte frames; the box cuts the offer to
        # what the 1492-byte link carries (1452 instead of 1460).
        assert sizes[False] - sizes[True] == 8, sizes
        # The outside still opens nothing.
        expect(box, [("out", "connect", ADMIN_HOST, "8080", DROPPED)])
    finally:
        box.ip("box", "link", "set", "ppp0", "down")
        box.ip("box", "link", "set", "ppp0", "name", "eth0", "mtu", "1500")
        box.ip("box", "link", "set", "eth0", "up")
        box.ip("box", "route", "replace", "default", "via", OUTSIDE_HOST, "dev", "eth0")
