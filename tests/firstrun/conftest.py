import pytest

from firstrun_driver import Firstrun


@pytest.fixture
def run_of():
    """Starts firstrun runs (Firstrun's arguments) and kills whatever is left of them afterwards."""
    runs = []

    def make(*args, **kwargs):
        run = Firstrun(*args, **kwargs)
        runs.append(run)
        return run

    yield make
    for run in runs:
        run.kill()
