"""What threads, forks and the interpreter's exit must not break: a pickle taken while
another thread appends, native calls running at exit, a fork while threads decode, thread
counts beyond what the process can start, and a decode into a caller's table that fails."""

import os

import numpy as np
import ondulix as ox
import pytest
from child import run_child

RES = 1e-3


def address_limit(size):
    """prlimit's prefix for an address-space limit; none under the sanitizer, whose shadow
    memory alone reserves terabytes of addresses."""
    return () if os.environ.get("ONDULIX_SANITIZED") else ("prlimit", f"--as={size}")


# Each way of taking a sum whole, racing appends to it; every result must load and be
# the sum of some prefix of the appends.
SNAPSHOTS = {
    "pickle": "pickle.loads(pickle.dumps(s))",
    "serialization": "ox.deserialization(ox.serialization(s))",
    "deepcopy": "copy.deepcopy(s)",
    "copy": "s.copy()",
}


@pytest.mark.parametrize("how", SNAPSHOTS.values(), ids=SNAPSHOTS.keys())
def test_a_sum_taken_while_another_thread_appends_loads(how):
    out = run_child(
        f"""
        import copy, pickle, threading
        import numpy as np
        import ondulix as ox

        g = ox.Gaussian(0.0, 0.01, 1.0)
        s = ox.align(g, np.arange(1000) * 10.0)
        stop = threading.Event()

        def append():
            global s
            for k in range(20000):
                if stop.is_set():
                    break
                s += g >> (1e5 + 10.0 * k)

        appender = threading.Thread(target=append)
        appender.start()
        try:
            for _ in range(200):
                got = {how}
                delays = np.array([c.dt for c in got.envs])
                # The aligned children, then the first appends in order, none missing.
                m = delays.size - 1000
                assert m >= 0 and type(got) is ox.EnvSum
                np.testing.assert_array_equal(delays[:1000], np.arange(1000) * 10.0)
                np.testing.assert_array_equal(delays[1000:], 1e5 + 10.0 * np.arange(m))
        finally:
            stop.set()
            appender.join()
        print("ok")
        """
    )
    assert out.strip() == "ok"


# Each call that releases the interpreter lock, looped by a daemon thread while the
# script ends: the interpreter must not end that thread inside the native call.
RELEASING = {
    "decode_envelope": "ox.decode_envelope(s, wc)",
    "decode_many": "ox.decode_many([s, s], wc, [0.0, 1.0], [100.0, 101.0])",
    "deserialization": "ox.deserialization(data)",
    "split": "ox.split(s, np.array([s.start()]), np.array([s.end()]))",
    "serialization": "ox.serialization(s)",
    "align": "ox.align(g, times)",
}


@pytest.mark.parametrize("call", RELEASING.values(), ids=RELEASING.keys())
def test_the_interpreter_exits_cleanly_while_a_daemon_thread_is_in_a_native_call(call):
    run_child(
        f"""
        import threading, time
        import numpy as np
        import ondulix as ox

        g = ox.Gaussian(0.0, 0.005, 1.0)
        times = np.arange(20000) * 0.05
        s = ox.align(g, times)
        data = ox.serialization(s)
        wc = ox.WaveCache(1e-3)
        started = threading.Barrier(3)

        def loop():
            started.wait()
            while True:
                {call}

        for _ in range(2):
            threading.Thread(target=loop, daemon=True).start()
        started.wait()
        time.sleep(0.2)
        """,
        timeout=60,
    )


@pytest.mark.skipif(
    bool(os.environ.get("ONDULIX_SANITIZED")),
    reason="the sanitizer's own allocator has no fork handlers: a child can block in malloc",
)
def test_a_child_forked_while_threads_decode_never_hangs():
    out = run_child(
        """
        import os, threading, time
        import numpy as np
        import ondulix as ox

        s = ox.align(ox.Gaussian(0.0, 0.005, 1.0), np.arange(200) * 0.05)
        expected = ox.decode_envelope(s, ox.WaveCache(1e-3))[1].tobytes()
        stop = threading.Event()

        def decode():
            wc = ox.WaveCache(1e-3)
            while not stop.is_set():
                ox.decode_envelope(s, wc)
                s.start(), s.end(), repr(s)

        threads = [threading.Thread(target=decode) for _ in range(6)]
        for t in threads:
            t.start()
        hung = failed = 0
        try:
            for _ in range(100):
                pid = os.fork()
                if pid == 0:
                    ok = ox.decode_envelope(s, ox.WaveCache(1e-3))[1].tobytes() == expected
                    os._exit(0 if ok else 1)
                deadline = time.monotonic() + 10.0
                while True:
                    done, status = os.waitpid(pid, os.WNOHANG)
                    if done:
                        failed += os.waitstatus_to_exitcode(status) != 0
                        break
                    if time.monotonic() > deadline:
                        hung += 1
                        os.kill(pid, 9)
                        os.waitpid(pid, 0)
                        break
                    time.sleep(0.001)
        finally:
            stop.set()
            for t in threads:
                t.join()
        print(hung, failed)
        """,
        timeout=300,
    )
    assert out.split() == ["0", "0"]


@pytest.mark.parametrize(
    "n", [os.cpu_count() or 1, 1024, 1025, 2**31 - 1], ids=["cores", "most", "more", "int-max"]
)
def test_thread_counts_near_the_limit_succeed_or_fail_clearly(n):
    # Under an 8 GiB address-space limit, as in a container.
    out = run_child(
        f"""
        import numpy as np
        import ondulix as ox

        # As many rows as threads asked for: each row may go to a thread of its own.
        s = ox.align(ox.Gaussian(0.0, 0.01, 1.0), np.arange(200) * 0.03)
        rows = 2000

        def decode():
            return ox.decode_many([s] * rows, ox.WaveCache(1e-3), [0.0] * rows, [6.0] * rows)[1]

        expected = decode()
        try:
            ox.set_num_threads({n})
        except ValueError as e:
            print(e)
        assert np.array_equal(decode(), expected)
        """,
        prefix=address_limit(8 << 30),
    )
    if n > 1024:
        assert out.strip() == f"The number of threads must be at most 1024, not {n}."
    else:
        assert out == ""


@pytest.mark.parametrize("bad_row", [0, 1, 2], ids=["first", "middle", "last"])
def test_decode_many_leaves_out_untouched_when_a_row_fails(bad_row):
    good = ox.align(ox.Gaussian(0.0, 0.01, 1.0), np.arange(100) * 0.03)
    envs = [good] * 3
    envs[bad_row] = ox.Gaussian(0.0, 0.01, 1.0) >> 1e300  # no grid point for its start
    out = np.full((3, 1000), 7.0, np.float32)
    with pytest.raises(RuntimeError, match="cannot be placed on the time grid"):
        ox.decode_many(envs, ox.WaveCache(RES), [0.0] * 3, [1.0] * 3, out=out)
    assert (out == 7.0).all()


def test_a_small_window_of_a_huge_leaf_samples_the_window_only():
    # The whole pulse would be 2.1e9 samples (8 GiB); under a 2 GiB address-space
    # limit only a decode of the window alone can succeed.
    out = run_child(
        """
        import numpy as np
        import ondulix as ox

        wc = ox.WaveCache(1e-3)
        leaf = ox.Gaussian(0.0, 3.5e5, 1.0)
        for env in (leaf, (leaf >> 2.0) * 0.5):
            t, wave = ox.decode_envelope(env, wc, 0.0, 1.0)
            print(t, wave.size, wave.dtype, float(np.max(np.abs(wave))))
        print(len(wc), wc.nbytes < 1 << 20)
        print(repr(wc))
        """,
        prefix=address_limit(2 << 30),
    )
    first, second, cache, *text = out.splitlines()
    assert first == "0.0 1000 float32 1.0"
    assert second == "0.0 1000 float32 0.5"
    # Both windows lie in one piece of 65,536 block samples (the window at block sample
    # 1,050,000,000 and the shifted one 2,000 samples before it): one block, keyed by the
    # leaf's feature, then -2 (a piece), the block's count and the piece's number.
    assert cache == "1 True"
    keys = [line.split()[-4:-1] for line in text if line.strip().startswith("[")]
    assert keys == [["-2", "2100000002", str(1_050_000_000 // 65536)]]


def test_ctrl_c_stops_a_long_decode_and_leaves_the_cache_usable():
    # 400,000 pulses of ten million samples each: hours of additions, so the child
    # ends within its timeout only if the interrupt stops the decode.
    out = run_child(
        """
        import os, signal, threading
        import numpy as np
        import ondulix as ox

        # A suite started in the background inherits SIGINT ignored, and Python
        # then installs no handler of its own: take the one a terminal gives.
        signal.signal(signal.SIGINT, signal.default_int_handler)
        ox.set_num_threads(2)
        g = ox.Gaussian(0.0, 1700.0, 1.0)
        env = ox.align(g, np.arange(400_000) * 1e-3)
        wc = ox.WaveCache(1e-3)
        threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT)).start()
        try:
            ox.decode_envelope(env, wc)
            print("completed")
        except KeyboardInterrupt:
            print("interrupted")
        small = ox.align(g, np.arange(3) * 1e-3)
        again = ox.decode_envelope(small, wc)[1]
        fresh = ox.decode_envelope(small, ox.WaveCache(1e-3))[1]
        print(np.array_equal(again, fresh))
        """,
        timeout=120,
    )
    assert out.split() == ["interrupted", "True"]
