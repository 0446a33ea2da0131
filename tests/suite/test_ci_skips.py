"""The suite's own rule on skips (lib/ci_skips.py): listed with their reasons everywhere, and under
CI=true each one is a failure that names its reason, while passing tests stay passed."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

LIB = Path(__file__).resolve().parents[1] / "lib"
FIXTURE = '''
import pytest

@pytest.mark.skipif(True, reason="needs a network namespace")
def test_marked():
    pass

def test_skipped_inside():
    pytest.skip("needs the boot image")

def test_runs():
    pass
'''


def run_pytest(tmp_path, ci):
    (tmp_path / "test_fixture.py").write_text(FIXTURE)
    env = {key: value for key, value in os.environ.items() if key != "CI"}
    env["PYTHONPATH"] = str(LIB)
    if ci is not None:
        env["CI"] = ci
    return subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-p",
                           "ci_skips", "-rfEs", "test_fixture.py"], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=120)


@pytest.mark.parametrize("ci", [None, "false"])
def test_outside_ci_skips_are_listed_with_their_reasons(tmp_path, ci):
    run = run_pytest(tmp_path, ci)
    assert run.returncode == 0, run.stdout
    assert "SKIPPED [1] test_fixture.py:4: needs a network namespace" in run.stdout
    assert "SKIPPED [1] test_fixture.py:9: needs the boot image" in run.stdout
    assert "1 passed, 2 skipped" in run.stdout


def test_under_ci_a_skip_fails_with_its_reason(tmp_path):
    run = run_pytest(tmp_path, "true")
    assert run.returncode == 1, run.stdout
    assert "skipped under CI=true, where it must run: Skipped: needs a network namespace" in \
        run.stdout
    assert "skipped under CI=true, where it must run: Skipped: needs the boot image" in run.stdout
    assert "1 failed, 1 passed, 1 error" in run.stdout
