"""Speed of choosing a pattern as the user sees it: from the click on a pattern in the library to the new
preview drawn on the canvas, for every pattern of the catalogue (in-page clock, median of a few choices
each), with the steps of the page-drawn pattern "奢侈品防伪纹" apart. The program in its real 1280 × 800
window. Run: tests/e2e/run --bench tests/e2e/bench_patterns.py"""
import os
import statistics
import sys
import time

from app import App, wait_for

ROUNDS = int(os.environ.get("KORVANE_BENCH_ROUNDS", "3"))

# Clicks the library entry of a pattern and follows the previews drawn in the next `window` ms: answers the
# milliseconds from the click to the first drawing of a preview asked with the pattern's own parameters
# (its defaults arrive after the click the first time it is chosen, and a preview asked before them shows
# the previous pattern's values), and the page's time spent in each command meanwhile.
CHOOSE = """
const [name, window_ms] = arguments;
const proto = CanvasRenderingContext2D.prototype;
const put = proto.putImageData;
const fetchReal = window.fetch;
const spent = {};
const asked = [];  // parameter triples of the previews asked, in order
let defaults = null;
window.fetch = function (url, init) {
  const command = decodeURIComponent(String(url).replace(/^.*\\/ipc\\//, ''));
  const t = performance.now();
  if (command === 'generate_preview') {
    const body = init.body instanceof Uint8Array ? new TextDecoder().decode(init.body) : init.body;
    const c = JSON.parse(body).cfg;
    asked.push([c.pattern_type, c.pattern_density, c.pattern_intensity, c.pattern_size].join('|'));
  }
  const p = fetchReal.apply(this, arguments);
  p.then(async (r) => {
    spent[command] = (spent[command] || 0) + performance.now() - t;
    if (command === 'pattern_default_params') defaults = await r.clone().json();
  }, () => {});
  return p;
};
const draws = [];
proto.putImageData = function (...a) { put.apply(this, a); draws.push(performance.now()); };
try {
  const t0 = performance.now();
  document.querySelector(`.group:not(.recent) [data-pattern="${name}"]`).click();
  await new Promise(r => setTimeout(r, window_ms));
  // The previews are drawn in the order they were asked (a superseded one is not drawn at all, so
  // match from the end).
  const own = (k) => k.startsWith(name + '|') &&
      (defaults === null || k === [name, ...defaults].join('|'));
  let first = null;
  for (let i = 1; i <= Math.min(draws.length, asked.length); i++) {
    if (own(asked[asked.length - i])) first = draws[draws.length - i]; else break;
  }
  return [first === null ? null : first - t0, spent];
} finally { proto.putImageData = put; window.fetch = fetchReal; }
"""


def main():
    app = App()
    try:
        s = app.session
        wait_for(lambda: s.execute("const c = document.querySelector('.card header'); return !!c && c.title !== ''"), 30)
        s.execute("""for (const b of document.querySelectorAll('.tabs button'))
            if (b.textContent.trim() === '图案库') b.click();""")
        time.sleep(0.5)  # a person reads the library before choosing
        names = s.execute("return Array.from(document.querySelectorAll('.group:not(.recent) [data-pattern]'),"
                          " e => e.dataset.pattern)")
        names = list(dict.fromkeys(names))
        times = {n: [] for n in names}
        steps = {}
        firsts = {}
        for r in range(ROUNDS):
            for n in names:
                ms, spent = s.execute_async(CHOOSE, n, 1200)
                if ms is None:
                    print(f"  {n}: no preview of its own parameters within 1.2 s", flush=True)
                    continue
                times[n].append(ms)
                if r == 0:
                    firsts[n] = ms
                if n == "奢侈品防伪纹":
                    for k, v in spent.items():
                        steps.setdefault(k, []).append(v)
        med = sorted(((statistics.median(v), n) for n, v in times.items() if v), reverse=True)
        first = sorted(((t, n) for n, t in firsts.items()), reverse=True)
        print(f"first choice of each pattern (its defaults fetched): slowest " +
              ", ".join(f"{n} {t:.0f} ms" for t, n in first[:8]) +
              f"; median {statistics.median(t for t, _ in first):.0f} ms, over 150 ms: "
              f"{sum(t > 150 for t, _ in first)}", flush=True)
        print(f"pattern choice to preview drawn, median of {ROUNDS} per pattern over {len(names)} patterns "
              f"({os.cpu_count()} cores):", flush=True)
        print("  slowest: " + ", ".join(f"{n} {t:.0f} ms" for t, n in med[:10]), flush=True)
        print(f"  median of the patterns {statistics.median(t for t, _ in med):.0f} ms, "
              f"over 150 ms: {sum(t > 150 for t, _ in med)}", flush=True)
        if "奢侈品防伪纹" in times:
            print("  奢侈品防伪纹: " + f"{statistics.median(times['奢侈品防伪纹']):.0f} ms; commands " +
                  ", ".join(f"{k} {statistics.median(v):.0f} ms" for k, v in steps.items()), flush=True)
    finally:
        app.quit()


if __name__ == "__main__":
    sys.exit(main())
