"""Fault runs of the whole system under Wine.

Chaotic runs: the launcher, copied into a fresh folder, runs end to end
while the simulator answers at random (chaos mode, seeded) and a random user
answers every box with one of its buttons, presses "Update coin recycler" a
random number of times and then closes the main window. A watchdog bounds
each run. After every run: the launcher has ended, no crash dialog came up,
nothing hung, and nothing is left in the launcher folder.

Process and file faults: the updater killed during an update, a staged image
held open by another program at clean-up, two launchers started at once.
(A launcher killed while its updater runs is covered in test_launcher.py.)

Meanwhile the user, and Windows, act on the windows at random moments of
every phase (the load, the questions, the write, the verifying wait, the
report): the main window, the wait window or another program brought to the
front; Enter, Space, Esc or Alt+F4 typed into whatever has the focus; a click
on the disabled main window or on its buttons; the end of the session asked
for, with and without ENDSESSION_CLOSEAPP; a second updater started from
another folder; a quit posted to the windows' thread; a close posted to
every window of the updater, as a task killer without force does. A quit,
an end of the session agreed to, or a close while idle, may end the updater
once it is no longer busy; outside an update run a box may take a posted
close as Esc.

From outside, during every write and its verifying wait until the report has
been answered: the write mark can be opened, the end of the session is
refused, and (once per write, at a random moment) a second updater says
that an update is running; exactly one update call per confirmed command;
every box goes only on an answer (never on a posted close), one at a time,
none twice in one update run. After the run no process, no file (launcher folder, temporary folder)
and neither the machine's lock nor the write mark is left.

Beyond that, each chaotic run checks what the user saw against the call
log: the version lists always hold their ten lines in their layout, no
update call without an accepted warning, "Device updated correctly." only
after an update call whose result reads as success, every call after the
start-up to one generation, every object created, called and released on
one thread, Terminate at most once and last.

A failing chaotic run names its seed; replay it with
    bench/fault_runs.sh --seed N
The component gives the same answers to the same calls; the user's moments
follow the clock, so a replay may take another path where timing decides.
bench/fault_runs.sh COUNT runs many more seeds and prints a table.
"""

import collections
import os
import random
import shutil
import signal
import subprocess
import time
from dataclasses import dataclass, field
from pathlib import Path

import pytest

from control_ids import IDC_COMMAND1, IDC_COMMAND2, IDC_LBLINFO, IDC_LIST1, IDC_LIST2, IDCANCEL, IDNO, IDOK, IDYES
from control_ids import RENOVO_CLASS_ESPERA as ESPERA, RENOVO_CLASS_INICIAL as INICIAL
from wine import App, E2EError, poll, read_calls, win_path, write_scenario

LAUNCHER = "Launcher"
RENOVO = "Renovo"
FIRST_PAYLOAD = "Error al cargar recursos de aplicaci\u00f3n"
STAGED = ("Renvx.exe", "SMARTHOPPER", "SMARTPAYOUT")
# Wine's crash dialog (winedbg) and the C runtime's abort box.
CRASH_TITLES = ("Program Error", "Microsoft Visual C++ Runtime Library", "Runtime Error!")

# Chosen so that the short batch holds start-up failures as well as runs that
# reach the update call, two of them with a close request during the update,
# and several whose windows are brought to the front, clicked or typed into
# during the write, its verifying wait and its report (7, 11, 39, 1007, 1015).
CI_SEEDS = [int(s) for s in os.environ.get("FAULT_SEEDS", "1 2 3 5 7 11 17 39 1007 1015").split()]
WATCHDOG_S = 60


# ---------------------------------------------------------------------------
# Processes by folder


def wine_processes(prefix, marker, exe=None):
    """Linux pids of the processes of the Wine prefix `prefix` whose command
    line names `marker` and, if given, the executable `exe`. Other users of
    the machine run Wine too; only our prefix counts."""
    want = b"WINEPREFIX=" + str(prefix).encode() + b"\0"
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            cmd = (entry / "cmdline").read_bytes().replace(b"\0", b" ").decode("utf-8", "replace")
            if marker not in cmd or (exe and exe.lower() not in cmd.lower()):
                continue
            if want not in (entry / "environ").read_bytes() + b"\0":
                continue
        except OSError:
            continue
        found.append(int(entry.name))
    return found


def kill_pids(pids):
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def crash_windows(probe):
    return [w for w in probe.windows(0, "#32770") if w["title"] in CRASH_TITLES]


def names(folder):
    return {p.name for p in Path(folder).iterdir()}


# ---------------------------------------------------------------------------
# One launcher run in a folder of its own


class Launch:
    """Lanzo.exe copied into `root/name`, started with its own temporary
    folder, scenario and call log (all beside the launcher folder, so that
    only the launcher's own files can be left in it)."""

    def __init__(self, bed, root, name, scenario=None, start=True):
        self.bed = bed
        self.folder = Path(root) / name
        self.folder.mkdir(parents=True, exist_ok=True)
        self.marker = name
        side = Path(root) / (name + "-side")
        side.mkdir(exist_ok=True)
        self.temp = side / "temp"
        self.temp.mkdir(exist_ok=True)
        self.log = side / "calls.log"
        scen = write_scenario(side / "scenario.txt", scenario or {})
        self.env = {"TEMP": win_path(self.temp), "TMP": win_path(self.temp),
                    "ARCONSIM_SCENARIO": win_path(scen), "ARCONSIM_LOG": win_path(self.log)}
        exe = self.folder / "Lanzo.exe"
        if not exe.exists():
            shutil.copy(bed.exe("Lanzo.exe"), exe)
        self.app = self.start() if start else None

    def start(self):
        return App(self.bed.probe, self.folder / "Lanzo.exe", self.folder, "normal", env=self.env,
                   caption=LAUNCHER, log_path=self.log)

    def updaters(self):
        return wine_processes(self.bed.wine.prefix, self.marker, "Renvx.exe")

    def end_everything(self):
        kill_pids(self.updaters())
        if self.app:
            self.app.kill()

    def calls(self):
        return read_calls(self.log)


# ---------------------------------------------------------------------------
# What a technician and Windows do to the windows meanwhile

WRITE_MARK = "Global\\Cofrex.Renovo.FirmwareWrite"
MACHINE_LOCK = "Global\\Cofrex.Renovo.FirmwareUpdate"
ANOTHER_UPDATE = "Another firmware update is running on this computer."
ANOTHER_OPEN = "Another firmware update program is open on this computer. Close it first, then start this one again."
VERIFYING = "Verifying ...."
CONNECTING = "Connecting ....."
TOO_OLD = "\u00a1WARNING!\r\nIt is not possible to update the firmware of the banknote module"
# Boxes after which a confirmed command rightly writes nothing: a downgrade
# (perhaps declined), an image changed since the load, a banknote module too
# old, a write turned away because another call still ran.
REFUSALS = ("The current version of the device is the same or newer", "The firmware file ", TOO_OLD,
            "The device service is still busy")
WM_QUERYENDSESSION, WM_ENDSESSION, ENDSESSION_CLOSEAPP = 0x11, 0x16, 0x1

PHASES = ("load", "questions", "write", "verifying", "report")
WRITE_PHASES = ("write", "verifying", "report")
# Kind and weight; a second updater costs a process start, and a quit ends
# the run once the updater is no longer busy, so both come less often.
EVENTS = {"activate main": 3, "activate wait": 3, "activate other program": 2, "Enter": 2, "Space": 2, "Esc": 2,
          "Alt+F4": 2, "click main window": 2, "click its buttons": 2, "end of session": 1,
          "end of session (close app)": 1, "second updater": 1, "posted quit": 0.5, "closes posted to its windows": 1.5}
KEYS = {"Enter": "ENTER", "Space": "SPACE", "Esc": "ESC", "Alt+F4": "alt+F4"}
# After the last answer of a run the write mark goes just before the wait
# window does; this long the window may stay after the mark has gone.
MARK_GRACE_S = 1.5


def key_answer(box, key):
    """The button a key presses in a standard message box, or None."""
    ids = [b["id"] for b in box["buttons"]]
    if key in ("ENTER", "SPACE"):
        return box["default"] or (ids[0] if ids else None)
    if IDCANCEL in ids:
        return IDCANCEL
    return IDOK if ids == [IDOK] else None


@dataclass
class UpdateWatch:
    """One update run as seen from outside: the wait window that a confirmed
    command opened, from its first sight until it has gone."""
    hwnd: int
    baseline: int  # update calls before the command was confirmed
    boxes: dict = field(default_factory=dict)  # hwnd -> text of the boxes shown meanwhile
    write_seen: float = 0.0  # when the write mark was first seen held
    checked: bool = False  # the scheduled checks from outside have run
    check_at: float = 0.0
    mark_missing: float = 0.0
    mark_flagged: bool = False


@dataclass
class RunReport:
    seed: int
    rate: int = 0
    seconds: float = 0.0
    faults: collections.Counter = field(default_factory=collections.Counter)
    events: list = field(default_factory=list)  # (seconds into the run, kind, phase), in order
    boxes: list = field(default_factory=list)
    presses: int = 0
    impatient: bool = False  # asked the main window to close during an update
    updates: int = 0
    crash: str = ""
    hang: str = ""
    leftovers: list = field(default_factory=list)
    violations: list = field(default_factory=list)

    @property
    def clean(self):
        return not (self.crash or self.hang or self.leftovers or self.violations)

    @property
    def event_counts(self):
        return collections.Counter((kind, phase) for _, kind, phase in self.events)

    @property
    def event_during_write(self):
        return any(phase in WRITE_PHASES for _, _, phase in self.events)

    def violation(self, text):
        if text not in self.violations:
            self.violations.append(text)

    def describe(self):
        parts = [f"seed {self.seed} (rate {self.rate}%, {self.seconds:.1f} s, {self.presses} presses,"
                 f"{' a close during an update,' if self.impatient else ''}"
                 f" {self.updates} update calls, {sum(self.faults.values())} faults,"
                 f" {len(self.events)} window events)"]
        if self.crash:
            parts.append(f"crash: {self.crash}")
        if self.hang:
            parts.append(f"hang: {self.hang}")
        if self.leftovers:
            parts.append(f"left behind: {self.leftovers}")
        parts += [f"violation: {v}" for v in self.violations]
        parts.append("boxes: " + "; ".join(f"{t[:60]!r} -> {a}" for t, a in self.boxes))
        parts.append("window events: " + ", ".join(f"{t:.1f} s {k} ({p})" for t, k, p in self.events))
        return "\n  ".join(parts)


class SecondFolder:
    """An updater copied into a folder of its own, as another launcher would
    stage it, with its own scenario and call log."""

    def __init__(self, bed, root, name):
        self.bed = bed
        self.folder = Path(root) / name
        self.folder.mkdir(parents=True, exist_ok=True)
        shutil.copy(bed.exe("Renovo.exe"), self.folder / "Renovo.exe")
        self.log = self.folder / "calls.log"
        scen = write_scenario(self.folder / "scenario.txt", {})
        self.env = {"ARCONSIM_SCENARIO": win_path(scen), "ARCONSIM_LOG": win_path(self.log)}

    def start(self):
        return App(self.bed.probe, self.folder / "Renovo.exe", self.folder, "normal", env=self.env, caption=RENOVO,
                   log_path=self.log)


# ---------------------------------------------------------------------------
# A chaotic run


class ChaosRun:
    """One launcher run with chaos seeded by `seed`; a random user, drawing
    from the same seed, answers every box, presses "Update coin recycler",
    closes the main window, and meanwhile acts on the windows at random
    moments of every phase. The invariants of a write are checked from
    outside while it lasts."""

    def __init__(self, bed, root, seed, watchdog, rate):
        self.bed, self.probe, self.root, self.seed = bed, bed.probe, Path(root), seed
        self.rng = random.Random(seed)
        # The window events draw from a stream of their own, so that the
        # component's answers and the user's other choices stay those of
        # the same seed without them.
        self.erng = random.Random(f"window events {seed}")
        self.report = RunReport(seed, rate=rate if rate is not None else self.rng.choice([10, 20, 30, 45]))
        self.scenario = {"chaos": seed, "chaos.rate": self.report.rate, "chaos.delay_ms": 300,
                         "update.ms": self.rng.choice([100, 800, 2000])}
        self.watchdog = watchdog
        self.event_rate = self.erng.choice([0.03, 0.08, 0.15])  # per look at the windows
        self.launch = None
        self.notepad = None  # another program's window to bring to the front
        self.others = []
        self.second = None  # the folder of the second updater
        self.second_apps = []
        self.main_seen = False
        self.watch = None
        self.last_answer = 0.0
        self.updates_at_answer = 0
        self.known_boxes = {}  # hwnd -> [text, answered]

    # What is on the screen ------------------------------------------------

    def updater_pids(self):
        return {a.pid for a in self.second_apps}

    def boxes(self):
        theirs = self.updater_pids()
        return [b for b in self.probe.boxes(RENOVO) + self.probe.boxes(LAUNCHER) if b["text"] and b["pid"] not in theirs]

    def look(self):
        self.mains_all = self.probe.windows(0, INICIAL)
        self.mains = [w for w in self.mains_all if w["visible"]]
        self.esperas = [w for w in self.probe.windows(0, ESPERA) if w["visible"]]
        self.current_boxes = self.boxes()
        self.main_seen = self.main_seen or bool(self.mains)

    def update_calls(self):
        return sum(1 for c in self.launch.calls() if c.op == "UpdateSmartFirmware")

    def in_write(self):
        """Surely inside a write: the mark was seen, and since then either
        nothing was answered or a box of the run is up."""
        w = self.watch
        return bool(w and w.write_seen and (self.current_boxes or self.last_answer < w.write_seen))

    def phase(self):
        if not self.main_seen:
            return "load"
        if self.in_write():
            if self.current_boxes:
                return "report"
            label = self.label()
            return "verifying" if label == VERIFYING else "write"
        if self.current_boxes:
            return "questions"
        if self.watch and not self.watch.write_seen:
            return "questions"  # the run's own questions come before its write
        return None

    def is_cover(self, espera):
        try:
            return self.probe.control(espera["hwnd"], IDC_LBLINFO)["text"] == CONNECTING
        except E2EError:
            return True  # gone already

    def label(self):
        try:
            return self.probe.control(self.watch.hwnd, IDC_LBLINFO)["text"]
        except E2EError:
            return None

    # The write, watched from outside -------------------------------------

    def follow_update(self, now):
        # The start-up's cover goes just after the main window shows.
        espera = self.esperas[0] if self.esperas and self.main_seen else None
        if espera and not self.watch and self.is_cover(espera):
            espera = None
        if self.watch and (not espera or espera["hwnd"] != self.watch.hwnd):
            self.end_watch()
        if espera and not self.watch:
            self.watch = UpdateWatch(espera["hwnd"], self.updates_at_answer)
            self.deadline += 30  # a banknote module's wait is 25 s
        if not self.watch:
            return
        for box in self.current_boxes:
            if box["hwnd"] not in self.watch.boxes:
                if box["text"] in self.watch.boxes.values() and not box["text"].startswith(TOO_OLD):
                    self.report.violation(f"{box['text'][:60]!r} shown twice in one update run")
                self.watch.boxes[box["hwnd"]] = box["text"]
        self.check_mark(now)

    def check_mark(self, now):
        w = self.watch
        if self.probe.mutex_exists(WRITE_MARK):
            if not w.write_seen:
                w.write_seen = now
                w.check_at = now + self.erng.uniform(0, 5)
            w.mark_missing = 0.0
            return
        if not w.write_seen or w.mark_flagged:
            return
        if self.in_write():
            w.mark_flagged = True
            self.report.violation(f"the write mark was let go during the {self.phase()}")
        elif not w.mark_missing:
            w.mark_missing = now
        elif now - w.mark_missing > MARK_GRACE_S:
            w.mark_flagged = True
            self.report.violation(f"the write mark was let go {MARK_GRACE_S} s before the end of the update run")

    def end_watch(self):
        w, self.watch = self.watch, None
        made = self.update_calls() - w.baseline
        texts = list(w.boxes.values())
        if made > 1 or (made == 0 and not any(t.startswith(REFUSALS) for t in texts)):
            self.report.violation(f"{made} update calls for one confirmed command (boxes: {[t[:40] for t in texts]})")

    def scheduled_checks(self, now):
        """Once in every write, at a random moment of it (if it lasts that
        long): a second updater and the end of the session."""
        w = self.watch
        if w and w.write_seen and not w.checked and now >= w.check_at and self.in_write():
            w.checked = True
            self.event("second updater")
            self.event(self.erng.choice(["end of session", "end of session (close app)"]))

    # Boxes -----------------------------------------------------------------

    def note_boxes(self):
        """Every box the user saw goes only on an answer."""
        now_up = {b["hwnd"] for b in self.current_boxes}
        for hwnd, (text, answered) in list(self.known_boxes.items()):
            if hwnd not in now_up and not self.probe_box_alive(hwnd):
                del self.known_boxes[hwnd]
                if not answered:
                    self.report.violation(f"the box {text[:60]!r} went without an answer")
        for box in self.current_boxes:
            self.known_boxes.setdefault(box["hwnd"], [box["text"], False])
        if len(self.current_boxes) > 1:
            self.report.violation("two boxes at once: " + "; ".join(repr(b["text"][:40]) for b in self.current_boxes))

    def probe_box_alive(self, hwnd):
        return any(w["hwnd"] == hwnd and w["visible"] for w in self.probe.windows(0, "#32770"))

    def before_answer(self):
        self.updates_at_answer = self.update_calls()

    def answered(self, box, answer):
        self.known_boxes.setdefault(box["hwnd"], [box["text"], True])[1] = True
        self.report.boxes.append((box["text"], answer))
        self.last_answer = time.monotonic()

    def answer_box(self, box):
        # Some users look away first, or click about.
        for _ in range(self.erng.choice([0, 0, 1, 2])):
            self.random_event()
            if all(b["hwnd"] != box["hwnd"] for b in self.boxes()):
                return
        buttons = [b["id"] for b in box["buttons"]] or [IDOK]
        answer = self.rng.choice(buttons)
        self.before_answer()
        self.probe.call("press", box["hwnd"], answer)
        self.answered(box, answer)
        if not _gone(self.bed, box):
            self.report.violation(f"the box {box['text'][:60]!r} stayed 10 s after its answer")

    # Window events ----------------------------------------------------------

    def random_event(self):
        kinds = list(EVENTS)
        self.event(self.erng.choices(kinds, weights=[EVENTS[k] for k in kinds])[0])

    def event(self, kind):
        """Does one window event; counted by the phase it met, when it found
        its window."""
        self.look()
        phase = self.phase()
        if phase is None:
            return
        actions = {"activate main": self.do_activate_main, "activate wait": self.do_activate_wait,
                   "activate other program": self.do_activate_other_program,
                   "click main window": self.do_click_main_window, "click its buttons": self.do_click_its_buttons,
                   "end of session": lambda: self.do_end_of_session(0),
                   "end of session (close app)": lambda: self.do_end_of_session(ENDSESSION_CLOSEAPP),
                   "second updater": self.do_second_updater, "posted quit": self.do_posted_quit,
                   "closes posted to its windows": self.do_posted_closes}
        try:
            if (actions[kind]() if kind in actions else self.do_key(KEYS[kind])) is False:
                return
        except E2EError:
            return  # its window went meanwhile
        self.report.events.append((time.monotonic() - self.started, kind, phase))

    def target(self):
        """A window of the updater's windows' thread: the main window, hidden
        during the load, or the wait window."""
        ws = self.mains_all or self.esperas
        return ws[0]["hwnd"] if ws else None

    def do_activate_main(self):
        if not self.mains:
            return False
        self.probe.call("raise", self.mains[0]["hwnd"])

    def do_activate_wait(self):
        if not self.esperas:
            return False
        self.probe.call("raise", self.esperas[0]["hwnd"])

    def do_activate_other_program(self):
        # An Alt+F4 that reached it may have closed the last one.
        if self.notepad is None or not self.notepad.running():
            self.notepad = App(self.probe, self.bed.wine.prefix / "drive_c" / "windows" / "notepad.exe", self.root,
                               caption="Notepad")
            self.others.append(self.notepad)
        window = self.notepad.wait_window("Notepad", timeout=10)
        self.probe.call("raise", window["hwnd"])

    def do_key(self, key):
        front = self.probe.foreground()
        box = next((b for b in self.current_boxes if front and b["hwnd"] == front["hwnd"]), None)
        if box:
            self.before_answer()
        self.probe.keys(key)
        if not box:
            return
        # Sent to the box, the key may have answered it: it may go unseen.
        self.known_boxes.setdefault(box["hwnd"], [box["text"], True])[1] = True
        try:
            poll("the box to close", lambda: not self.probe_box_alive(box["hwnd"]), 1)
        except E2EError:
            return  # the key did not answer it (Esc on Yes/No)
        self.answered(box, key_answer(box, "ESC" if key == "alt+F4" else key) or key)

    def do_click_main_window(self):
        if not self.mains:
            return False
        left, top, right, bottom = self.mains[0]["rect"]
        return self.click(self.erng.randint(left, right - 1), self.erng.randint(top, bottom - 1))

    def do_click_its_buttons(self):
        if not self.mains:
            return False
        r = self.probe.control(self.mains[0]["hwnd"], self.erng.choice([IDC_COMMAND1, IDC_COMMAND2]))["rect"]
        return self.click((r[0] + r[2]) // 2, (r[1] + r[3]) // 2)

    def click(self, x, y):
        # A click on a box's button would answer it unseen: those points are
        # the keys' business.
        if any(b["rect"][0] <= x < b["rect"][2] and b["rect"][1] <= y < b["rect"][3] for b in self.current_boxes):
            return False
        self.probe.call("mouse", x, y)

    def do_end_of_session(self, flags):
        hwnd = next((w["hwnd"] for w in self.mains_all), None)
        if hwnd is None:
            return False
        during_write = self.in_write()
        agreed = self.probe.call("send", hwnd, WM_QUERYENDSESSION, 0, flags)["result"]
        if agreed and during_write:
            self.report.violation("the end of the session was agreed to during a write")
        # Windows tells every program the outcome: another program refused,
        # or the session ends (the updater then ends, as a close ends it).
        ending = bool(agreed) and self.erng.random() < 0.3
        self.probe.call("send", hwnd, WM_ENDSESSION, int(ending), flags)

    def do_second_updater(self):
        if not (self.mains_all or self.esperas):
            return False  # not before this updater has taken the machine's lock
        if self.second is None:
            self.second = SecondFolder(self.bed, self.root, f"chaos-{self.seed}-second")
        writing = self.in_write()
        expected = {ANOTHER_UPDATE} if writing else {ANOTHER_UPDATE, ANOTHER_OPEN}
        if not self.watch or (self.current_boxes and not self.watch.write_seen):
            expected = {ANOTHER_OPEN}  # no write can start before the user answers
        app = self.second.start()
        self.second_apps.append(app)
        try:
            box = app.wait_box(timeout=30)
            app.answer(box, IDOK)
            code = app.wait_exit(timeout=30)
        except E2EError as e:
            self.report.violation(f"the second updater: {e}")
            app.kill()
            return
        if box["text"] not in expected:
            self.report.violation(f"a second updater said {box['text']!r} during the {self.phase() or 'idle'}")
        if code != 1 or app.calls():
            self.report.violation(f"a second updater ended with {code} after {len(app.calls())} component calls")

    def do_posted_closes(self):
        """A task killer without force: WM_CLOSE or SC_CLOSE posted to every
        top-level window of the updater. Outside an update run a box may take
        it as Esc would be taken (nothing is written then); inside one, no box
        may go on it."""
        theirs = self.updater_pids()
        boxes = [b for b in self.probe.boxes(RENOVO) if b["text"] and b["pid"] not in theirs]
        windows = [w["hwnd"] for w in self.mains_all + self.esperas] + [b["hwnd"] for b in boxes]
        if not windows:
            return False
        in_run = self.watch is not None
        if boxes and not in_run:
            self.before_answer()
        for hwnd in windows:
            self.probe.call(self.erng.choice(["close", "sysclose"]), hwnd)
        if in_run:
            return
        for box in boxes:
            try:
                poll("the box to take the close", lambda: not self.probe_box_alive(box["hwnd"]), 1)
            except E2EError:
                continue  # a Yes/No box has no close
            self.answered(box, key_answer(box, "ESC") or "posted close")

    def do_posted_quit(self):
        hwnd = self.target()
        if hwnd is None:
            return False
        self.probe.call("postquit", hwnd)

    # The run -----------------------------------------------------------------

    def run(self):
        self.bed.sim.register("both")
        self.launch = Launch(self.bed, self.root, f"chaos-{self.seed}", self.scenario)
        started = self.started = time.monotonic()
        self.deadline = started + self.watchdog
        try:
            self.drive()
            self.report.seconds = time.monotonic() - started
            if wine_processes(self.bed.wine.prefix, "winedbg"):
                self.report.crash = self.report.crash or "winedbg runs"
        finally:
            self.clean_up()
        self.after_the_run()
        return self.report

    def drive(self):
        rng, report = self.rng, self.report
        presses = rng.randint(0, 4)
        # Some users try to close the program while an update runs.
        impatient = rng.random() < 0.3
        idle_since = None
        while self.launch.app.running():
            now = time.monotonic()
            if now > self.deadline:
                up = [w["title"] or w["class"] for w in self.probe.windows(0) if w["visible"]]
                report.hang = f"the launcher still runs after {now - self.deadline + self.watchdog:.0f} s; visible windows: {up}"
                return
            crashed = crash_windows(self.probe)
            if crashed:
                report.crash = f"{crashed[0]['title']} window"
                return
            self.look()
            self.note_boxes()
            self.follow_update(now)
            self.scheduled_checks(now)
            if self.current_boxes:
                self.answer_box(self.current_boxes[0])
                idle_since = None
                continue
            mains, busy = self.mains, self.esperas
            if mains and busy and impatient and rng.random() < 0.1:
                impatient = False
                report.impatient = True
                self.probe.call(rng.choice(["close", "sysclose", "altf4"]), mains[0]["hwnd"])
                continue
            if mains and not busy and mains[0]["enabled"]:
                main = mains[0]
                # A random moment, as a user would choose it.
                time.sleep(rng.uniform(0, 0.6))
                try:
                    cmd1 = self.probe.control(main["hwnd"], IDC_COMMAND1)
                    lists = [self.probe.listbox(main["hwnd"], i) for i in (IDC_LIST1, IDC_LIST2)]
                except E2EError:
                    continue  # the window went meanwhile
                for problem in check_lists(*lists):
                    report.violation(problem)
                if presses > 0 and cmd1["enabled"]:
                    presses -= 1
                    report.presses += 1
                    self.probe.call("click", main["hwnd"], IDC_COMMAND1)
                else:
                    self.probe.call("close", main["hwnd"])
                time.sleep(0.3)
                idle_since = None
                continue
            if self.phase() in PHASES and self.erng.random() < self.event_rate:
                self.random_event()
                continue
            # Neither a box nor a window to act on: the updater is coming up,
            # busy or gone. Gone for long while the launcher runs is a hang.
            if not self.launch.updaters() and not mains:
                idle_since = idle_since or now
                if now - idle_since > 15:
                    report.hang = "the launcher still runs 15 s after its updater has gone"
                    return
            time.sleep(0.1)
        if self.watch:
            self.end_watch()

    def clean_up(self):
        report, bed = self.report, self.bed
        if not report.clean:
            kill_pids(wine_processes(bed.wine.prefix, "winedbg"))
        if report.hang or report.crash:
            self.launch.end_everything()
            for w in crash_windows(bed.probe):
                bed.probe.call("close", w["hwnd"])
        for app in self.second_apps:
            if app.running():
                report.violation("a second updater still runs")
                app.kill()
        for app in self.others:
            app.kill()

    def after_the_run(self):
        report, launch = self.report, self.launch
        if not (report.hang or report.crash):
            if launch.updaters():
                report.violation("the updater still runs after the launcher has ended")
                kill_pids(launch.updaters())
            report.leftovers = sorted(names(launch.folder) - {"Lanzo.exe"})
            report.leftovers += [f"temp/{n}" for n in sorted(names(launch.temp))]
            for name in (WRITE_MARK, MACHINE_LOCK):
                if self.probe.mutex_exists(name):
                    report.leftovers.append(name)
            if any(t.startswith("Error al cargar") for t, _ in report.boxes):
                report.violation("the launcher refused a run in a clean folder")
        calls = launch.calls()
        for c in calls:
            if c.op == "Chaos" and len(c.args) >= 3:
                report.faults[(c.args[1], _fault_class(c.args[1], c.args[2]))] += 1
        report.updates = sum(1 for c in calls if c.op == "UpdateSmartFirmware")
        for problem in check_calls(calls, report.boxes):
            report.violation(problem)


def chaos_run(bed, root, seed, watchdog=WATCHDOG_S, rate=None):
    """One chaotic launcher run (see ChaosRun). Returns a RunReport; never
    raises for what it finds."""
    return ChaosRun(bed, root, seed, watchdog, rate).run()


HEADINGS = {0: "Coin validator:", 2: "", 3: "Coin recycler:", 6: "", 7: "Banknote module:"}


def check_lists(list1, list2):
    """Both version lists keep their ten lines in their fixed layout,
    whatever the component answered."""
    found = []
    for name, lines in (("List1", list1), ("List2", list2)):
        if len(lines) != 10:
            found.append(f"{name} has {len(lines)} lines")
            continue
        for i, heading in HEADINGS.items():
            if lines[i] != heading:
                found.append(f"{name} line {i} is {lines[i][:40]!r}")
        for i, label in ((1, "FW: "), (4, "FW: "), (5, "DS: "), (8, "FW: "), (9, "DS: ")):
            if not lines[i].startswith(label):
                found.append(f"{name} line {i} is {lines[i][:40]!r}")
    return found


def reads_as_success(result):
    """Whether a logged result converts to a non-zero byte."""
    kind, _, value = (result or "").partition("=")
    try:
        if kind in ("I2", "I4", "UI1", "R8", "BSTR"):
            number = float(value.strip(" \t")) if kind in ("R8", "BSTR") else int(value)
            return 0.5 < number < 255.5
        return kind == "BOOL" and value != "0"
    except ValueError:
        return False


def check_calls(calls, boxes):
    """What the call log and the boxes the user saw must agree on."""
    found = []
    errors = [c.line for c in calls if c.op == "ScenarioError"]
    if errors:
        found.append(f"scenario not understood: {errors}")
    threads = {c.thread for c in calls if c.thread is not None}
    if len(threads) > 1:
        found.append(f"the component was reached from {len(threads)} threads")
    ops = [c for c in calls if c.op not in ("Create", "Release", "Chaos", "ScenarioError")]
    # After the start-up every call goes to the one generation in use.
    later = [c for c in ops if c.op not in ("Connect", "StartUp", "Disconnect")]
    if len({c.gen for c in later}) > 1:
        found.append("calls after the start-up went to both generations: " +
                     ", ".join(f"{c.gen} {c.op}" for c in later))
    terminates = [c for c in ops if c.op == "Terminate"]
    if len(terminates) > 1 or (terminates and ops[-1].op != "Terminate"):
        found.append("Terminate was not the one last call")
    accepted = sum(1 for t, a in boxes if t.startswith("\u00a1WARNING!\r\nThe update process") and a in (IDOK, IDYES))
    updates = [c for c in ops if c.op == "UpdateSmartFirmware"]
    if len(updates) > accepted:
        found.append(f"{len(updates)} update calls after {accepted} accepted warnings")
    successes = sum(1 for c in updates if reads_as_success(c.result))
    told = sum(1 for t, _ in boxes if t == "Device updated correctly.")
    if told > successes:
        found.append(f"'Device updated correctly.' {told} times after {successes} successful update calls")
    return found


def _gone(bed, box, timeout=10):
    """Whether the box went within `timeout` s."""
    try:
        poll("the box to close", lambda: all(b["hwnd"] != box["hwnd"]
                                             for b in bed.probe.boxes(RENOVO) + bed.probe.boxes(LAUNCHER)), timeout)
        return True
    except E2EError:
        return False


def _fault_class(kind, detail):
    """Groups details for the tables: "I2=256" stays, "BSTR=OK" becomes
    "BSTR", "fw:long" becomes "long", delays and descriptions go."""
    if kind == "result":
        name, _, value = detail.partition("=")
        return detail if name == "I2" else name
    if kind == "version":
        return detail.partition(":")[2]
    if kind == "hresult":
        return detail
    return ""


@pytest.fixture
def fault_root(tmp_path, bed):
    yield tmp_path
    # Whatever a failed test left running would sit in front of the next one.
    for marker in [p.name for p in tmp_path.iterdir() if p.is_dir()]:
        kill_pids(wine_processes(bed.wine.prefix, marker))
    for w in crash_windows(bed.probe):
        bed.probe.call("close", w["hwnd"])
    for box in bed.probe.boxes(RENOVO) + bed.probe.boxes(LAUNCHER):
        bed.probe.call("press", box["hwnd"], IDOK)


@pytest.mark.parametrize("seed", CI_SEEDS)
def test_chaotic_run_ends_cleanly(bed, fault_root, seed):
    report = chaos_run(bed, fault_root, seed)
    assert report.clean, report.describe()


# ---------------------------------------------------------------------------
# Process and file faults


def main_window(bed, timeout=40):
    def found():
        ws = [w for w in bed.probe.windows(0, INICIAL) if w["visible"] and w["enabled"]]
        return ws[0] if len(ws) == 1 else None
    return poll("the updater's main window", found, timeout)


def answer_next(bed, button, timeout=20):
    box = bed.probe.wait_box(RENOVO, timeout=timeout)
    bed.probe.answer(box, button)
    return box["text"]


def start_update(bed, main):
    """Update coin recycler, yes to both questions; returns once the
    component has been asked to write the image."""
    bed.probe.call("click", main["hwnd"], IDC_COMMAND1)
    answer_next(bed, IDOK)
    answer_next(bed, IDYES)

    def updating():
        for w in bed.probe.windows(0, ESPERA):
            if w["visible"] and bed.probe.control(w["hwnd"], IDC_LBLINFO)["text"] == "Updating ...":
                return True
        return False
    poll("the update to start", updating, 20)


def close_main(bed, main):
    bed.probe.call("close", main["hwnd"])
    poll("the main window to close", lambda: all(w["hwnd"] != main["hwnd"] for w in bed.probe.windows(0, INICIAL)),
         20)


def assert_no_crash(bed):
    assert not crash_windows(bed.probe)
    assert not wine_processes(bed.wine.prefix, "winedbg")


def test_updater_killed_during_an_update_is_still_cleaned_up(bed, fault_root):
    bed.sim.register("both")
    # The component blocks far longer than the test waits.
    launch = Launch(bed, fault_root, "killed", {"update.ms": 60000})
    start_update(bed, main_window(bed))
    time.sleep(0.5)
    assert set(STAGED) <= names(launch.folder)
    victims = launch.updaters()
    assert victims
    kill_pids(victims)
    launch.app.wait_exit(timeout=20)
    assert names(launch.folder) == {"Lanzo.exe"}
    assert launch.app.boxes() == []
    assert_no_crash(bed)


class Holder:
    """hold_file.exe keeping a file open under Wine until closed."""

    def __init__(self, bed, path):
        self.proc = subprocess.Popen([*bed.wine.cmd, str(bed.exe("hold_file.exe")), win_path(path)], env=bed.wine.env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     text=True)
        first = self.proc.stdout.readline().strip()
        assert first == "held", f"hold_file: {first!r}"

    def release(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            self.proc.wait(20)


def test_image_held_at_clean_up_stays_until_the_next_run(bed, fault_root):
    bed.sim.register("both")
    launch = Launch(bed, fault_root, "held")
    main = main_window(bed)
    holder = Holder(bed, launch.folder / "SMARTHOPPER")
    try:
        close_main(bed, main)
        launch.app.wait_exit(timeout=30)
        assert names(launch.folder) == {"Lanzo.exe", "SMARTHOPPER"}
        assert launch.app.boxes() == []
    finally:
        holder.release()

    # The next run replaces it and leaves nothing.
    again = Launch(bed, fault_root, "held")
    close_main(bed, main_window(bed))
    again.app.wait_exit(timeout=30)
    assert names(launch.folder) == {"Lanzo.exe"}
    assert_no_crash(bed)


def test_two_launchers_started_at_once(bed, fault_root):
    bed.sim.register("both")
    first = Launch(bed, fault_root, "twins", start=False)
    apps = [first.start(), first.start()]

    # The one that stays out says so, with the first payload's message.
    def refusal():
        for app in apps:
            boxes = [b for b in app.boxes() if b["text"]]
            if boxes:
                return app, boxes[0]
        return None
    loser, box = poll("one launcher to refuse", refusal, 40)
    winner = apps[1] if loser is apps[0] else apps[0]
    assert box["text"] == FIRST_PAYLOAD
    assert [b["id"] for b in box["buttons"]] == [IDOK]
    main = main_window(bed)
    assert len(first.updaters()) == 1
    before = {n: (first.folder / n).read_bytes() for n in STAGED}
    loser.answer(box, IDOK)
    loser.wait_exit()
    # The loser changed nothing: the winner's files and its updater's view.
    assert {n: (first.folder / n).read_bytes() for n in STAGED} == before
    assert not any("\u00a1ERROR!" in line for line in bed.probe.listbox(main["hwnd"], IDC_LIST2))
    assert winner.running()
    assert list(first.temp.iterdir()) == []

    close_main(bed, main)
    winner.wait_exit(timeout=30)
    assert winner.boxes() == []
    assert names(first.folder) == {"Lanzo.exe"}
    assert_no_crash(bed)
