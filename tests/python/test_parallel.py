"""Sweeps decoded across worker processes give the samples of a local decode."""

import dask_sweep
import numpy as np
import parallel_sweep
import pytest
import ramsey


@pytest.fixture(scope="module")
def sweep():
    """A Ramsey sweep of 120 variants and its samples decoded in this process."""
    envs = ramsey.ramsey_sweep(n_delays=12, n_detunings=10)
    return envs, ramsey.decode_all(envs)


def assert_same_waves(got, expected):
    assert len(got) == len(expected)
    for i, (a, b) in enumerate(zip(got, expected, strict=True)):
        assert a.dtype == np.complex64, i
        np.testing.assert_array_equal(a, b, err_msg=f"variant {i}")


def test_local_decode_is_not_trivial(sweep):
    """The comparison below means something: every variant has its three pulses."""
    _, waves = sweep
    for wave in waves:
        assert wave.shape == (4000,)
        assert np.count_nonzero(np.abs(wave) > 0.1) > 1000  # the flat top of the readout


def test_process_pool_matches_local(sweep):
    envs, local = sweep
    assert_same_waves(parallel_sweep.decode_in_processes(envs, workers=3), local)


def test_dask_cluster_matches_local(sweep):
    envs, local = sweep
    with dask_sweep.local_cluster(workers=2) as cluster, dask_sweep.Client(cluster) as client:
        got = dask_sweep.decode_on_cluster(client, envs, shares=5)
    assert_same_waves(got, local)
