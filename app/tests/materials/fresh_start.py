#!/usr/bin/python3
# The first start of the program as a new user meets it: a Wine prefix made
# for this run (wineboot), nev2.exe installed beside its ini file and an
# "init" folder whose paper textures are bitmaps made by ImageMagick, and
# two starts, each closed as a user closes the main window.
# After the first start "papertex" holds every file of "init\papertex" byte
# for byte and no filled folder holds its "underinit" marker; the second start
# copies nothing: a copied file deleted in between stays deleted and the
# others keep their inode and change times.
#   fresh_start.py BUILD_DIR
import ctypes
import ctypes.util
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile
import time

CONVERT = "/usr/bin/convert"
FOLDERS = ["papertex", "blotmap", "bristle", "brshape", "scatter", "brushtex"]
# Name and ImageMagick arguments of each paper texture (grey, 8 bits).
PAPERS = [
    ("grain.bmp", ["-size", "32x48", "gradient:white-black"]),
    ("canvas.bmp", ["-size", "20x20", "plasma:fractal", "-seed", "7"]),
    ("rough paper.bmp", ["-size", "64x16", "gradient:black-white"]),
]
START_LIMIT = 60  # seconds for each start and each end


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def quiet(args, env, timeout=400):
    return subprocess.run(args, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=timeout).returncode


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


class X:
    """The few Xlib calls that find a process's windows and ask one to close,
    as a window manager's close button does (WM_DELETE_WINDOW)."""

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]

    class Attributes(ctypes.Structure):
        _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                    ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                    ("root", ctypes.c_ulong), ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                    ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                    ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                    ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                    ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                    ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                    ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]

    def __init__(self):
        x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                 ctypes.POINTER(ctypes.c_uint)]
        x.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long,
                                         ctypes.c_long, ctypes.c_int, ctypes.c_ulong,
                                         ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
                                         ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                                         ctypes.POINTER(ctypes.c_void_p)]
        x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(X.Attributes)]
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                 ctypes.POINTER(X.ClientMessage)]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        # A window may go between the listing and the reading of its
        # properties; Xlib's own handler would end this script for it.
        self.on_error = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
        x.XSetErrorHandler.argtypes = [ctypes.c_void_p]
        x.XSetErrorHandler(ctypes.cast(self.on_error, ctypes.c_void_p))
        self.x = x
        self.d = x.XOpenDisplay(None)
        if not self.d:
            fail("cannot open the display " + os.environ.get("DISPLAY", "(none)"))
        self.pid_atom = x.XInternAtom(self.d, b"_NET_WM_PID", 0)
        self.protocols = x.XInternAtom(self.d, b"WM_PROTOCOLS", 0)
        self.delete = x.XInternAtom(self.d, b"WM_DELETE_WINDOW", 0)

    def close(self):
        self.x.XCloseDisplay(self.d)

    def pid_of(self, w):
        kind, fmt, n, left, data = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        if self.x.XGetWindowProperty(self.d, w, self.pid_atom, 0, 1, 0, 6, ctypes.byref(kind), ctypes.byref(fmt),
                                     ctypes.byref(n), ctypes.byref(left), ctypes.byref(data)) != 0:
            return None
        if fmt.value != 32:
            n.value = 0
        pid = ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[0] if data.value and n.value == 1 else None
        if data.value:
            self.x.XFree(data)
        return pid

    def shown_windows_of(self, pid):
        """The mapped top-level windows of the process, largest first."""
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not self.x.XQueryTree(self.d, self.x.XDefaultRootWindow(self.d), ctypes.byref(root), ctypes.byref(parent),
                                 ctypes.byref(children), ctypes.byref(count)):
            return []
        found = []
        for i in range(count.value):
            w = children[i]
            a = X.Attributes()
            if self.pid_of(w) != pid or not self.x.XGetWindowAttributes(self.d, w, ctypes.byref(a)):
                continue
            if a.map_state == 2:  # IsViewable
                found.append((a.width * a.height, w))
        if children:
            self.x.XFree(children)
        return [w for _, w in sorted(found, reverse=True)]

    def ask_to_close(self, w):
        e = X.ClientMessage()
        e.type = 33  # ClientMessage
        e.window = w
        e.message_type = self.protocols
        e.format = 32
        e.data[0] = self.delete
        e.data[1] = 0  # CurrentTime
        self.x.XSendEvent(self.d, w, 0, 0, ctypes.byref(e))
        self.x.XFlush(self.d)


def read_trace(path):
    try:
        with open(path, "rb") as f:
            return [l.rstrip(b"\r").decode("utf-8", "replace") for l in f.read().split(b"\n") if l.strip()]
    except FileNotFoundError:
        return []


def run_program(exe, env, trace, x):
    """Starts the program, waits for its main window, closes it as a user
    does and returns its trace."""
    env = dict(env, NEV_APP_TRACE=windows_path(trace))
    # What Wine itself says goes to a file: a start that ends before the
    # program's first trace line has nothing else to tell why.
    errors = open(trace + ".stderr", "w+b")

    def start():
        return subprocess.Popen(["wine", exe], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=errors)

    p = start()
    # Under heavy load Wine rarely fails to start a program at all: status
    # 1, not a word from Wine, not a line of the program's trace (whose
    # first line comes right after the single-instance check; before it the
    # program ends in no status but 0). As wine-exec does for the test
    # programs, such a start is made once more, and said.
    retried = False

    def said():
        errors.flush()
        errors.seek(0)
        text = errors.read().decode("utf-8", "replace").strip().splitlines()
        return " | ".join(text[-5:]) if text else "(nothing)"

    try:
        end = time.monotonic() + START_LIMIT
        while "published" not in read_trace(trace):
            if p.poll() is not None:
                if not retried and p.returncode == 1 and not read_trace(trace) and said() == "(nothing)":
                    print("  Wine ended the start with status 1 before the program said anything: starting it once more")
                    retried = True
                    p = start()
                    continue
                fail(f"the program ended ({p.returncode}) before it showed its main window; trace: {read_trace(trace)}; "
                     f"its error output: {said()}")
            if time.monotonic() > end:
                fail(f"no main window after {START_LIMIT} s; trace: {read_trace(trace)}")
            time.sleep(0.1)
        print(f"  main window after {time.monotonic() - end + START_LIMIT:.1f} s")
        # The main window is the largest of the process's windows; a start
        # still busy refuses to close, so it is asked again, as a user would.
        end = time.monotonic() + START_LIMIT
        while p.poll() is None:
            if time.monotonic() > end:
                fail(f"the program did not end within {START_LIMIT} s of being asked; trace: {read_trace(trace)}")
            shown = x.shown_windows_of(p.pid)
            if shown:
                x.ask_to_close(shown[0])
            try:
                p.wait(0.5)
            except subprocess.TimeoutExpired:
                pass
        if p.returncode != 0:
            fail(f"the program ended with {p.returncode}; trace: {read_trace(trace)}")
        return read_trace(trace)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
        errors.close()


def fill_totals(lines):
    return [l for l in lines if l.startswith("materials fill total")]


# The folders whose markers the start removes once they are filled: the
# settings folder and the material store's.
FILLED = ["", "scratchpad", "papertex", "brushfom", "scatter", "brushtex"]


def markers_left(settings):
    return [f or "settings" for f in FILLED if os.path.exists(os.path.join(settings, f, "underinit"))]


def main():
    build = os.path.abspath(sys.argv[1])
    tmp = tempfile.mkdtemp(prefix="nev-fresh-")
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_") and not k.startswith("WINE")}
    # Wine links the prefix's documents folder into the home folder: a home
    # of this run keeps the machine's own untouched.
    env.update(HOME=os.path.join(tmp, "home"), WINEPREFIX=os.path.join(tmp, "prefix"), WINEARCH="win64",
               WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d")
    os.makedirs(env["HOME"])
    xvfb = None
    server = False
    try:
        if not env.get("DISPLAY"):
            n = 90
            while os.path.exists(f"/tmp/.X{n}-lock") or os.path.exists(f"/tmp/.X11-unix/X{n}"):
                n += 1
            xvfb = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            env["DISPLAY"] = os.environ["DISPLAY"] = f":{n}"
            for _ in range(50):
                if os.path.exists(f"/tmp/.X11-unix/X{n}"):
                    break
                time.sleep(0.1)

        # The installation: the program, its ini file and the material
        # folders the installation check wants, paper textures only.
        install = os.path.join(tmp, "install")
        for f in FOLDERS:
            os.makedirs(os.path.join(install, "init", f))
        shutil.copy(os.path.join(build, "nev2.exe"), install)
        shutil.copy(os.path.join(build, "nev2.ini"), install)
        source = os.path.join(install, "init", "papertex")
        for name, args in PAPERS:
            made = subprocess.run([CONVERT] + args + ["-colorspace", "gray", "-depth", "8", "-type", "Palette",
                                                      "-compress", "none", "BMP3:" + os.path.join(source, name)])
            if made.returncode != 0:
                fail("ImageMagick could not make " + name)

        # The prefix and its server, as scripts/lib.sh makes the build's own:
        # the services detached from our output, unmanaged windows.
        started = time.monotonic()
        server = True
        if quiet(["wineboot", "--init"], env) != 0:
            fail("wineboot --init failed")
        quiet(["wineserver", "-p"], env)
        quiet(["wine", "cmd", "/c", "exit"], env)
        quiet(["wine", "reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Managed", "/d", "N", "/f"], env)
        print(f"prefix made in {time.monotonic() - started:.1f} s")

        user = subprocess.run(["wine", "cmd", "/c", "echo %USERPROFILE%"], env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True).stdout.strip()
        documents = subprocess.run(["winepath", "-u", user + "\\Documents"], env=env, stdin=subprocess.DEVNULL,
                                   capture_output=True, text=True).stdout.strip()
        if not documents:
            fail(f"no documents folder for the profile {user!r}")
        settings = os.path.join(documents, "BRANTOVE Software Development", "NEVv2", "settings")
        papers = os.path.join(settings, "papertex")
        names = sorted(n for n, _ in PAPERS)

        x = X()
        exe = os.path.join(install, "nev2.exe")
        started = time.monotonic()
        first = run_program(exe, env, os.path.join(tmp, "first.txt"), x)
        print(f"first start and end in {time.monotonic() - started:.1f} s")
        bad = 0
        if fill_totals(first) != [f"materials fill total {len(PAPERS)}"]:
            print(f"first start: {fill_totals(first)}, expected one total of {len(PAPERS)}")
            bad += 1
        copied = sorted(n for n in os.listdir(papers) if os.path.isfile(os.path.join(papers, n)))
        if copied != names:
            print(f"papertex holds {copied}, expected {names}")
            bad += 1
        for n in names:
            if n in copied and not filecmp.cmp(os.path.join(source, n), os.path.join(papers, n), shallow=False):
                print(f"{n} differs from its source")
                bad += 1
        left = markers_left(settings)
        if left:
            print(f"markers left after the first start: {left}")
            bad += 1
        if bad:
            fail(f"{bad} faults after the first start")

        # A copied file deleted between the starts must stay deleted; the
        # others must not be written again (a copy keeps the source's
        # modification time, so the inode's change time tells).
        gone = names[0]
        os.remove(os.path.join(papers, gone))
        kept = {n: os.stat(os.path.join(papers, n)) for n in names[1:]}
        time.sleep(0.05)
        started = time.monotonic()
        second = run_program(exe, env, os.path.join(tmp, "second.txt"), x)
        print(f"second start and end in {time.monotonic() - started:.1f} s")
        x.close()
        if fill_totals(second) != ["materials fill total 0"]:
            print(f"second start: {fill_totals(second)}, expected one total of 0")
            bad += 1
        if os.path.exists(os.path.join(papers, gone)):
            print(f"{gone} was copied again")
            bad += 1
        for n, before in kept.items():
            now = os.stat(os.path.join(papers, n))
            if (now.st_ino, now.st_ctime_ns, now.st_mtime_ns, now.st_size) != \
                    (before.st_ino, before.st_ctime_ns, before.st_mtime_ns, before.st_size):
                print(f"{n} was written again")
                bad += 1
        if markers_left(settings):
            print(f"markers after the second start: {markers_left(settings)}")
            bad += 1
        if bad:
            fail(f"{bad} faults after the second start")
        print(f"{len(names)} paper textures copied once, byte for byte; the second start copied nothing")
    finally:
        if server:
            quiet(["wineserver", "-k"], env, timeout=60)
        if xvfb:
            xvfb.kill()
            xvfb.wait()
        shutil.rmtree(tmp, ignore_errors=True)


main()
