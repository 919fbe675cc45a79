"""Homographies between quadrilaterals, solved by numpy's linear solver, for the warp tests."""
import json
import pathlib

import numpy as np

cases = [
    [[(0, 0), (600, 0), (600, 400), (0, 400)], [(100, 80), (700, 120), (650, 520), (60, 470)]],
    [[(0, 0), (300, 0), (300, 200), (0, 200)], [(10.5, 20.25), (290, 5), (310, 230), (-5, 190)]],
    [[(0, 0), (1200, 0), (1200, 800), (0, 800)], [(400, 300), (1600, 250), (1700, 1100), (300, 1000)]],
    [[(12, 7), (88, 3), (95, 71), (5, 66)], [(0, 0), (100, 0), (100, 80), (0, 80)]],
]
out = []
for first, second in cases:
    a, rhs = [], []
    for (x, y), (u, v) in zip(first, second):
        a.append([u, v, 1, 0, 0, 0, -x * u, -x * v])
        rhs.append(x)
        a.append([0, 0, 0, u, v, 1, -y * u, -y * v])
        rhs.append(y)
    coeffs = np.linalg.solve(np.array(a, dtype=float), np.array(rhs, dtype=float))
    out.append({"first": first, "second": second, "coeffs": [float(c) for c in coeffs]})

path = pathlib.Path(__file__).parent / "fixtures" / "transform.json"
path.write_text(json.dumps(out))
