#!/usr/bin/env python3
"""Times import3d against assimp's own reading on a big model of many
materials that share few images, the way exported vehicles and ships come:

    many_materials.py IMPORT3D [--faces N] [--materials M] [--images I] [--keep DIR]

Writes an OBJ + MTL of about N triangles (default 180,000) in M materials
(default 77) over I PNG images of 1024 x 1024 (default 10): a long hull of
strips, each material a run of strips. Then runs `assimp info` on it and
import3d, three times each, and prints the median wall time, the peak
memory (maximum resident set, of the process and its children) and the
ratios import3d / assimp."""
import argparse
import math
import os
import resource
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zlib


def write_png(path, width, height, pixel):
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        rows.extend(pixel(y))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(bytes(rows), 1)) + chunk(b"IEND", b""))


def image_row(seed, width):
    # Planks of a colour of their own with a grain across them.
    base = [(seed * 53 + 40) % 200 + 30, (seed * 97 + 80) % 200 + 30, (seed * 31 + 120) % 200 + 30]
    def row(y):
        plank = (y // 64) % 4
        grain = [int(12 * math.sin((x + 7 * y + seed * 13) * 0.05)) for x in range(0, width, 8)]
        out = bytearray()
        for g in grain:
            out.extend(bytes(max(0, min(255, base[c] - 15 * plank + g)) for c in range(3)) * 8)
        return out
    return row


def make_model(folder, faces, materials, images):
    os.makedirs(folder, exist_ok=True)
    for i in range(images):
        write_png(os.path.join(folder, f"plank{i}.png"), 1024, 1024, image_row(i, 1024))
    with open(os.path.join(folder, "hull.mtl"), "w") as mtl:
        for m in range(materials):
            mtl.write(f"newmtl m{m}\nKd 0.8 0.8 0.8\nmap_Kd plank{m % images}.png\n\n")
    # A hull 10 long, 2 wide, 1.5 high: rings around x, strips between them.
    around = 64
    rings = max(2, faces // (2 * around) + 1)
    lines = ["mtllib hull.mtl"]
    for r in range(rings):
        x = -5 + 10 * r / (rings - 1)
        taper = 1 - (x / 5.2) ** 4
        for a in range(around):
            t = 2 * math.pi * a / around
            lines.append(f"v {x:.5f} {taper * math.cos(t):.5f} {0.75 * taper * math.sin(t):.5f}")
    for r in range(rings):
        for a in range(around + 1):
            lines.append(f"vt {r * 0.05:.5f} {a / around:.5f}")
    per = math.ceil((rings - 1) / materials)
    for r in range(rings - 1):
        if r % per == 0:
            lines.append(f"usemtl m{r // per}")
        for a in range(around):
            b = (a + 1) % around
            v00, v01 = r * around + a + 1, r * around + b + 1
            v10, v11 = (r + 1) * around + a + 1, (r + 1) * around + b + 1
            t00, t01 = r * (around + 1) + a + 1, r * (around + 1) + a + 2
            t10, t11 = (r + 1) * (around + 1) + a + 1, (r + 1) * (around + 1) + a + 2
            lines.append(f"f {v00}/{t00} {v10}/{t10} {v11}/{t11}")
            lines.append(f"f {v00}/{t00} {v11}/{t11} {v01}/{t01}")
    with open(os.path.join(folder, "hull.obj"), "w") as obj:
        obj.write("\n".join(lines) + "\n")
    return os.path.join(folder, "hull.obj"), 2 * around * (rings - 1)


def timed(command):
    """Wall time in seconds and the peak resident set in MB of command."""
    start = time.monotonic()
    proc = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.monotonic() - start
    if proc.returncode != 0:
        sys.exit(f"{' '.join(command)} failed: {proc.stderr.decode(errors='replace')}")
    return seconds


def peak_mb(command):
    # In a child of its own, so that the maximum belongs to this command alone.
    code = ("import resource, subprocess, sys; subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, "
            "stderr=subprocess.DEVNULL, check=True); print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
    out = subprocess.run([sys.executable, "-c", code] + command, capture_output=True, text=True, check=True)
    return int(out.stdout) / 1024


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("import3d")
    p.add_argument("--faces", type=int, default=180000)
    p.add_argument("--materials", type=int, default=77)
    p.add_argument("--images", type=int, default=10)
    p.add_argument("--keep", help="write the model and the scene into this folder and keep them")
    a = p.parse_args()
    if not shutil.which("assimp"):
        sys.exit("needs assimp's command-line tool (assimp-utils)")
    work = a.keep or tempfile.mkdtemp()
    try:
        model, faces = make_model(os.path.join(work, "model"), a.faces, a.materials, a.images)
        scene = os.path.join(work, "scene")
        reader = ["assimp", "info", model]
        importer = [a.import3d, model, scene, "--quiet"]
        runs = {"assimp info": [], "import3d": []}
        for _ in range(3):
            runs["assimp info"].append(timed(reader))
            shutil.rmtree(scene, ignore_errors=True)
            runs["import3d"].append(timed(importer))
        peaks = {"assimp info": peak_mb(reader), "import3d": peak_mb(importer)}
        bitmaps = len([f for f in os.listdir(scene) if f.endswith(".bmp")])
        print(f"model: {faces} triangles, {a.materials} materials over {a.images} images of 1024 x 1024; "
              f"{bitmaps} bitmaps written")
        for name in runs:
            print(f"{name:12s} median {statistics.median(runs[name]):6.2f} s  peak {peaks[name]:6.0f} MB")
        print(f"import3d / assimp info: time x{statistics.median(runs['import3d']) / statistics.median(runs['assimp info']):.2f}, "
              f"memory x{peaks['import3d'] / peaks['assimp info']:.2f}")
    finally:
        if not a.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
