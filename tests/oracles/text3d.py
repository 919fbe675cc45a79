"""Reference values for the 3D text engine's fixed-order arithmetic and camera: exact dot and matrix
products with one rounding per fused step (CPython's fractions), numpy's pairwise float32 sum, and
matplotlib's orthographic 3D projection matrix."""
import json
import os
import random
from fractions import Fraction

import numpy as np


def fma(a, b, c):
    return float(Fraction(a) * Fraction(b) + Fraction(c))


def dot(a, b):
    r = a[0] * b[0]
    for x, y in zip(a[1:], b[1:]):
        r = fma(x, y, r)
    return r


def matmul(a, b):
    n = len(a)
    return [[dot(a[i], [b[k][j] for k in range(n)]) for j in range(n)] for i in range(n)]


def vectors(rng, n):
    out = []
    for _ in range(40):
        out.append([rng.uniform(-1e3, 1e3) for _ in range(n)])
    for _ in range(20):
        # Cancelling terms: the fused steps keep what a plain sum loses.
        x = rng.uniform(1, 2) * 10 ** rng.randint(-3, 8)
        v = [x, -x * (1 + rng.uniform(-1e-12, 1e-12))] + [rng.uniform(-1e-6, 1e-6) for _ in range(n - 2)]
        out.append(v)
    return out


def dot_cases(rng, n):
    a_list, b_list = vectors(rng, n), vectors(rng, n)
    return [{"a": a, "b": b, "r": dot(a, b)} for a, b in zip(a_list, b_list)]


def matrix_cases(rng, n):
    cases = []
    for _ in range(10):
        a = [[rng.uniform(-10, 10) for _ in range(n)] for _ in range(n)]
        b = [[rng.uniform(-10, 10) for _ in range(n)] for _ in range(n)]
        cases.append({"a": a, "b": b, "c": matmul(a, b)})
    return cases


def pairwise_cases():
    gen = np.random.default_rng(24)
    cases = []
    for n in range(0, 301):
        values = (gen.standard_normal(n) * 10.0 ** gen.integers(-3, 6, n)).astype(np.float32)
        total = np.add.reduce(values, initial=np.float32(-0.0))
        # float32 values as their bit patterns keep the fixture small and exact
        cases.append({"bits": values.view(np.uint32).tolist(), "sum": float(total)})
    return cases


def projection_cases():
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    cases = []
    specs = [
        # centre, half, zhalf, heightBoost, elevation, azimuth
        ((60.5, 20.0, 25.5), 64.8, 51.84, 2.0, 30.0, 45.0),
        ((10.0, 10.0, 10.0), 5.4, 8.0, 1.0, 0.0, 0.0),
        ((33.0, 7.5, 60.0), 40.0, 30.0, 4.0, 80.0, 300.0),
        ((0.5, 0.5, 1.5), 0.52, 1.2, 0.5, -10.0, 181.0),
        ((120.0, 40.0, 12.0), 100.0, 60.0, 3.3, 45.0, 90.0),
    ]
    for (cx, cy, cz), half, zhalf, hb, elev, azim in specs:
        fig = plt.figure()
        ax = fig.add_subplot(projection="3d", proj_type="ortho")
        ax.set_xlim(cx - half, cx + half)
        ax.set_ylim(cy - half, cy + half)
        ax.set_zlim(cz - zhalf, cz + zhalf)
        a = np.array([1.0, 1.0, hb * (zhalf / half)])
        ax._box_aspect = a * (1.9056917418354617 / np.linalg.norm(a))
        ax.view_init(elev=elev, azim=-azim)
        m = ax.get_proj()
        plt.close(fig)
        cases.append({"centre": [cx, cy, cz], "half": half, "zhalf": zhalf, "heightBoost": hb,
                      "elevation": elev, "azimuth": azim, "m": m.tolist()})
    return cases


def main():
    rng = random.Random(2024)
    out = {
        "dot3": dot_cases(rng, 3),
        "dot4": dot_cases(rng, 4),
        "matmul33": matrix_cases(rng, 3),
        "matmul44": matrix_cases(rng, 4),
        "pairwise": pairwise_cases(),
        "projection": projection_cases(),
    }
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "text3d.json")
    with open(path, "w") as f:
        json.dump(out, f)


if __name__ == "__main__":
    main()
