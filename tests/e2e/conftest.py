"""Session set-up for the end-to-end tests under Wine.

Environment:
  E2E_BUILD    the MinGW cross build folder whose programs run (default
               /work/main/build/win32; build/win64 is the 64-bit twin, which
               runs in a 64-bit prefix)
  E2E_SHIPPED_BUILD
               the shipped 32-bit build whose files test_imports.py checks
               (default E2E_BUILD)
  E2E_DISPLAY  an X display to use (started when nothing runs there);
               default: the first free display from :97 on
  E2E_TAG      name stem of the temporary Wine prefix (default "e2e")
  E2E_RENOVO   use this updater executable instead of the built one
  E2E_WINEARCH win32 (default for the 32-bit build) or win64: a 64-bit
               prefix, where the 32-bit programs and the simulator run under
               WoW64 (`-m win64` selects the short subset that CI runs there)
  E2E_RELEASE_DIST, E2E_RELEASE_CA
               a signed release and its throwaway certificate to check
               (scripts/test.sh makes them; see test_imports.py)
"""

import os
import shutil
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).parent))

from wine import App, Build, Probe, Simulator, Wine, Xvfb, win_path, write_scenario  # noqa: E402


# The short subset that CI runs once more in a 64-bit prefix, the field
# machines' case: start-up with either generation, the component found in
# the 32-bit registry view and its DLL search, the import tables, and one
# whole update through the launcher. "FILE::NAME" prefixes of test ids.
WIN64_SUBSET = (
    "test_startup.py::test_second_generation_is_used_when_it_comes_up[both]",
    "test_startup.py::test_first_generation_alone_comes_up_silently_and_gets_every_call",
    "test_component.py::test_registration_decides_what_can_be_created",
    "test_component.py::test_component_loading_a_dll_of_its_own_folder_works",
    "test_imports.py::test_only_system_folder_dlls_are_imported",
    "test_imports.py::test_a_delay_loaded_dll_is_seen",
    "test_launcher.py::test_whole_update_through_the_launcher",
)


# The subset that runs once more on the test builds that take every fallback
# of common/NewerWindows.h, as on Windows XP (Renovo_fallbacks.exe, and
# Lanzo_fallbacks.exe carrying it): the start-up, an update of each device
# with its wait, the end of the session refused during a write (with no
# reason text before Vista), the second updater refused, the component's own
# DLL folder, the launcher's whole run with its clean-up, the folder lock
# against a second launcher. Each copy's id ends in "fallbacks" ("[fallbacks]"
# or "[...-fallbacks]"), so that `-k fallbacks` picks the subset. "FILE::NAME"
# prefixes of test ids, as above.
FALLBACK_SUBSET = (
    "test_startup.py::test_second_generation_is_used_when_it_comes_up[both]",
    "test_startup.py::test_one_updater_per_machine",
    "test_update_run.py::test_coin_recycler_update",
    "test_update_run.py::test_banknote_module_update_waits_25_seconds",
    "test_update_run.py::test_a_long_write_keeps_the_windows_alive_and_its_failure_still_tells[Apartment]",
    "test_component.py::test_component_loading_a_dll_of_its_own_folder_works",
    "test_launcher.py::test_whole_update_through_the_launcher",
    "test_launcher.py::test_second_launcher_leaves_a_running_update_alone",
    "test_launcher.py::test_other_spellings_of_the_folder_take_the_same_lock",
    "test_main_window.py::test_look_at_96_and_144_dpi",
)
# What the fallbacks' copies run instead of the shipped programs.
FALLBACK_PROGRAMS = {"Renovo.exe": "Renovo_fallbacks.exe", "Lanzo.exe": "Lanzo_fallbacks.exe"}


def pytest_configure(config):
    config.addinivalue_line("markers", "win64: in the subset that also runs in a 64-bit prefix")
    config.addinivalue_line("markers", "fallbacks: runs the builds that take every fallback for Windows XP")


def check_named(entry, modules, subset):
    """A renamed test must not drop out of a subset unnoticed; asked of the
    module, since a test picked by its id collects no other."""
    file, name = entry.split("::")
    if file in modules and not hasattr(modules[file], name.split("[")[0]):
        raise pytest.UsageError(f"the {subset} subset names {entry!r}, which is no test")


def fallbacks_copy(item):
    """The same test once more, marked to run the fallbacks' builds."""
    name = item.name[:-1] + "-fallbacks]" if item.name.endswith("]") else item.name + "[fallbacks]"
    copy = pytest.Function.from_parent(item.parent, name=name, callspec=getattr(item, "callspec", None),
                                       callobj=item.obj, fixtureinfo=item._fixtureinfo,
                                       originalname=item.originalname)
    copy.add_marker(pytest.mark.fallbacks)
    return copy


@pytest.hookimpl(tryfirst=True)  # before -m and -k deselect anything
def pytest_collection_modifyitems(config, items):
    ids = {item: f"{Path(str(item.path)).name}::{item.name}" for item in items}
    modules = {Path(str(item.path)).name: item.module for item in items}
    for entry in WIN64_SUBSET:
        check_named(entry, modules, "64-bit")
        for item in [item for item, i in ids.items() if i.startswith(entry)]:
            item.add_marker(pytest.mark.win64)
    copies = {}
    for entry in FALLBACK_SUBSET:
        check_named(entry, modules, "fallbacks")
        for item in [item for item, i in ids.items() if i.startswith(entry)]:
            copies.setdefault(item, fallbacks_copy(item))
    # Each copy right after its original.
    items[:] = [i for item in items for i in ((item, copies[item]) if item in copies else (item,))]


@pytest.fixture(autouse=True)
def fallback_programs(request):
    """For a test marked `fallbacks`: the bed hands out the fallbacks'
    builds wherever a test asks for Renovo.exe or Lanzo.exe."""
    if request.node.get_closest_marker("fallbacks") is None:
        yield
        return
    bed = request.getfixturevalue("bed")
    bed.fallbacks = True
    try:
        yield
    finally:
        bed.fallbacks = False


class Bed:
    """What the whole session shares: X server, prefix, wineserver, probe."""

    def __init__(self):
        self.build = Build(os.environ.get("E2E_BUILD", "/work/main/build/win32"))
        self.xvfb = Xvfb(os.environ.get("E2E_DISPLAY"))
        self.wine = None
        self.probe = None
        try:
            self.wine = Wine(self.xvfb.display, os.environ.get("E2E_TAG", "e2e"),
                             os.environ.get("E2E_WINEARCH") or None, x64=self.build.x64)
            self.probe_exe = self.build.need("winprobe.exe")
            self.trace = self.wine.prefix / "probe-stderr.log"
            self.probe = Probe(self.wine, self.probe_exe, self.trace)
            self._sim = None
            self.dpi = 96
            self.fallbacks = False
        except BaseException:
            self.close()
            raise

    def exe(self, name):
        return self.build.need(FALLBACK_PROGRAMS.get(name, name) if self.fallbacks else name)

    @property
    def renovo_exe(self):
        return Path(os.environ["E2E_RENOVO"]) if os.environ.get("E2E_RENOVO") else self.exe("Renovo.exe")

    @property
    def sim(self):
        if self._sim is None:
            self._sim = Simulator(self.wine, self.exe("ArconSim.dll"))
        return self._sim

    def set_dpi(self, dpi):
        """Switches the system DPI. Wine reads it when its server starts, so
        this lets the server end (which also saves the registry) and starts
        a new one. Programs still running are ended first."""
        if dpi == self.dpi:
            return
        self.wine.set_dpi(dpi)
        self.probe.close()
        self.wine.wait_server_gone()
        self.probe = Probe(self.wine, self.probe_exe, self.trace)
        self.dpi = dpi

    def close(self):
        if self.probe:
            self.probe.close()
        if self.wine:
            self.wine.kill_server()
            self.wine.remove()
        self.xvfb.stop()


@pytest.fixture(scope="session")
def bed():
    b = Bed()
    yield b
    b.close()


class Runs:
    """Starts programs for one test and always ends them afterwards."""

    def __init__(self, bed, tmp_path):
        self.bed = bed
        self.tmp = tmp_path
        self.apps = []

    def renovo(self, register="both", scenario=None, show="normal", cwd=None, name="run", images=None, env=None,
               threading="Apartment", variant=None):
        """Starts the updater with the simulator registered as `register`
        ("both", "v1", "v2", "none") and `scenario` (dict of scenario keys),
        from the folder tmp/`name`, which also holds the scenario and the
        call log. With `images` (names of the built firmware images) the
        folder is staged as the launcher does it: a copy of Renovo.exe beside
        those images, and that copy runs. `env`: more environment variables;
        `threading`: the simulator's ThreadingModel ("none": registered
        without one, as an old single-threaded server); `variant`: a test
        build of the updater to run instead (e.g. "Renovo_nohook.exe")."""
        self.bed.sim.register(register, threading)
        folder = self.tmp / name
        folder.mkdir(parents=True, exist_ok=True)
        exe = self.bed.exe(variant) if variant else self.bed.renovo_exe
        if images is not None:
            exe = Path(shutil.copy(exe, folder / "Renovo.exe"))
            for image in images:
                shutil.copy(self.bed.build.root / "firmware" / image, folder / image)
        scen = write_scenario(folder / "scenario.txt", scenario or {})
        log = folder / "calls.log"
        app = App(self.bed.probe, exe, cwd or folder, show,
                  env={"ARCONSIM_SCENARIO": win_path(scen), "ARCONSIM_LOG": win_path(log), **(env or {})},
                  log_path=log)
        self.apps.append(app)
        return app

    def notepad(self):
        """Wine's notepad, as another program the user has open; its window
        is up and in front when this returns."""
        app = App(self.bed.probe, self.bed.wine.prefix / "drive_c" / "windows" / "notepad.exe", self.tmp,
                  caption="Notepad")
        self.apps.append(app)
        app.wait_window("Notepad")
        return app

    def end_all(self):
        for app in self.apps:
            app.kill()


@pytest.fixture
def runs(bed, tmp_path):
    r = Runs(bed, tmp_path)
    yield r
    r.end_all()
