"""The one driver of the first-boot interview, on any screen that shows it: the firstrun binary
on a pseudo-terminal here, the appliance's serial console or its screen in a virtual machine.

It answers the question that the cursor's row ends in, once: after an answer it waits for the
screen to change before it answers again. What it answers comes from a source of replies: Steps
replays a list of (prompt, answer) pairs in order, Answers knows the reply to each question of
the interview by its text, whatever the number of cards.
"""

import time

import deadlines
import polling

COMPLETED = "Setup interview completed. Press ENTER to continue loading the system."

# The answers of one whole interview on the three cards of the fixtures, in order.
HAPPY_ANSWERS = [
    ("Enter the hostname for this system: ", "fw1"),
    ("Enter the domain name for this system: ", "example.net"),
    ("Enter a DNS server address: ", "192.168.1.53"),
    ("Enter an administration password: ", "Adm1n pass"),
    ("Confirm the password: ", "Adm1n pass"),
    ("Enter Address: ", "192.168.1.1/24"),
    ("Enter Address: ", ""),
    ("Enter Address: ", "10.0.0.1/255.0.0.0"),
    ("Enter the default gateway address: ", "192.168.1.254"),
    ("Enter Address: ", "192.168.1.0/24"),
    ("Enter Timezone: ", "pst"),
    ("Time server [", ""),
    ("New date time: ", ""),
    ("Enter username: ", "acme"),
    ("Enter update password: ", "Upd4te pass"),
    ("Confirm the password: ", "Upd4te pass"),
]

SECRETS = ["Adm1n pass", "Upd4te pass"]
ADMIN_PASSWORD, UPDATE_PASSWORD = SECRETS


def asks(row, prompt):
    """The cursor's row (up to the cursor) waits on prompt. A prompt that ends in "[" is the
    beginning of a question that offers its default in brackets."""
    if prompt.endswith("["):
        return prompt in row and row.endswith("]: ")
    return row.endswith(prompt)


class Steps:
    """Replays steps, (prompt, answer) pairs, in order: the next answer goes to the next
    showing of its prompt. asked: a terminal's count of the showings answered per prompt
    (Terminal.asked), kept up to date so that the terminal's own ask() goes on after these."""

    def __init__(self, steps, asked=None):
        self.steps = list(steps)
        self.next = 0
        self.asked = asked

    @property
    def done(self):
        return self.next == len(self.steps)

    def expecting(self):
        return repr(self.steps[self.next][0]) if not self.done else "nothing more"

    def reply(self, row):
        if self.done:
            return None
        prompt, answer = self.steps[self.next]
        if not asks(row, prompt):
            return None
        self.next += 1
        if self.asked is not None:
            self.asked[prompt] = self.asked.get(prompt, 0) + 1
        return answer


class Answers:
    """The interview's answers by the question at the cursor, whatever the number of cards: the
    first card fixed, the others inactive; dates answered in turn, then accepted."""

    done = False

    def __init__(self, hostname, user, dates=(), on_date=None):
        self.hostname, self.user = hostname, user
        self.dates = list(dates)
        self.on_date = on_date
        self.cards = 0
        self.gateway_asked = self.update_asked = False
        self.dated_at = {}

    def expecting(self):
        return "a question of the interview"

    def reply(self, row):
        """The answer to the question that row (the cursor's row up to the cursor) ends in, or
        None when it holds no question."""
        fixed = {
            "Enter the hostname for this system: ": self.hostname,
            "Enter the domain name for this system: ": "example.net",
            "Enter a DNS server address: ": "192.168.1.53",
            "Enter an administration password: ": ADMIN_PASSWORD,
            "Enter Timezone: ": "pst",
            "Enter username: ": self.user,
        }
        if row in fixed:
            return fixed[row]
        if row == "Confirm the password: ":
            return UPDATE_PASSWORD if self.update_asked else ADMIN_PASSWORD
        if row == "Enter update password: ":
            self.update_asked = True
            return UPDATE_PASSWORD
        if row == "Enter the default gateway address: ":
            self.gateway_asked = True
            return "192.168.1.254"
        if row == "Enter Address: ":
            if self.gateway_asked:
                return "192.168.1.0/24"
            self.cards += 1
            return "192.168.1.1/24" if self.cards == 1 else ""
        if row.startswith("Time server [") and row.endswith("]: "):
            return ""
        if row == "New date time: ":
            if not self.dates:
                return ""
            date = self.dates.pop(0)
            if self.on_date:
                self.on_date(date)
            self.dated_at[date] = time.monotonic()
            return date
        return None


def drive_interview(read_screen, type_line, replies, until=None, first_timeout=deadlines.BOOT,
                    timeout=deadlines.GUEST):
    """Answers the questions that replies has answers for, until replies is done or the screen
    shows until (a text, such as COMPLETED); returns the last screen's rows. replies: a Steps, an
    Answers, or anything with their reply(row) (and, optionally, done and expecting()). read_screen() gives
    (rows, x, y): the screen, once more of it is read, and its cursor; type_line(text) types
    text and Enter. The first question may take first_timeout seconds to come (a boot), every
    later one timeout."""
    answered = None
    last = [None]
    limit = first_timeout

    def next_question():
        state = last[0] = read_screen()
        rows, x, y = state
        if until is not None and any(until in row for row in rows):
            return ("end",)
        if state != answered:
            reply = replies.reply(rows[y][:x])
            if reply is not None:
                return ("answer", reply)
        return None

    def screen():
        rows = last[0][0] if last[0] else ()
        expecting = getattr(replies, "expecting", lambda: "a question it answers")()
        return f"expecting {expecting}; screen:\n" + "\n".join(r.rstrip() for r in rows)

    while not (until is None and getattr(replies, "done", False)):
        step = polling.wait_until(next_question, "the interview's next question", limit,
                                  seen=screen, interval=0)
        if step[0] == "end":
            break
        type_line(step[1])
        answered = last[0]
        limit = timeout
    return last[0][0] if last[0] else ()
