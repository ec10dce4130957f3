#!/usr/bin/env python3
"""Reads an EDF+ file with MNE (mne.io.read_raw_edf) and prints one JSON
object: channel names, sampling rate, length, the samples in microvolts,
the annotations and the measurement date.

usage: edf_mne_read.py FILE.edf
Exit code 3 when MNE is not installed.
"""
import json
import sys

try:
    import mne
except ImportError:
    sys.exit(3)


def main():
    raw = mne.io.read_raw_edf(sys.argv[1], preload=True, verbose="error")
    data = raw.get_data() * 1e6  # volts to microvolts
    result = {
        "ch_names": raw.ch_names,
        "sfreq": raw.info["sfreq"],
        "n_times": int(raw.n_times),
        "microvolts": [list(map(float, row)) for row in data],
        "annotations": [{"onset": float(a["onset"]), "duration": float(a["duration"]),
                         "description": a["description"]} for a in raw.annotations],
        "meas_date": raw.info["meas_date"].isoformat() if raw.info["meas_date"] else None,
    }
    json.dump(result, sys.stdout)


if __name__ == "__main__":
    main()
