"""Process limits and OpenMP settings that would end the process: a team the limits
leave no room for runs on the threads that can start, and a setting the runtime would
abort on is dropped with one RuntimeWarning. Each case runs in a child process under
the real limit or variable; its samples must be those of a one-thread decode here."""

import hashlib
import json
import os

import numpy as np
import ondulix as ox
import pytest
from child import run_child

ALL = len(os.sched_getaffinity(0))
# Enough samples and children that every decode splits its work across threads.
TRAIN = "ox.align(ox.Gaussian(0.0, 0.01, 1.0), np.arange(20000) * 0.003)"


def runtime_env(**settings):
    """This environment without the OpenMP runtime's variables, plus `settings`."""
    kept = {k: v for k, v in os.environ.items() if not k.startswith(("OMP_", "KMP_", "GOMP_"))}
    return {**kept, **settings}


def quoted(value):
    """A value as a warning shows it: in double quotes, control characters as \\xNN."""
    inner = "".join(c if c.isprintable() else f"\\x{ord(c):02x}" for c in value)
    return f'"{inner}"'


def digest(wave):
    return hashlib.sha256(np.ascontiguousarray(wave).tobytes()).hexdigest()


@pytest.fixture(scope="module")
def serial():
    """The train's samples, whole and as rows of decode_many, on one thread."""
    before = ox.get_num_threads()
    ox.set_num_threads(1)
    try:
        train = eval(TRAIN, {"ox": ox, "np": np})
        wc = ox.WaveCache(1e-4)
        whole = digest(ox.decode_envelope(train, wc)[1])
        rows = ox.decode_many([train] * 3, wc, [0.0, 10.0, 20.0], [10.0, 20.0, 30.0])[1]
    finally:
        ox.set_num_threads(before)
    return {"whole": whole, "rows": digest(rows)}


# The child warms up on one thread, starts its other callers (waiting), then sets the
# limit: an address space of `room` MB beyond what it maps, or `room` tasks beyond its
# own (as the user nobody: root's tasks are not counted). Then all callers decode with
# teams of several sizes, each size twice.
UNDER_LIMIT = """
import hashlib, json, os, resource, threading
import numpy as np
import ondulix as ox

def digest(w):
    return hashlib.sha256(w.data).hexdigest()  # no copy: little room is left

train = {train}
wc = ox.WaveCache(1e-4)
ox.set_num_threads(1)
ox.decode_envelope(train, wc)
got = []
start = threading.Barrier({callers})

def decode(i):
    start.wait()
    for k in range(4):
        ox.set_num_threads(max(2, {all} - 4 * ((i + k // 2) % 2)))
        got.append(["whole", digest(ox.decode_envelope(train, wc)[1])])
        rows = ox.decode_many([train] * 3, wc, [0.0, 10.0, 20.0], [10.0, 20.0, 30.0])[1]
        got.append(["rows", digest(rows)])

others = [threading.Thread(target=decode, args=(i,)) for i in range(1, {callers})]
for t in others:
    t.start()
if {kind!r} == "as":
    with open("/proc/self/statm") as f:
        limit = int(f.read().split()[0]) * os.sysconf("SC_PAGE_SIZE") + ({room} << 20)
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
else:
    os.setgid(65534)
    os.setuid(65534)
    limit = len(os.listdir("/proc/self/task")) + {room}
    resource.setrlimit(resource.RLIMIT_NPROC, (limit, limit))
decode(0)
for t in others:
    t.join()
print(json.dumps(got))
"""

tasks = pytest.mark.skipif(os.geteuid() != 0, reason="the task limit is tested as root, for nobody")
# The sanitizer's shadow memory alone reserves terabytes of addresses.
space = pytest.mark.skipif(
    bool(os.environ.get("ONDULIX_SANITIZED")), reason="no address-space limit under the sanitizer"
)

LIMITS = [
    pytest.param("as", 8, 1, id="address-space-8MB", marks=space),
    pytest.param("as", 16, 1, id="address-space-16MB", marks=space),
    pytest.param("as", 64, 1, id="address-space-64MB", marks=space),
    pytest.param("as", 256, 1, id="address-space-256MB", marks=space),
    pytest.param("as", 1024, 3, id="address-space-1GB-3-callers", marks=space),
    pytest.param("nproc", 0, 1, id="no-task-left", marks=tasks),
    pytest.param("nproc", 3, 1, id="3-tasks-left", marks=tasks),
    pytest.param("nproc", 0, 3, id="no-task-left-3-callers", marks=tasks),
    pytest.param("nproc", 5, 3, id="5-tasks-left-3-callers", marks=tasks),
]


@pytest.mark.parametrize("kind, room, callers", LIMITS)
def test_a_team_the_limits_leave_no_room_for_runs_on_the_threads_that_start(
    kind, room, callers, serial
):
    code = UNDER_LIMIT.format(train=TRAIN, callers=callers, all=ALL, kind=kind, room=room)
    # OMP_DYNAMIC: teams sized by the count alone, not by how busy the machine is.
    got = json.loads(run_child(code, timeout=60, env=runtime_env(OMP_DYNAMIC="false")))
    assert len(got) == 8 * callers
    assert all(d == serial[what] for what, d in got)


# A caller's team outlives it in the runtime's pool of idle threads: callers started
# after it ends may take those threads, and must not count them twice.
AFTER_A_CALLER_ENDED = """
import hashlib, json, os, resource, threading
import numpy as np
import ondulix as ox

def digest(w):
    return hashlib.sha256(w.data).hexdigest()

train = {train}
wc = ox.WaveCache(1e-4)
ox.set_num_threads(1)
ox.decode_envelope(train, wc)
ox.set_num_threads({all})
got = []
first_go, later_go = threading.Event(), threading.Event()

def decode(go):
    go.wait()
    for _ in range(2):
        got.append(digest(ox.decode_envelope(train, wc)[1]))

first = threading.Thread(target=decode, args=(first_go,))
later = [threading.Thread(target=decode, args=(later_go,)) for _ in range(3)]
for t in [first, *later]:
    t.start()
os.setgid(65534)
os.setuid(65534)
limit = len(os.listdir("/proc/self/task")) + {all} + 1  # one team, and two threads more
resource.setrlimit(resource.RLIMIT_NPROC, (limit, limit))
first_go.set()
first.join()
later_go.set()
for t in later:
    t.join()
print(json.dumps(got))
"""


@tasks
def test_teams_of_ended_callers_are_taken_once(serial):
    code = AFTER_A_CALLER_ENDED.format(train=TRAIN, all=ALL)
    got = json.loads(run_child(code, timeout=60, env=runtime_env(OMP_DYNAMIC="false")))
    assert got == [serial["whole"]] * 8


# The child imports the module with the variable set, then decodes on the default
# team and on 4 threads; it reports the RuntimeWarnings of the import, the thread
# count, and the stack size the runtime took (asked of the runtime the module loaded).
UNDER_SETTING = """
import ctypes, hashlib, json, os, warnings
import numpy as np

with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    import ondulix as ox
threads = ox.get_num_threads()
from threadpoolctl import threadpool_info

path = next(p["filepath"] for p in threadpool_info() if p["user_api"] == "openmp")
runtime = ctypes.CDLL(path)
runtime.kmp_get_stacksize_s.restype = ctypes.c_size_t

def digest(w):
    return hashlib.sha256(w.data).hexdigest()

train = {train}
wc = ox.WaveCache(1e-4)
got = [digest(ox.decode_envelope(train, wc)[1])]
ox.set_num_threads(4)
got.append(digest(ox.decode_envelope(train, wc)[1]))
print(json.dumps({{
    "warnings": [str(w.message) for w in caught if w.category is RuntimeWarning],
    "others": [str(w.message) for w in caught if w.category is not RuntimeWarning],
    "threads": threads,
    "stack": runtime.kmp_get_stacksize_s(),
    "environ": sorted(k for k in {settings!r} if k in os.environ),
    "got": got,
}}))
"""

DEFAULT = "the default applies (the cores this process may run on)"
DEFAULT_STACK = "the runtime's default stack size applies"
# (settings, what the warning says of each dropped one or None, threads, stack size)
SETTINGS = [
    *(
        pytest.param({"OMP_NUM_THREADS": v}, [DEFAULT], ALL, None, id=f"threads-{name}")
        for name, v in [
            ("empty", ""),
            ("space", " "),
            ("tab", "\t"),
            ("huge", "99999999999"),
            ("negative", "-1"),
            ("word", "abc"),
            ("word-nested", "4,abc"),
            ("exponent", "1e3"),
            ("newline", "4\n"),
        ]
    ),
    pytest.param({"OMP_NUM_THREADS": "3"}, None, 3, None, id="threads-3"),
    pytest.param({"OMP_NUM_THREADS": "4,2"}, None, 4, None, id="threads-nested"),
    pytest.param({"OMP_NUM_THREADS": " 2 "}, None, 2, None, id="threads-blanks"),
    pytest.param({"OMP_STACKSIZE": "99999999999999"}, [DEFAULT_STACK], ALL, None, id="stack-huge"),
    pytest.param({"OMP_STACKSIZE": "1E"}, [DEFAULT_STACK], ALL, None, id="stack-exabyte"),
    pytest.param({"KMP_STACKSIZE": "1E"}, [DEFAULT_STACK], ALL, None, id="kmp-stack-exabyte"),
    pytest.param({"GOMP_STACKSIZE": "1E"}, [DEFAULT_STACK], ALL, None, id="gomp-stack-exabyte"),
    pytest.param({"OMP_STACKSIZE": "2M"}, None, ALL, 2 << 20, id="stack-2M"),
    pytest.param({"OMP_STACKSIZE": "512k"}, None, ALL, 512 << 10, id="stack-512k"),
    pytest.param({"KMP_STACKSIZE": "4194304"}, None, ALL, 4 << 20, id="kmp-stack-bytes"),
    pytest.param(
        {"KMP_STACKOFFSET": "1E"},
        ["the runtime's default offset applies"],
        ALL,
        None,
        id="stack-offset-exabyte",
    ),
    pytest.param(
        {"KMP_GTID_MODE": "0"}, ["the runtime chooses the mode"], ALL, None, id="gtid-mode-0"
    ),
    pytest.param({"KMP_GTID_MODE": "3"}, None, ALL, None, id="gtid-mode-3"),
    pytest.param(
        {"KMP_FORCE_REDUCTION": "fast"},
        ["the runtime chooses the method"],
        ALL,
        None,
        id="reduction-unknown",
    ),
    pytest.param(
        {"KMP_CPUINFO_FILE": "/nonexistent/cpuinfo"},
        ["the runtime finds the processors itself"],
        ALL,
        None,
        id="cpuinfo-missing",
    ),
    # No value of the limit ends the process; it bounds teams, not the count.
    pytest.param({"OMP_THREAD_LIMIT": "2"}, None, ALL, None, id="thread-limit-2"),
    pytest.param({"OMP_THREAD_LIMIT": "0"}, None, ALL, None, id="thread-limit-0"),
    pytest.param(
        {"OMP_NUM_THREADS": "", "OMP_STACKSIZE": "99999999999999"},
        [DEFAULT, DEFAULT_STACK],
        ALL,
        None,
        id="two-at-once",
    ),
]


@pytest.mark.parametrize("settings, instead, threads, stack", SETTINGS)
def test_a_setting_the_runtime_would_abort_on_is_dropped_with_one_warning(
    settings, instead, threads, stack, serial
):
    code = UNDER_SETTING.format(train=TRAIN, settings=sorted(settings))
    got = json.loads(run_child(code, env=runtime_env(**settings)))
    assert got["got"] == [serial["whole"]] * 2
    assert got["others"] == [] and got["threads"] == threads
    if stack is not None:
        assert got["stack"] == stack
    if instead is None:
        assert got["warnings"] == [] and got["environ"] == sorted(settings)
        return
    assert got["environ"] == []
    assert len(got["warnings"]) == 1
    (message,) = got["warnings"]
    assert message.startswith("OpenMP settings that would end the process are ignored: ")
    for (variable, value), applies in zip(settings.items(), instead, strict=True):
        assert f"{variable}={quoted(value)}" in message and applies in message
