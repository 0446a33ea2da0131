"""The status page in a real browser: Debian's chromium, headless, against the real statusd on the
host over a staged root. It logs in (after a wrong password), sees the rates move and the plots
drawn (in the DOM and on the canvases), is served the staged certificate, and reboots through the
confirmation."""

import base64
import hashlib
import math
import re
import threading
import time

import pytest

from status_browser import available, chromium
from status_server import DEADLINE, PASSWORD, StatusServer, reader_fingerprint, wait_for

pytestmark = pytest.mark.skipif(not available(), reason="needs chromium and chromium-driver")

# Canvas pixels that are not the blank background: the drawn lines and the grid.
INKED_PIXELS = """
const c = arguments[0], ctx = c.getContext('2d');
const d = ctx.getImageData(0, 0, c.width, c.height).data;
let lines = 0;
for (let i = 0; i < d.length; i += 4) {
  const [r, g, b, a] = [d[i], d[i + 1], d[i + 2], d[i + 3]];
  if (a > 0 && !(r > 200 && g > 200 && b > 200)) lines++;
}
return lines;
"""


class Traffic:
    """Counters of the staged cards that grow while it runs, as a busy card's would."""

    def __init__(self, server):
        self.server = server
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run)

    def run(self):
        # Counters that only grow, at rates that swing slowly like real traffic: each is the
        # integral of its rate up to the moment of writing, so every sample sees its true rate.
        start = time.monotonic()

        def grown(base, swing, period, t):
            return int(base * t + swing * period * (1 - math.cos(t / period)))

        while not self.stop.wait(0.1):
            t = time.monotonic() - start
            self.server.set_net_dev({
                "eth0": (1000 + grown(900_000, 500_000, 4, t), 10 + grown(700, 350, 4, t),
                          2000 + grown(160_000, 90_000, 6, t), 20 + grown(220, 100, 6, t)),
                "eth1": (grown(8_000, 3_000, 3, t), grown(12, 5, 3, t),
                          grown(6_000, 2_000, 5, t), grown(8, 3, 5, t))})
            # 100 ticks a second, the busy share swinging between 15 and 55 percent.
            busy = grown(35, 20, 5, t)
            self.server.set_cpu(100 + busy * 2 // 3, 0, 100 + busy // 3, 800 + int(100 * t) - busy)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()


def text(driver, element_id):
    return driver.find_element("id", element_id).text


def log_in(driver, url, password):
    driver.get(url)
    wait_for(lambda: driver.find_element("id", "login").is_displayed(), "the login form")
    field = driver.find_element("id", "password")
    field.clear()
    field.send_keys(password)
    driver.find_element("id", "login-button").click()


def page_moving(driver, server):
    """Logs in and waits until both cards' rates moved and every plot has many points."""
    url = "https://127.0.0.1:%d/" % server.https_port
    log_in(driver, url, "not-the-password")
    wait_for(lambda: "Wrong password" in text(driver, "login-message"), "the wrong password")
    log_in(driver, url, PASSWORD)
    wait_for(lambda: driver.find_element("id", "status").is_displayed(), "the status page")
    wait_for(lambda: len(driver.find_elements("css selector", "#interfaces .interface")) == 2,
             "both cards")
    seen = set()

    def rates_moved():
        value = driver.find_element("css selector", "#if-eth0 .rxB").text
        if value and not value.startswith("0 "):
            seen.add(value)
        return len(seen) >= 3

    wait_for(rates_moved, "eth0's receive rate to change")
    for canvas in driver.find_elements("css selector", "canvas.plot"):
        wait_for(lambda: int(canvas.get_attribute("data-points") or 0) >= 16, "plot points")
    return url


RATE_LABEL = re.compile(r"^(\d+(?:\.\d+)?) ([kMG]?)B/s$")
PREFIX = {"": 1, "k": 1024, "M": 1024 ** 2, "G": 1024 ** 3}


def rate_of(label):
    match = RATE_LABEL.match(label)
    assert match, label
    return float(match[1]) * PREFIX[match[2]]


def scale_labels(driver, frame):
    return [frame.find_element("css selector", ".y-" + part).text
            for part in ("max", "mid", "zero")], \
        [span.text for span in frame.find_elements("css selector", ".x-axis span")]


def check_scales(driver):
    """Every plot says its scale: the top, the middle and zero in the units of the figures
    beside it, the top at or above the largest value drawn and a round figure near it, and the
    ten minutes of its time axis."""
    frame = driver.find_element("css selector", "#utilization .plot-frame")
    assert scale_labels(driver, frame) == (["100 %", "50 %", "0 %"],
                                           ["10 min ago", "5 min ago", "now"])
    for card in driver.find_elements("css selector", "#interfaces .interface"):
        frame = card.find_element("css selector", ".plot-frame")
        (top, middle, zero), times = scale_labels(driver, frame)
        canvas = frame.find_element("css selector", "canvas")
        peak = float(canvas.get_attribute("data-peak"))
        drawn_max = float(canvas.get_attribute("data-max"))
        assert rate_of(top) == pytest.approx(drawn_max, rel=0.01), (top, drawn_max)
        assert peak <= drawn_max <= max(2.5 * peak, 1), (top, peak)
        assert rate_of(middle) == pytest.approx(drawn_max / 2, rel=0.01), (middle, top)
        assert zero == "0"
        assert times == ["10 min ago", "5 min ago", "now"]
        # The same unit as the rate rows beside the plot.
        assert card.find_element("css selector", ".rxB").text.endswith("B/s")


def test_login_rates_plots_certificate_and_reboot(tmp_path):
    with StatusServer(tmp_path) as server, Traffic(server), chromium(tmp_path) as driver:
        url = page_moving(driver, server)
        assert text(driver, "firmware") == "2.00.123"
        assert text(driver, "model") == "GX-710"
        assert text(driver, "host") == "fw1.example.com"
        assert "password admin ******** encrypted" in text(driver, "config")
        assert server.hash not in driver.page_source
        assert "Pppoe-Secret-9" not in driver.page_source
        assert driver.find_element("css selector", "#if-eth1 .configured").text == \
            "192.168.1.1/24"
        # The canvases carry ink, not only a point count: every sample put a stroke there.
        for canvas in driver.find_elements("css selector", "canvas.plot"):
            points = int(canvas.get_attribute("data-points"))
            assert driver.execute_script(INKED_PIXELS, canvas) >= points
        check_scales(driver)
        driver.save_screenshot(str(tmp_path / "page.png"))
        # The session cookie is out of the page's reach.
        assert "statusd_session" not in driver.execute_script("return document.cookie")
        cookies = {c["name"]: c for c in driver.get_cookies()}
        assert cookies["statusd_session"]["secure"] and cookies["statusd_session"]["httpOnly"]
        assert cookies["statusd_session"]["sameSite"] == "Strict"

        # The certificate the browser was served is the staged one, by the reader's fingerprint.
        driver.execute_cdp_cmd("Network.enable", {})
        driver.get(url)
        wait_for(lambda: driver.find_element("id", "status").is_displayed(), "the page again")
        served = wait_for(lambda: driver.execute_cdp_cmd(
            "Network.getCertificate", {"origin": url[:-1]}).get("tableNames"), "the certificate")
        served = {"tableNames": served}
        der = base64.b64decode(served["tableNames"][0])
        digest = hashlib.sha256(der).hexdigest().upper()
        assert ":".join(digest[i:i + 2] for i in range(0, 64, 2)) == \
            reader_fingerprint(server.certificate)

        calls = server.root / "reboot-calls"
        driver.find_element("id", "reboot").click()
        wait_for(lambda: driver.find_element("id", "reboot-question").is_displayed(),
                 "the question")
        assert text(driver, "reboot-question").startswith("Reboot Firewall?")
        driver.find_element("id", "reboot-no").click()
        wait_for(lambda: not driver.find_element("id", "reboot-question").is_displayed(),
                 "the question to close")
        assert not calls.exists()
        driver.find_element("id", "reboot").click()
        wait_for(lambda: driver.find_element("id", "reboot-question").is_displayed(),
                 "the question")
        driver.find_element("id", "reboot-yes").click()
        wait_for(lambda: driver.find_element("id", "rebooting").is_displayed(), "Rebooting...")
        assert text(driver, "rebooting") == "Rebooting..."
        assert calls.read_text() == "called with 0 arguments\n"
        assert driver.get_log("browser") == [] or all(
            "statusd" not in entry["message"] for entry in driver.get_log("browser"))
