"""What every Python contender process shares: its arguments, its data, timing one call and the
RESULT line that bench/run.R parses. The same conventions as child_common.R: a fresh process per
repetition, peak memory as VmHWM reset just before the timed call."""
import ctypes
import gc
import os
import sys
import time

import numpy as np


def child_args():
    return dict(arg.split("=", 1) for arg in sys.argv[1:])


def sizes(text):
    return [int(size) for size in text.split(",")]


def read_workload_data(args):
    """Column-major float64 files, as bench/run.R writes them, returned as C-ordered arrays."""
    rows, cols = int(args["rows"]), int(args["cols"])
    x = np.fromfile(args["x_file"], dtype=np.float64, count=rows * cols)
    x = np.ascontiguousarray(x.reshape((rows, cols), order="F"))
    y = np.fromfile(args["y_file"], dtype=np.float64, count=rows)
    return x, y


def proc_status_mb(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024
    raise KeyError(field)


def minor_faults():
    with open("/proc/self/stat") as stat:
        return int(stat.read().rsplit(") ", 1)[1].split()[7])


def reset_peak_memory():
    try:
        with open("/proc/self/clear_refs", "w") as clear_refs:
            clear_refs.write("5")
    except OSError:
        pass


def report(fields):
    print("RESULT " + " ".join(f"{name}={value:.6g}" for name, value in fields.items()), flush=True)


def timed_call(call):
    """Times call() and reports wall seconds, CPU seconds of all threads, peak resident MB,
    MB added, minor page faults."""
    gc.collect()
    reset_peak_memory()
    rss_before = proc_status_mb("VmRSS")
    faults_before = minor_faults()
    started, cpu_started = time.perf_counter(), time.process_time()
    call()
    seconds, cpu = time.perf_counter() - started, time.process_time() - cpu_started
    faults = minor_faults() - faults_before
    peak = proc_status_mb("VmHWM")
    report({"seconds": seconds, "cpu": cpu, "peak_mb": peak, "train_mb": peak - rss_before,
            "faults": faults})


def allocations_per_batch(train, epochs, batches_per_epoch):
    """Heap allocations per batch from the preloaded counting shim: a fit of 2N epochs minus
    one of N epochs leaves N epochs' worth of batches (see child_common.R)."""
    shim = ctypes.CDLL(os.environ["BENCH_MALLOC_SHIM"])
    buffer = (ctypes.c_double * 2)()

    def totals():
        shim.malloc_count_read(buffer)
        return np.array(buffer[:])

    start = totals()
    train(epochs)
    middle = totals()
    train(2 * epochs)
    end = totals()
    per_batch = ((end - middle) - (middle - start)) / (epochs * batches_per_epoch)
    report({"allocs_per_batch": per_batch[0], "bytes_per_batch": per_batch[1]})
