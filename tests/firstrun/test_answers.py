"""Answers the interview rejects, the texts around them, and the console's line editing."""

import re

import pytest

from firstrun_driver import (HAPPY_ANSWERS, answer_all, config_path, crypt,
                             default_time_server, reginfo_path, stage_root)

COMPLETION = "Setup interview completed. Press ENTER to continue loading the system."
DATE = re.compile(r"The current system date and time: \d{1,2}-\d{1,2}-\d{2}( \d{2}:\d{2})?")
DATE_PROMPT = "Please enter the correct date and time or press enter to accept the value shown."

# A short interview: eth0 on DHCP, the other two cards inactive, no update account.
SHORT_ANSWERS = [
    ("Enter the hostname for this system: ", "fw1"),
    ("Enter the domain name for this system: ", "example.net"),
    ("Enter a DNS server address: ", "192.168.1.53"),
    ("Enter an administration password: ", "Adm1n pass"),
    ("Confirm the password: ", "Adm1n pass"),
    ("Enter Address: ", "dhcp"),
    ("Enter Address: ", ""),
    ("Enter Address: ", ""),
    ("Enter Address: ", "192.168.1.0/24"),
    ("Enter Timezone: ", "UTC"),
    ("Time server [", ""),
    ("New date time: ", ""),
    ("Enter username: ", ""),
]


def short_answers_with(replacements):
    """SHORT_ANSWERS with answers replaced: {(prompt, answer): [the pairs in its place]}."""
    answers = []
    for pair in SHORT_ANSWERS:
        answers += replacements.get(pair, [pair])
    return answers


REJECTING_ANSWERS = [
    ("Enter the hostname for this system: ", "host_1"),
    ("Enter the hostname for this system: ", "fw1"),
    ("Enter the domain name for this system: ", ".example"),
    ("Enter the domain name for this system: ", "example.net"),
    ("Enter a DNS server address: ", "10.0.0.1 junk"),
    ("Enter a DNS server address: ", "192.168.1.53"),
    ("Enter an administration password: ", "12345"),
    ("Enter an administration password: ", "Adm1n pass"),
    ("Confirm the password: ", "Adm1n pasS"),
    ("Enter an administration password: ", "      "),
    ("Confirm the password: ", "      "),
    ("Enter Address: ", " dhcp"),
    ("Enter Address: ", "192.168.1.1/24"),
    ("Enter Address: ", "dhcp"),
    ("Enter Address: ", ""),
    ("Enter Address: ", "10.0.0.1/255.0.0.0"),
    ("Enter the default gateway address: ", "x"),
    ("Enter the default gateway address: ", ""),
    ("Enter Address: ", "1.2.3"),
    ("Enter Address: ", "192.168.1.0/24"),
    ("Enter Timezone: ", "CET"),
    ("Enter Timezone: ", "gmt+5"),
    ("Time server [", ".host"),
    ("Time server [", "my_server"),
    ("Time server [", "a..b"),
    ("Time server [", "ntp1"),
    ("New date time: ", "2005-12-31 10:00:00"),
    ("New date time: ", "12/31/2005 23:59:59"),
    ("New date time: ", ""),
    ("Enter username: ", " "),
    ("Enter update password: ", ""),
    ("Enter update password: ", "a"),
    ("Confirm the password: ", "b"),
    ("Enter update password: ", "a"),
    ("Confirm the password: ", "a"),
]


def card(n, driver, answer):
    return ["", f"Network interface: eth{n}", f"Network driver type: {driver}",
            f"Enter Address: {answer}".rstrip()]


def date_block(answer):
    return ["", DATE, "", DATE_PROMPT, f"New date time: {answer}".rstrip()]


def assert_block(rows, expected):
    """expected (texts, or patterns for a whole row) stands in rows as consecutive rows, found
    from its first row."""
    assert expected[0] in rows, f"{expected[0]!r} not on the screen"
    start = rows.index(expected[0])
    got = rows[start:start + len(expected)]
    for index, (want, have) in enumerate(zip(expected, got)):
        if isinstance(want, re.Pattern):
            assert want.fullmatch(have), f"row {start + index}: {have!r} !~ {want.pattern}"
        else:
            assert have == want, f"row {start + index}: {have!r} != {want!r}"
    assert len(got) == len(expected)


def test_rejected_answers_are_asked_again_with_their_messages(tmp_path, run_of):
    root = stage_root(tmp_path / "root")
    run = run_of(root)
    for prompt, answer in REJECTING_ANSWERS:
        run.ask(prompt, answer)
    run.wait_for_text(COMPLETION)
    rows = run.lines()
    server = default_time_server(run)

    assert rows[:2] == ["Brackwall initial configuration generator v2.0", ""]
    assert_block(rows, [
        "Enter the hostname for this system: host_1",
        "You must specify a valid hostname.",
        "A name holds only letters, digits, hyphens and dots.",
        "",
        "Enter the hostname for this system: fw1",
        "",
        "Enter the domain name for this system: .example",
        "You must supply a valid domain name.",
        "A label of the name is empty.",
        "",
        "Enter the domain name for this system: example.net",
        "",
        "Enter a DNS server address: 10.0.0.1 junk",
        "You must specify a valid address for the DNS server",
        "Not an address.",
        "",
        "Enter a DNS server address: 192.168.1.53",
        "",
        "An initial administration password needs to be specified for console or",
        "remote access to this device.",
        "",
        "Enter an administration password:",
        "You must specify at least a 6 character password.",
        "",
        "Enter an administration password:",
        "Confirm the password:",
        "The specified passwords do not match.",
        "",
        "Enter an administration password:",
        "Confirm the password:",
        "",
        "Detected network interface address assignment.",
    ])
    assert_block(rows, [
        "enter \"dhcp\" or \"pppoe\" (without quotes) as the address.",
        "",
        *card(0, "e100", " dhcp"),
        "",
        "Invalid address specification!",
        "Not an address.",
        *card(0, "e100", "192.168.1.1/24"),
        *card(1, "8139too", "dhcp"),
        "Only eth0 can be configured using DHCP or PPPoE!",
        *card(1, "8139too", ""),
        *card(2, "tulip", "10.0.0.1/255.0.0.0"),
        "",
        "Enter the default gateway address: x",
        "Invalid address specification!",
        "Not an address.",
        "",
        "Enter the default gateway address:",
        "",
        "A remote address or network should be specified that will have permission to",
    ])
    assert_block(rows, [
        "that will be running them.",
        "",
        "",
        "Enter Address: 1.2.3",
        "You must supply a valid IP or network address",
        "Not an address.",
        "",
        "Enter Address: 192.168.1.0/24",
        "",
        "In order for the IPSEC subsystem to work properly, the firewalls that make up",
    ])
    assert_block(rows, [
        "Enter Timezone: CET",
        "You must supply a valid timezone.",
        "",
        "Enter Timezone: gmt+5",
        "",
        "A timeserver should be specified to sync all firewall times to. This will ensure",
    ])
    server_prompt = f"Time server [{server}]:"
    assert_block(rows, [
        "server protocol. If you do not have a pefered server, you can use the default.",
        "",
        f"{server_prompt} .host",
        "You must supply a valid hostname for the time server.",
        "A label of the name is empty.",
        "",
        f"{server_prompt} my_server",
        "You must supply a valid hostname for the time server.",
        "Not a host name or address.",
        "",
        f"{server_prompt} a..b",
        "You must supply a valid hostname for the time server.",
        "A label of the name is empty.",
        "",
        f"{server_prompt} ntp1",
        "",
        "In order to generate the initial set of x.509 certificates for this firewall,",
    ])
    assert_block(rows, [
        "time in the format: MM/DD/YYYY HH:MM:SS",
        *date_block("2005-12-31 10:00:00"),
        "",
        "The specified date and time are not valid.",
        *date_block("12/31/2005 23:59:59"),
        *date_block(""),
        "",
        "In order to obtain updates from the official Morvane.com update FTP server",
    ])
    # With a staged root the host's clock is left alone, so the accepted date does not show.
    assert not any(row.startswith("The current system date and time: 31-12-05") for row in rows)
    assert_block(rows, [
        "Enter username:",
        "Enter update password:",
        "You must specify a password.",
        "Enter update password:",
        "",
        "Confirm the password:",
        "The specified passwords do not match.",
        "",
        "Enter update password:",
        "",
        "Confirm the password:",
        "",
        COMPLETION,
    ])

    run.type("\r")
    assert run.wait_exit() == 0
    text = config_path(root).read_text()
    assert "\nhostname fw1\n" in text
    assert "\nclock timezone gmt+5\n" in text
    assert "\nclock server ntp1\n" in text
    admin_hash = text.split("\n")[8].split(" ")[2]
    assert crypt("      ", admin_hash) == admin_hash
    assert reginfo_path(root).read_text() == "UPDATE_USER= \nUPDATE_PASS=a\n"


def test_timezone_list_wraps_to_three_lines(tmp_path, run_of):
    run = run_of(stage_root(tmp_path / "root", pci_devices=""))
    for prompt, answer in [("Enter the hostname for this system: ", "fw1"),
                           ("Enter the domain name for this system: ", "example.net"),
                           ("Enter a DNS server address: ", "192.168.1.53"),
                           ("Enter an administration password: ", "Adm1n pass"),
                           ("Confirm the password: ", "Adm1n pass"),
                           ("Enter Address: ", "192.168.1.0/24")]:
        run.ask(prompt, answer)
    run.wait_for_text("Enter Timezone: ")
    rows = run.lines()
    assert_block(rows, [
        "The available timezones are listed here, please enter your timezone as shown.",
        "",
        "CST, GMT, GMT+1, GMT+2, GMT+3, GMT+4, GMT+5, GMT+6, GMT+7, GMT+8, GMT+9, GMT+10,",
        "GMT+11, GMT+12, GMT-1, GMT-2, GMT-3, GMT-4, GMT-5, GMT-6, GMT-7, GMT-8, GMT-",
        "9, GMT-10, GMT-11, GMT-12, UTC, CST, EDT, EST, MST, PST",
        "",
        "",
        "Enter Timezone:",
    ])
    # The first row is 81 characters: its last is the blank after "GMT+10,".
    first = rows.index("CST, GMT, GMT+1, GMT+2, GMT+3, GMT+4, GMT+5, GMT+6, GMT+7, GMT+8, GMT+9, "
                       "GMT+10,")
    assert len(rows[first]) == 80


def test_empty_user_name_keeps_an_existing_update_account(tmp_path, run_of):
    root = stage_root(tmp_path / "root")
    config_path(root).write_text("old\n")
    reginfo_path(root).write_text("UPDATE_USER=old\nUPDATE_PASS=kept\n")
    run = run_of(root, args=["-F"])
    answer_all(run, SHORT_ANSWERS)
    run.wait_for_text(COMPLETION)
    assert run.lines()[-6:] == [
        "Enter username:",
        "",
        "Your update account information has not been saved. You will be asked for it",
        "again if you use the update option from the main menu.",
        "",
        COMPLETION,
    ]
    run.type("\r")
    assert run.wait_exit() == 0
    assert "\ninterface eth0 address dhcp\nfixup ftp\n" in config_path(root).read_text()
    assert reginfo_path(root).read_text() == "UPDATE_USER=old\nUPDATE_PASS=kept\n"


def test_line_editing_on_the_screen(tmp_path, run_of):
    prompt = "Enter the hostname for this system: "
    run = run_of(stage_root(tmp_path / "root"), cols=80)
    run.wait_for_text(prompt)

    def shows(row_text, what):
        run.wait_until(lambda: run.cursor_line() == row_text, what)

    run.type("fwxx\x7f\x08")
    shows(prompt + "fw", "two characters erased")
    # The interrupt, suspend and quit keys and a tab are typed bytes like any other, shown in
    # caret notation; an arrow key is no part of an answer.
    run.type("\x03\x1a\x1c\x1b[A\t1")
    shows(prompt + "fw^C^Z^\\^I1", "control bytes shown in caret notation")
    # A byte above 127 shows as its code; Backspace takes each byte with its whole form.
    run.type("\xc3\xa9".encode("latin-1"))
    shows(prompt + "fw^C^Z^\\^I1<C3><A9>", "bytes above 127 shown by their codes")
    run.type("\x7f" * 7 + "1")
    shows(prompt + "fw1", "each byte erased whole")
    row = run.screen.cursor.y
    run.type("a" * 60)
    run.wait_until(lambda: run.screen.cursor.y == row + 1, "the answer wrapping to the next row")
    assert run.display()[row].rstrip() == (prompt + "fw1" + "a" * 60)[:80]
    run.type("\x7f" * 25)
    shows(prompt + "fw1" + "a" * 35, "erasing back across the wrap")
    assert run.display()[row + 1].strip() == ""
    run.type("\x15")
    shows(prompt, "the kill key erasing the whole answer")
    # An answer that fills its row exactly: Enter moves on to the next row, not one further.
    filling = "h" * (80 - len(prompt))
    run.type(filling + "\r")
    run.wait_for_text("Enter the domain name for this system: ")
    assert run.lines()[row:row + 3] == [prompt + filling, "",
                                        "Enter the domain name for this system:"]


def test_pppoe_user_name_with_a_blank_is_asked_again(tmp_path, run_of):
    """The PPPoE line separates its fields with blanks: a user name holding one would read back
    as a shorter name and a password that begins with the rest of it."""
    root = stage_root(tmp_path / "root")
    run = run_of(root)
    answer_all(run, short_answers_with({("Enter Address: ", "dhcp"): [
        ("Enter Address: ", "pppoe"),
        ("Enter PPPoE Username: ", "a b"),
        ("Enter PPPoE Username: ", "a\tb"),
        ("Enter PPPoE Username: ", "ab"),
        ("Enter PPPoE password: ", "pw"),
        ("Confirm the password: ", "pw"),
    ]}))
    run.wait_for_text(COMPLETION)
    refusal = "The PPPoE user name may not contain blanks or control characters."
    assert_block(run.lines(), [
        "Enter PPPoE Username: a b",
        refusal,
        "",
        "Enter PPPoE Username: a^Ib",
        refusal,
        "",
        "Enter PPPoE Username: ab",
        "",
        "Enter PPPoE password:",
    ])
    run.type("\r")
    assert run.wait_exit() == 0
    lines = config_path(root).read_text().split("\n")
    pppoe = [line for line in lines if line.startswith("pppoe user ")]
    assert pppoe == ["pppoe user ab pw"]


def test_typed_bytes_are_kept_and_validated(tmp_path, run_of):
    """Every typed byte stays in the answer: a host name with a tab or a byte above 127 is refused,
    a password keeps its tab, and what cannot show as itself shows in a visible form."""
    root = stage_root(tmp_path / "root")
    run = run_of(root)
    answer_all(run, short_answers_with({
        ("Enter the hostname for this system: ", "fw1"): [
            ("Enter the hostname for this system: ", "fw\t1"),
            ("Enter the hostname for this system: ", "fw\u00e91"),
            ("Enter the hostname for this system: ", "fw1")],
        ("Enter an administration password: ", "Adm1n pass"): [
            ("Enter an administration password: ", "pass\tword1")],
        ("Confirm the password: ", "Adm1n pass"): [("Confirm the password: ", "pass\tword1")],
        ("Enter username: ", ""): [
            ("Enter username: ", "us\u00e9r\x01"),
            ("Enter update password: ", "\x02pw\u00e9"),
            ("Confirm the password: ", "\x02pw\u00e9")],
    }))
    run.wait_for_text(COMPLETION)
    rows = run.lines()
    assert_block(rows, [
        "Enter the hostname for this system: fw^I1",
        "You must specify a valid hostname.",
        "A name holds only letters, digits, hyphens and dots.",
        "",
        "Enter the hostname for this system: fw<C3><A9>1",
        "You must specify a valid hostname.",
        "A name holds only letters, digits, hyphens and dots.",
        "",
        "Enter the hostname for this system: fw1",
    ])
    # Hidden answers show nothing at all, not even in their visible form.
    assert_block(rows, ["Enter an administration password:", "Confirm the password:", ""])
    assert_block(rows, ["Enter username: us<C3><A9>r^A", "Enter update password:", "",
                        "Confirm the password:", ""])
    assert "^B" not in run.text() and "word1" not in run.text()
    run.type("\r")
    assert run.wait_exit() == 0
    text = config_path(root).read_text()
    assert "\nhostname fw1\n" in text
    admin_hash = text.split("\n")[8].split(" ")[2]
    assert crypt("pass\tword1", admin_hash) == admin_hash
    assert crypt("password1", admin_hash) != admin_hash
    assert reginfo_path(root).read_bytes() == (b"UPDATE_USER=us\xc3\xa9r\x01\n"
                                               b"UPDATE_PASS=\x02pw\xc3\xa9\n")


def rows_at(lines, width):
    """The rows that lines take on a screen of width columns: a line fills as many rows as it
    needs and not one more (an empty line takes one row)."""
    rows = []
    for line in lines:
        rows += [line[i:i + width].rstrip() for i in range(0, len(line), width)] or [""]
    return rows


@pytest.mark.parametrize("width", [80, 40, 36, 34])
def test_a_line_that_fills_its_row_adds_no_empty_row(tmp_path, run_of, width):
    """80 columns is the appliance's console, where the time-server paragraph's first line and
    the date question fill their rows; at 40 they fill two; at 36 the host name question fills
    its row, at 34 the hidden administration password's question does."""
    run = run_of(stage_root(tmp_path / "root"), cols=width)
    # Questions wrap at these widths, so the answers are typed ahead, as an operator may.
    run.wait_for_text("Enter the hostname")
    run.type("\r" + "".join(answer + "\r" for _, answer in HAPPY_ANSWERS))
    run.wait_for_text(rows_at([COMPLETION], width)[0])
    rows = run.lines()
    server = default_time_server(run)
    for block in [
        ["Enter the hostname for this system: ",
         "You must specify a valid hostname.",
         "",
         "Enter the hostname for this system: fw1",
         "",
         "Enter the domain name for this system: example.net"],
        ["remote access to this device.",
         "",
         "Enter an administration password: ",
         "Confirm the password: ",
         "",
         "Detected network interface address assignment."],
        ["A timeserver should be specified to sync all firewall times to. This will ensure",
         "that IPSEC certificate creation and expiry times are valid and log data is",
         "properly timestamped. This server can be any host that is running the time",
         "server protocol. If you do not have a pefered server, you can use the default.",
         "",
         f"Time server [{server}]: "],
        [DATE_PROMPT,
         "New date time: ",
         "",
         "In order to obtain updates from the official Morvane.com update FTP server"],
    ]:
        assert_block(rows, rows_at(block, width))
    run.type("\r")
    assert run.wait_exit() == 0


# What the configuration's reader refuses, with the reason the interview gives for it.
REFUSED_CARD_ADDRESSES = [
    ("010.0.0.1", "A number of the address has a leading zero."),
    ("0x0a.0.0.1", "Not an address."),
    ("10.0.0.1/255.0.255.0", "The mask's bits are not contiguous."),
    ("10.0.0.1/08", "A number of the mask has a leading zero."),
    ("192.168.1.0/24", "The address is its network's own or broadcast address."),
    ("192.168.1.255/24", "The address is its network's own or broadcast address."),
    ("192.168.1.3/30", "The address is its network's own or broadcast address."),
    ("10.0.0.1/0", "A card's mask cannot be empty."),
    ("224.0.0.1", "Not an address a card can have."),
    ("0.0.0.0", "Not an address a card can have."),
    ("255.255.255.255", "Not an address a card can have."),
]


def test_what_the_reader_refuses_is_refused_with_its_reason(tmp_path, run_of):
    """Each answer the configuration's reader would refuse at boot is refused at its prompt, with
    why; the interview then writes only what the reader takes."""
    root = stage_root(tmp_path / "root")
    run = run_of(root)
    answer_all(run, short_answers_with({
        ("Enter the hostname for this system: ", "fw1"): [
            ("Enter the hostname for this system: ", "fw."),
            ("Enter the hostname for this system: ", "fw-"),
            ("Enter the hostname for this system: ", "a" * 64),
            ("Enter the hostname for this system: ", "fw1")],
        ("Enter Address: ", "dhcp"): [
            *[("Enter Address: ", address) for address, _ in REFUSED_CARD_ADDRESSES],
            ("Enter Address: ", "192.168.1.2/31")],
        ("Enter Address: ", ""): [("Enter Address: ", "")],
        ("Enter Address: ", "192.168.1.0/24"): [
            ("Enter the default gateway address: ", "10.0.0.1"),
            ("Enter the default gateway address: ", "192.168.1.254/24"),
            ("Enter the default gateway address: ", "192.168.1.3"),
            ("Enter Address: ", "192.168.1.0/24")],
    }))
    run.wait_for_text(COMPLETION)
    rows = run.lines()
    assert_block(rows, [
        "Enter the hostname for this system: fw.",
        "You must specify a valid hostname.",
        "A host name ends without a dot (the domain follows it).",
        "",
        "Enter the hostname for this system: fw-",
        "You must specify a valid hostname.",
        "A label of the name begins or ends with a hyphen.",
        "",
        "Enter the hostname for this system: " + "a" * 64,
        "You must specify a valid hostname.",
        "A host name is at most 63 characters.",
        "",
        "Enter the hostname for this system: fw1",
    ])
    for address, reason in REFUSED_CARD_ADDRESSES:
        assert_block(rows, [f"Enter Address: {address}", "", "Invalid address specification!",
                            reason, "", "Network interface: eth0"])
    assert_block(rows, [
        "Enter the default gateway address: 10.0.0.1",
        "Invalid address specification!",
        "The gateway is not on eth0's network.",
        "",
        "Enter the default gateway address: 192.168.1.254/24",
        "Invalid address specification!",
        "A gateway is written without a mask.",
        "",
        "Enter the default gateway address: 192.168.1.3",
        "",
    ])
    run.type("\r")
    assert run.wait_exit() == 0
    text = config_path(root).read_text()
    assert "\nhostname fw1\n" in text
    assert "\ninterface eth0 address 192.168.1.2/31\nroute 0.0.0.0/0 192.168.1.3\n" in text
