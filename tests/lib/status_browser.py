"""Debian's chromium, headless, driven through chromedriver (python3-selenium), for the status
page's browser test and its picture.

    with chromium(tmp_path) as driver:
        driver.get(server_url)

It runs with a new empty profile, no network of its own beyond the page (no QUIC, no background
networking, no component updates, no sync), and accepts the test's self-signed certificate; the
test checks the certificate it was served against the staged one itself. --no-sandbox only as root.
"""

import contextlib
import os
import shutil

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
WINDOW = (1280, 1180)


def available():
    return os.access(CHROMIUM, os.X_OK) and os.access(CHROMEDRIVER, os.X_OK)


@contextlib.contextmanager
def chromium(tmp_path):
    profile = tmp_path / "chromium-profile"
    if profile.exists():
        shutil.rmtree(profile)
    profile.mkdir(parents=True)
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--disable-default-apps", "--disable-extensions",
                 "--ignore-certificate-errors", "--hide-scrollbars", "--force-device-scale-factor=1",
                 "--user-data-dir=%s" % profile, "--window-size=%d,%d" % WINDOW):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    service = Service(executable_path=CHROMEDRIVER, log_path=str(tmp_path / "chromedriver.log"))
    driver = webdriver.Chrome(service=service, options=options)
    try:
        driver.set_window_size(*WINDOW)
        yield driver
    finally:
        driver.quit()
