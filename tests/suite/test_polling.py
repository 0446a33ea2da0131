"""The suite's one wait (lib/polling.py) and the interview driver on it (lib/interview.py): a
wait returns the condition's value, fails naming what it awaited and what it last saw, ends
early when what it waits on has ended, and the driver answers each question once."""

import time

import pytest

import polling
from interview import Answers, Steps, drive_interview


def test_returns_the_first_true_value_of_the_condition():
    values = iter([None, 0, "", "ready", "later"])
    assert polling.wait_until(lambda: next(values), "a value", 5, interval=0) == "ready"


def test_a_timeout_names_what_was_awaited_and_what_was_last_seen():
    looks = []
    started = time.monotonic()
    with pytest.raises(polling.WaitTimeout) as failure:
        polling.wait_for_value(lambda: looks.append(1) or len(looks), lambda n: n < 0,
                               "a negative count", 0.2)
    assert time.monotonic() - started >= 0.2
    message = str(failure.value)
    assert "waiting for a negative count" in message
    assert f"last seen: {len(looks)}" in message and len(looks) > 1


def test_the_step_runs_between_looks_instead_of_a_sleep():
    fed = []
    assert polling.wait_until(lambda: len(fed) >= 3 and fed, "three feeds", 5,
                              step=lambda: fed.append("x")) == ["x", "x", "x"]


def test_an_end_gets_one_last_look_then_fails_at_once():
    state = {"ended": False, "value": None}

    def step():
        state["ended"] = True

    # What the end brought is still taken.
    def brought():
        if state["ended"]:
            state["value"] = "last words"
        return None

    assert polling.wait_until(lambda: state["value"], "the last words", 5, step=step,
                              ended=lambda: brought() or ("it ended" if state["ended"] else None)
                              ) == "last words"
    started = time.monotonic()
    with pytest.raises(polling.WaitEnded, match="it ended before the answer; last seen: None"):
        polling.wait_until(lambda: None, "the answer", 60, step=step,
                           ended=lambda: "it ended" if state["ended"] else None)
    assert time.monotonic() - started < 30


class Screen:
    """A scripted screen: each question shows after the answer to the one before was typed."""

    def __init__(self, questions):
        self.questions = list(questions)
        self.rows = []
        self.typed = []
        self.reads = 0
        self.show()

    def show(self):
        if self.questions:
            self.rows.append(self.questions.pop(0))

    def read(self):
        self.reads += 1
        row = self.rows[-1]
        return tuple(self.rows), len(row), len(self.rows) - 1

    def type_line(self, text):
        self.typed.append(text)
        self.rows[-1] += text
        self.show()


def test_the_driver_replays_steps_once_each_and_counts_what_it_answered():
    screen = Screen(["Enter Address: ", "Enter Address: ", "Time server [ntp.example.net]: ",
                     "Confirm the password: "])
    asked = {}
    drive_interview(screen.read, screen.type_line,
                    Steps([("Enter Address: ", "a"), ("Enter Address: ", ""),
                           ("Time server [", "t"), ("Confirm the password: ", "p")], asked),
                    first_timeout=5, timeout=5)
    assert screen.typed == ["a", "", "t", "p"]
    assert asked == {"Enter Address: ": 2, "Time server [": 1, "Confirm the password: ": 1}


def test_the_driver_fails_on_a_question_it_has_no_answer_for():
    screen = Screen(["Enter the hostname for this system: ", "Enter Timezone: "])
    with pytest.raises(polling.WaitTimeout, match=r"(?s)expecting 'Enter Address: '.*Timezone"):
        drive_interview(screen.read, screen.type_line,
                        Steps([("Enter the hostname for this system: ", "fw1"),
                               ("Enter Address: ", "x")]), first_timeout=5, timeout=0.3)
    assert screen.typed == ["fw1"]


def test_the_rule_answers_by_the_question_until_the_completion_shows():
    screen = Screen(["Enter the hostname for this system: ", "Enter Address: ", "Enter Address: ",
                     "Enter the default gateway address: ", "Enter Address: ", "New date time: ",
                     "Setup interview completed. Press ENTER"])
    answers = Answers("fw9", "user9", dates=["01/02/2031 03:04:05"])
    rows = drive_interview(screen.read, screen.type_line, answers,
                           until="Setup interview completed.", first_timeout=5, timeout=5)
    assert screen.typed == ["fw9", "192.168.1.1/24", "", "192.168.1.254", "192.168.1.0/24",
                            "01/02/2031 03:04:05"]
    assert rows[-1] == "Setup interview completed. Press ENTER"
    assert set(answers.dated_at) == {"01/02/2031 03:04:05"}
