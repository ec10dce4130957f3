#!/usr/bin/env python3
"""Reads a WFDB record written in format 16 with an MIT annotation file, from
the format descriptions (header(5), signal(5), annot(5) of the WFDB manual),
with nothing but the standard library. Prints one JSON object:
record line fields, the line of each signal with its initial value and
checksum checked against the samples, the samples, the annotations and the
header's comment lines.

usage: wfdb_read.py PATH/BASE [ANNOTATOR]
"""
import json
import os
import struct
import sys


def read_header(path):
    comments, lines = [], []
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.rstrip("\r\n")
            if line.startswith("#"):
                comments.append(line[1:].strip())
            elif line.strip():
                lines.append(line)
    fields = lines[0].split()
    record = {"name": fields[0], "nsig": int(fields[1].split("/")[0]),
              "fs": float(fields[2].split("/")[0].split("(")[0]), "nsamp": int(fields[3]),
              "time": fields[4] if len(fields) > 4 else None, "date": fields[5] if len(fields) > 5 else None}
    signals = []
    for line in lines[1:1 + record["nsig"]]:
        parts = line.split(None, 8)
        gain_field = parts[2]
        units = "mV"
        if "/" in gain_field:
            gain_field, units = gain_field.split("/", 1)
        baseline = None
        if "(" in gain_field:
            gain_field, rest = gain_field.split("(", 1)
            baseline = int(rest.rstrip(")"))
        signals.append({"file": parts[0], "format": parts[1], "gain": float(gain_field), "baseline": baseline,
                        "units": units, "adcres": int(parts[3]), "adczero": int(parts[4]), "initval": int(parts[5]),
                        "checksum": int(parts[6]), "blocksize": int(parts[7]),
                        "description": parts[8] if len(parts) > 8 else ""})
    return record, signals, comments


def read_format16(path, nsig, nsamp):
    with open(path, "rb") as f:
        data = f.read()
    frames = len(data) // (2 * nsig)
    values = struct.unpack("<%dh" % (frames * nsig), data[:frames * nsig * 2])
    return [list(values[s::nsig]) for s in range(nsig)], frames


def read_annotations(path):
    out = []
    with open(path, "rb") as f:
        data = f.read()
    pos, time = 0, 0
    while pos + 2 <= len(data):
        (word,) = struct.unpack_from("<H", data, pos)
        pos += 2
        code, interval = word >> 10, word & 0x3FF
        if code == 0 and interval == 0:
            break
        if code == 59:  # SKIP: a 32-bit interval follows, high 16 bits first
            high, low = struct.unpack_from("<HH", data, pos)
            pos += 4
            skip = (high << 16) | low
            if skip >= 1 << 31:
                skip -= 1 << 32
            time += skip
        elif code == 63:  # AUX: the previous annotation's text
            text = data[pos:pos + interval]
            pos += interval + (interval & 1)
            out[-1]["aux"] = text.decode("utf-8")
        elif code in (60, 61, 62):  # NUM, SUB, CHN modify the previous annotation
            pass
        else:
            time += interval
            out.append({"sample": time, "code": code, "aux": None})
    return out


def main():
    base = sys.argv[1]
    annotator = sys.argv[2] if len(sys.argv) > 2 else "atr"
    record, signals, comments = read_header(base + ".hea")
    folder = os.path.dirname(base)
    samples, frames = read_format16(os.path.join(folder, signals[0]["file"]), record["nsig"], record["nsamp"])
    for s, spec in enumerate(signals):
        spec["initval_ok"] = bool(samples[s]) and samples[s][0] == spec["initval"]
        total = sum(samples[s]) & 0xFFFF
        if total >= 0x8000:
            total -= 0x10000
        spec["checksum_ok"] = total == spec["checksum"]
    result = {"record": record, "frames_in_file": frames, "signals": signals, "samples": samples,
              "annotations": read_annotations(base + "." + annotator), "comments": comments}
    json.dump(result, sys.stdout)


if __name__ == "__main__":
    main()
