"""A pytest plugin (-p ci_skips) for every run of the suite: under CI=true a skipped test is a failed
one, with its reason. The CI machine has all that any test needs (root, network namespaces, the
boot test's image, the tools of scripts/install-deps.sh), so a skip there is a test that silently
did not run; elsewhere -rs lists the skips."""

import os

import pytest


def skip_reason(report):
    if isinstance(report.longrepr, tuple) and len(report.longrepr) == 3:
        return report.longrepr[2]
    return str(report.longrepr)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    if os.environ.get("CI") == "true" and report.skipped and not hasattr(report, "wasxfail"):
        report.outcome = "failed"
        report.longrepr = f"skipped under CI=true, where it must run: {skip_reason(report)}"
