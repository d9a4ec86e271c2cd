// The page of sabrel-view: one replicate's world at one saved epoch on a
// canvas, what each cell is, and the replicate's series under it.
//
// Data arrive as scripts beside this one (manifest.js, rR/series.js, and
// rR/cKKKK.js holding twenty saved epochs' worlds), each calling sabrelViewData(key, value), so that the page
// works from the file system with no server. A world is a base64 string of
// gzip of a small binary layout (see world.py): unpacked with the browser's
// DecompressionStream.
//
// For tests and links: the state is in the URL hash
// (#replicate=R&epoch=E&colour=clade|type|privilege|opcode&cell=I&type=T), and
// window.sabrelView has
//   ready      a promise resolved once the world of the current state is drawn;
//              every navigation (a control, a click, a new hash) puts a new
//              promise there, so read it after navigating;
//   cell(i)    {instruction, privilege, qubit, tag, clade, run_start,
//              run_length, type, state} of cell i of the world shown;
//   go(state)  navigates (any of replicate, epoch, colour, cell, type) and
//              returns the new ready promise;
//   geometry() where the cells are drawn on the canvas; chartX(epoch) where
//              an epoch is on the chart under it;
//   play(), pause(), playStats() the player and its measured frame rate;
//   timings() when the first world was drawn.
"use strict";
(function () {
  const CELLS = 16384;
  const PLAY_STEP_MS = 50; // 20 epochs a second
  const PREFETCH = 30; // worlds loaded ahead while playing
  const KEEP_DECODED = 150; // unpacked worlds kept (each about 100 KB)
  const LABEL_HEIGHT = 18; // above each row of panels, when there are at most LABELLED_LAYERS
  const LABELLED_LAYERS = 16; // beyond, the panels stay in the same order, unlabelled (as the maps)
  const ASPECT = 2; // the mosaic of layers is laid out closest to this width / height
  const MAX_CANVAS = { width: 900, height: 620 };
  const STATE_NAMES = { living: "living organism", body: "body (an organism holding no privilege)",
    fragment: "fragment", blank: "blank cell" };
  const here = document.currentScript.src;
  const DATA = here.slice(0, here.lastIndexOf("/") + 1);

  // ---- loading data scripts -------------------------------------------------
  const arrivals = new Map(); // key -> {promise, resolve, reject}

  function entry(key) {
    let e = arrivals.get(key);
    if (!e) {
      e = {};
      e.promise = new Promise((resolve, reject) => { e.resolve = resolve; e.reject = reject; });
      e.promise.catch(() => {}); // a failure is reported where it is awaited
      arrivals.set(key, e);
    }
    return e;
  }

  window.sabrelViewData = function (key, value) { entry(key).resolve(value); };

  const files = new Map(); // data file -> the keys awaited from it, or "failed"

  function load(key, file) {
    const e = entry(key);
    const waiting = files.get(file);
    if (waiting === "failed") {
      e.reject(new Error(`${file} could not be loaded from the page's data folder`));
    } else if (waiting) {
      waiting.push(key);
    } else {
      files.set(file, [key]);
      const s = document.createElement("script");
      s.src = DATA + file;
      s.onerror = () => {
        for (const k of files.get(file)) entry(k).reject(new Error(`${file} could not be loaded from the page's data folder`));
        files.set(file, "failed");
      };
      s.onload = () => s.remove();
      document.head.appendChild(s);
    }
    return e.promise;
  }

  // ---- worlds ---------------------------------------------------------------
  const decoded = new Map(); // "rR/eE" -> world (insertion order: least recent first)
  const decoding = new Map();

  function pad4(n) { return "0".repeat(Math.max(0, 4 - String(n).length)) + n; }

  async function unpack(text) {
    const raw = atob(text);
    const bytes = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
    const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream("gzip"));
    const buf = await new Response(stream).arrayBuffer();
    const view = new DataView(buf);
    const magic = String.fromCharCode(view.getUint8(0), view.getUint8(1), view.getUint8(2), view.getUint8(3));
    if (magic !== "SVW1") throw new Error("not a packed world");
    const length = view.getUint32(4, true);
    const header = JSON.parse(new TextDecoder().decode(new Uint8Array(buf, 8, length)));
    const start = 8 + length + ((4 - ((8 + length) % 4)) % 4);
    const cells = new Uint16Array(CELLS);
    const tags = new Uint16Array(CELLS);
    for (let i = 0; i < CELLS; i++) {
      cells[i] = view.getUint16(start + 2 * i, true);
      tags[i] = view.getUint16(start + 2 * CELLS + 2 * i, true);
    }
    const runOf = new Int32Array(CELLS).fill(-1);
    header.runs.forEach((r, k) => { for (let i = r[0]; i < r[0] + r[1]; i++) runOf[i] = k; });
    const privilege = new Map(header.privilege.map(([i, v]) => [i, v]));
    const qubits = new Map(header.qubits.map(([i, q]) => [i, q]));
    return { epoch: header.epoch, header, cells, tags, runOf, privilege, qubits };
  }

  function world(r, epoch) {
    const key = `r${r}/e${epoch}`;
    if (decoded.has(key)) {
      const w = decoded.get(key);
      decoded.delete(key);
      decoded.set(key, w);
      return Promise.resolve(w);
    }
    if (!decoding.has(key)) {
      const chunk = Math.floor(replicateInfo(r).epochs.indexOf(epoch) / M.chunk);
      const p = load(key, `r${r}/c${pad4(chunk)}.js`).then(unpack).then((w) => {
        decoded.set(key, w);
        decoding.delete(key);
        while (decoded.size > KEEP_DECODED) decoded.delete(decoded.keys().next().value);
        return w;
      }, (error) => { decoding.delete(key); throw error; });
      decoding.set(key, p);
    }
    return decoding.get(key);
  }

  // ---- state ----------------------------------------------------------------
  let M = null; // the manifest
  const series = new Map(); // replicate -> its series.js
  const S = { replicate: null, epoch: null, colour: "clade", cell: null, type: null };
  let shown = null; // {replicate, epoch, world (null for a damaged epoch), geometry}
  let hovered = null;
  let lastHash = null;
  let readyResolve = null;
  let navigation = 0;
  const api = { ready: null };

  function newReady() {
    let resolve;
    const p = new Promise((res) => { resolve = res; });
    readyResolve = resolve;
    api.ready = p;
    return resolve;
  }

  function replicateInfo(r) { return M.replicates.find((x) => x.replicate === r); }
  function epochs() { return replicateInfo(S.replicate).epochs; }

  function hashOf(s) {
    const parts = [`replicate=${s.replicate}`, `epoch=${s.epoch}`, `colour=${s.colour}`];
    if (s.cell !== null) parts.push(`cell=${s.cell}`);
    if (s.type) parts.push(`type=${s.type}`);
    return "#" + parts.join("&");
  }

  // A URL says the whole state: what it leaves out is no cell, no type and the clade colouring.
  function fromHash(hash) {
    const found = { cell: null, type: null, colour: "clade" };
    for (const part of hash.replace(/^#/, "").split("&")) {
      const [k, v] = part.split("=");
      if (v === undefined) continue;
      found[decodeURIComponent(k)] = decodeURIComponent(v);
    }
    return found;
  }

  function nearest(list, value) {
    let best = list[0];
    for (const x of list) if (Math.abs(x - value) < Math.abs(best - value)) best = x;
    return best;
  }

  // Applies wanted values (strings or numbers) to S, falling back to what exists.
  function settle(wanted) {
    const reps = M.replicates.map((x) => x.replicate);
    const r = wanted.replicate !== undefined ? parseInt(wanted.replicate, 10) : S.replicate;
    S.replicate = reps.includes(r) ? r : (S.replicate ?? reps[0]);
    const list = epochs();
    const e = wanted.epoch !== undefined ? parseInt(wanted.epoch, 10) : S.epoch;
    S.epoch = Number.isFinite(e) ? nearest(list, e) : list[list.length - 1];
    if (wanted.colour !== undefined && ["clade", "type", "privilege", "opcode"].includes(wanted.colour)) {
      S.colour = wanted.colour;
    }
    if (wanted.cell !== undefined) {
      const c = wanted.cell === null || wanted.cell === "" ? null : parseInt(wanted.cell, 10);
      S.cell = Number.isInteger(c) && c >= 0 && c < CELLS ? c : null;
    }
    if (wanted.type !== undefined) S.type = wanted.type && /^[0-9a-f]{12}$/.test(wanted.type) ? wanted.type : null;
  }

  function go(wanted) {
    if (!M) return api.ready;
    settle(wanted);
    const hash = hashOf(S);
    if (location.hash !== hash) history.replaceState(null, "", hash); // the state as shown
    lastHash = location.hash;
    const resolve = newReady();
    const mine = ++navigation;
    show(mine).then(() => resolve(current()), (error) => {
      report(`The page could not show replicate ${S.replicate}, epoch ${S.epoch}: ${error.message}`);
      resolve(current());
    });
    return api.ready;
  }

  function current() { return { replicate: S.replicate, epoch: S.epoch, colour: S.colour, cell: S.cell, type: S.type }; }

  window.addEventListener("hashchange", () => { if (location.hash !== lastHash) go(fromHash(location.hash)); });

  // ---- geometry: the README's layout of the grid of cores -----------------------
  function geometryOf(layers) {
    const [X, Y, Z] = M.grid;
    const coreBits = 14 - X - Y - Z;
    const cellRows = 1 << Math.floor(coreBits / 2);
    const cellCols = 1 << (coreBits - Math.floor(coreBits / 2));
    const panelH = (1 << X) * cellRows;
    const panelW = (1 << Y) * cellCols;
    const gap = Math.max(1, Math.floor(Math.min(panelH, panelW) / 4));
    const n = layers.length;
    const label = n <= LABELLED_LAYERS ? LABEL_HEIGHT : 0;
    let columns = 1;
    let best = Infinity;
    for (let c = 1; c <= n; c++) {
      const rows = Math.ceil(n / c);
      const misfit = Math.abs(Math.log((c * panelW + (c - 1) * gap) / (rows * (panelH + label) + (rows - 1) * gap) / ASPECT));
      if (misfit < best - 1e-9) { best = misfit; columns = c; }
    }
    const rows = Math.ceil(n / columns);
    const imageW = columns * panelW + (columns - 1) * gap;
    const imageH = rows * panelH + (rows - 1) * gap;
    const scale = Math.max(1, Math.min(Math.floor(MAX_CANVAS.width / imageW),
      Math.floor((MAX_CANVAS.height - rows * label) / imageH)));
    const pixelOf = new Int32Array(CELLS).fill(-1); // image pixel of each cell (-1: layer not shown)
    const cellAt = new Int32Array(imageW * imageH).fill(-1);
    const layerSlot = new Map(layers.map((z, k) => [z, k]));
    const coreSize = 1 << coreBits;
    for (let i = 0; i < CELLS; i++) {
      const offset = i & (coreSize - 1);
      const core = i >> coreBits;
      const z = core & ((1 << Z) - 1);
      const y = (core >> Z) & ((1 << Y) - 1);
      const x = core >> (Z + Y);
      const slot = layerSlot.get(z);
      if (slot === undefined) continue;
      const pr = Math.floor(slot / columns);
      const pc = slot % columns;
      const row = pr * (panelH + gap) + x * cellRows + Math.floor(offset / cellCols);
      const col = pc * (panelW + gap) + y * cellCols + (offset % cellCols);
      pixelOf[i] = row * imageW + col;
      cellAt[row * imageW + col] = i;
    }
    return { X, Y, Z, coreBits, cellRows, cellCols, panelH, panelW, gap, layers, columns, rows, label,
      imageW, imageH, scale, pixelOf, cellAt };
  }

  // Canvas pixel (top left) of image row and column, with the layer labels above each row of panels.
  function canvasY(g, row) {
    const panelRow = Math.floor(row / (g.panelH + g.gap));
    return (panelRow + 1) * g.label + row * g.scale;
  }

  // ---- colours ----------------------------------------------------------------
  function rgb(hex) { return [1, 3, 5].map((k) => parseInt(hex.slice(k, k + 2), 16) / 255); }
  function packed(c) {
    const [r, g, b] = c.map((v) => Math.max(0, Math.min(255, Math.round(v * 255))));
    return (255 << 24 | b << 16 | g << 8 | r) >>> 0;
  }
  function level(p, most) { return Math.log1p(Math.min(Math.max(p, 0), most)) / Math.log1p(most); }
  // As the map pictures: from the colour darkened (no privilege) to a light tint (the most).
  function shade(c, t) {
    return c.map((v) => (1 - t) * M.colours.dimmest * v + t * (M.colours.lightest * v + 1 - M.colours.lightest));
  }
  function heat(t) { // privilege: dark red for the least, through orange, to pale yellow for the most
    const stops = [[0.35, 0.05, 0.1], [0.95, 0.45, 0.05], [1, 1, 0.7]];
    const u = Math.min(1, t) * 2;
    const k = Math.min(1, Math.floor(u));
    const f = u - k;
    return stops[k].map((v, j) => v + f * (stops[k + 1][j] - v));
  }
  function darker(c, f) { return c.map((v) => v * f); }
  function towards(c, to, f) { return c.map((v, j) => v + f * (to[j] - v)); }

  let palette = null;
  function makePalette() {
    palette = {
      clades: new Map(Object.entries(M.colours.clades).map(([t, h]) => [t, rgb(h)])),
      other: rgb(M.colours.other), blank: rgb(M.colours.blank), fragment: rgb(M.colours.fragment),
      opcodes: new Map(Object.entries(M.colours.opcodes).map(([o, h]) => [o, rgb(h)])),
      none: [0.22, 0.22, 0.27], background: [1, 1, 1], dim: [0.16, 0.16, 0.18],
    };
  }

  function cladeColour(tag) { return palette.clades.get(tag) || palette.other; }

  function typeColour(typeId) {
    const info = series.get(S.replicate).series.types[typeId];
    return rgb(info ? info.colour : M.colours.other);
  }

  // The colour of every cell of a world in the current mode, as packed pixels.
  // Cells holding no privilege (nearly all) take a colour worked out once per
  // tag, run or instruction; only the privileged few are worked out one by one.
  function cellColours(w) {
    const out = new Uint32Array(CELLS);
    const most = series.get(S.replicate).max_privilege;
    const h = w.header;
    const highlight = S.type ? h.types.indexOf(S.type) : -2;
    const faded = (run) => highlight !== -2 && (run < 0 || h.runs[run][2] !== highlight);
    const fade = (c) => towards(c, palette.dim, 0.8);
    const final = (c, run) => packed(faded(run) ? fade(c) : c);
    let base; // per cell: the colour of a cell without privilege
    if (S.colour === "clade") {
      const tagBase = h.tags.map((t) => cladeColour(t));
      const plain = tagBase.map((c) => packed(shade(c, 0)));
      const plainFaded = tagBase.map((c) => packed(fade(shade(c, 0))));
      base = (i) => (faded(w.runOf[i]) ? plainFaded : plain)[w.tags[i] - 1];
    } else if (S.colour === "type") {
      const runColour = h.runs.map((r, k) => {
        const c = r[2] < 0 ? palette.fragment : typeColour(h.types[r[2]]);
        return final(r[2] >= 0 && r[3] === 0 ? darker(c, 0.55) : c, k);
      });
      base = (i) => runColour[w.runOf[i]];
    } else if (S.colour === "privilege") {
      const none = packed(palette.none);
      const noneFaded = packed(fade(palette.none));
      base = (i) => (faded(w.runOf[i]) ? noneFaded : none);
    } else {
      const colours = h.instructions.map((text) => palette.opcodes.get(text.slice(0, 3)) || palette.other);
      const plain = colours.map(packed);
      const plainFaded = colours.map((c) => packed(fade(c)));
      base = (i) => (faded(w.runOf[i]) ? plainFaded : plain)[w.cells[i] - 1];
    }
    out.fill(packed(palette.blank));
    for (let i = 0; i < CELLS; i++) if (w.cells[i] !== 0) out[i] = base(i);
    if (S.colour === "clade" || S.colour === "privilege") {
      for (const [i, p] of w.privilege) {
        const value = Number(p);
        if (!(value > 0)) continue;
        const c = S.colour === "clade" ? shade(cladeColour(h.tags[w.tags[i] - 1]), level(value, most))
          : heat(level(value, most));
        out[i] = final(c, w.runOf[i]);
      }
    }
    return out;
  }

  // ---- drawing the world ----------------------------------------------------------
  const canvas = document.getElementById("world");
  const ctx = canvas.getContext("2d");
  const offscreen = document.createElement("canvas");
  const offctx = offscreen.getContext("2d");
  let geometryCache = { key: null, g: null };

  function geometry() {
    const info = series.get(S.replicate);
    const all = Array.from({ length: 1 << M.grid[2] }, (_, z) => z);
    const layers = info.layers.length ? info.layers : all;
    const key = layers.join(",");
    if (geometryCache.key !== key) geometryCache = { key, g: geometryOf(layers) };
    return geometryCache.g;
  }

  function draw() {
    const g = geometry();
    const w = shown.world;
    const width = g.imageW * g.scale;
    const height = g.imageH * g.scale + g.rows * g.label;
    if (canvas.width !== width || canvas.height !== height) { canvas.width = width; canvas.height = height; }
    ctx.fillStyle = "#ffffff";
    ctx.fillRect(0, 0, width, height);
    if (offscreen.width !== g.imageW || offscreen.height !== g.imageH) {
      offscreen.width = g.imageW; offscreen.height = g.imageH;
    }
    const image = offctx.createImageData(g.imageW, g.imageH);
    const pixels = new Uint32Array(image.data.buffer);
    pixels.fill(packed(palette.background));
    const used = new Set();
    if (w) {
      const colours = cellColours(w);
      for (let i = 0; i < CELLS; i++) {
        const at = g.pixelOf[i];
        if (at >= 0) pixels[at] = colours[i];
        if (w.cells[i]) used.add((i >> g.coreBits) & ((1 << g.Z) - 1));
      }
    }
    offctx.putImageData(image, 0, 0);
    ctx.imageSmoothingEnabled = false;
    const panelRowH = g.panelH + g.gap;
    for (let pr = 0; pr < g.rows; pr++) { // each row of panels below its labels
      const top = pr * panelRowH;
      const h = Math.min(g.panelH, g.imageH - top);
      ctx.drawImage(offscreen, 0, top, g.imageW, h, 0, canvasY(g, top), g.imageW * g.scale, h * g.scale);
    }
    ctx.strokeStyle = "#555566";
    ctx.lineWidth = 1;
    ctx.font = "12px system-ui, sans-serif";
    ctx.textAlign = "center";
    g.layers.forEach((z, k) => {
      const top = Math.floor(k / g.columns) * (g.panelH + g.gap);
      const left = (k % g.columns) * (g.panelW + g.gap) * g.scale;
      const y0 = canvasY(g, top);
      ctx.fillStyle = "#333";
      const empty = w && !used.has(z);
      if (g.label) ctx.fillText(`z = ${z}` + (empty ? " (empty in this epoch)" : ""), left + g.panelW * g.scale / 2, y0 - 5);
      if (g.scale < 2) return;
      ctx.beginPath();
      for (let r = 0; r <= (1 << g.X); r++) {
        const y = y0 + r * g.cellRows * g.scale + 0.5;
        ctx.moveTo(left, y); ctx.lineTo(left + g.panelW * g.scale, y);
      }
      for (let c = 0; c <= (1 << g.Y); c++) {
        const x = left + c * g.cellCols * g.scale + 0.5;
        ctx.moveTo(x, y0); ctx.lineTo(x, y0 + g.panelH * g.scale);
      }
      ctx.stroke();
    });
    if (w && S.cell !== null) markCell(g, S.cell);
  }

  function cellBox(g, i) {
    const at = g.pixelOf[i];
    if (at < 0) return null;
    const row = Math.floor(at / g.imageW);
    const col = at % g.imageW;
    return { x: col * g.scale, y: canvasY(g, row), size: g.scale };
  }

  function markCell(g, i) {
    const box = cellBox(g, i);
    if (!box) return;
    const s = Math.max(box.size, 4);
    const x = box.x + box.size / 2 - s / 2 - 1.5;
    const y = box.y + box.size / 2 - s / 2 - 1.5;
    ctx.lineWidth = 2;
    ctx.strokeStyle = "#000";
    ctx.strokeRect(x, y, s + 3, s + 3);
    ctx.lineWidth = 1;
    ctx.strokeStyle = "#fff";
    ctx.strokeRect(x - 1.5, y - 1.5, s + 6, s + 6);
  }

  function cellUnder(event) {
    if (!shown || !shown.world) return null;
    const g = geometry();
    const rect = canvas.getBoundingClientRect();
    const x = (event.clientX - rect.left) * canvas.width / rect.width;
    const y = (event.clientY - rect.top) * canvas.height / rect.height;
    const col = Math.floor(x / g.scale);
    if (col < 0 || col >= g.imageW) return null;
    for (let pr = 0; pr < g.rows; pr++) {
      const top = pr * (g.panelH + g.gap);
      const y0 = canvasY(g, top);
      if (y >= y0 && y < y0 + g.panelH * g.scale) {
        const row = top + Math.floor((y - y0) / g.scale);
        const i = g.cellAt[row * g.imageW + col];
        return i >= 0 ? i : null;
      }
    }
    return null;
  }

  // ---- what a cell is ---------------------------------------------------------------
  function cladeName(tag) { return tag ? (M.clade_names[tag] || "-") : null; }

  function cellOf(i) {
    const w = shown && shown.world;
    if (!w || !(i >= 0 && i < CELLS)) return null;
    const h = w.header;
    const c = w.cells[i];
    if (c === 0) {
      return { instruction: null, privilege: 0, qubit: 0, tag: null, clade: null, run_start: null,
        run_length: 0, type: null, state: "blank" };
    }
    const run = h.runs[w.runOf[i]];
    const tag = h.tags[w.tags[i] - 1];
    const type = run[2] >= 0 ? h.types[run[2]] : null;
    const p = w.privilege.get(i);
    return { instruction: h.instructions[c - 1], privilege: p === undefined ? 0 : p,
      qubit: w.qubits.get(i) || 0, tag, clade: cladeName(tag), run_start: run[0], run_length: run[1],
      type, state: run[2] < 0 ? "fragment" : (run[3] > 0 ? "living" : "body") };
  }

  function place(i) {
    const g = geometry();
    const offset = i & ((1 << g.coreBits) - 1);
    const core = i >> g.coreBits;
    return { x: core >> (g.Z + g.Y), y: (core >> g.Z) & ((1 << g.Y) - 1), z: core & ((1 << g.Z) - 1), offset };
  }

  function esc(text) {
    return String(text).replace(/[&<>"']/g, (ch) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[ch]);
  }
  function swatch(colour) { return `<span class="swatch" style="background:${colour}"></span>`; }
  function hex(c) { return "#" + c.map((v) => Math.round(v * 255).toString(16).padStart(2, "0")).join(""); }

  function hoverLine(i) {
    const el = document.getElementById("hover-line");
    if (i === null) { el.textContent = "Point at a cell to see what it is; click it to keep it in the panel."; return; }
    const c = cellOf(i);
    const p = place(i);
    el.textContent = c.state === "blank"
      ? `cell ${i} (core ${p.x},${p.y},${p.z} offset ${p.offset}): blank`
      : `cell ${i} (core ${p.x},${p.y},${p.z} offset ${p.offset}): ${c.instruction}   privilege ${c.privilege}   ` +
        `qubit ${c.qubit}   ${c.clade === "-" ? "other tag" : c.clade}   ${STATE_NAMES[c.state]}` +
        (c.type ? ` of type ${c.type}` : "") + `   run ${c.run_start}+${c.run_length}`;
  }

  function descentOf(typeId) {
    const d = series.get(S.replicate).descent;
    if (!d.parents[typeId]) return null;
    const line = [];
    let t = typeId;
    const seen = new Set();
    while (t && !seen.has(t)) {
      seen.add(t);
      line.push(t);
      t = d.parents[t] ? d.parents[t][0] : null;
    }
    return line.reverse();
  }

  function typeCount(typeId) {
    const h = shown.world.header;
    const k = h.types.indexOf(typeId);
    let organisms = 0;
    let living = 0;
    for (const r of h.runs) if (r[2] === k) { organisms++; if (r[3] > 0) living++; }
    return { organisms, living };
  }

  function panel() {
    const el = document.getElementById("panel");
    const i = S.cell !== null ? S.cell : hovered;
    if (!shown || !shown.world || i === null) {
      el.innerHTML = shown && !shown.world ? "<p class=\"quiet\">This epoch's world could not be read.</p>"
        : "<p class=\"quiet\">No cell chosen: point at a cell, or click it to keep it here.</p>";
      if (S.type) el.innerHTML += typeSection(S.type);
      bindPanel(el);
      return;
    }
    const c = cellOf(i);
    const p = place(i);
    const w = shown.world;
    let html = `<h3>Cell ${i}${S.cell === i ? "" : " <span class=\"quiet\">(under the pointer)</span>"}</h3>` +
      `<table><tr><th>place</th><td>core x ${p.x}, y ${p.y}, z ${p.z}; offset ${p.offset}</td></tr>`;
    if (c.state === "blank") {
      html += "<tr><th>state</th><td>blank cell</td></tr></table>";
      el.innerHTML = html + (S.type ? typeSection(S.type) : "");
      bindPanel(el);
      return;
    }
    const cladeText = c.clade === "-" ? "other tag (no ancestor's)" : c.clade;
    html += `<tr><th>instruction</th><td><code>${esc(c.instruction)}</code></td></tr>` +
      `<tr><th>privilege</th><td>${esc(c.privilege)}</td></tr>` +
      `<tr><th>qubit</th><td>${esc(c.qubit)}</td></tr>` +
      `<tr><th>tag</th><td><code>${esc(c.tag)}</code></td></tr>` +
      `<tr><th>clade</th><td>${swatch(hex(cladeColour(c.tag)))}${esc(cladeText)}</td></tr>` +
      `<tr><th>state</th><td class="state-${c.state}">${esc(STATE_NAMES[c.state])}</td></tr>`;
    const run = w.header.runs[w.runOf[i]];
    const runTag = w.header.tags[run[4]];
    html += `<tr><th>run</th><td>cells ${run[0]}–${run[0] + run[1] - 1} (${run[1]} cells; cell ${i - run[0]} of it), ` +
      `${run[3]} holding privilege; ${run[5]} of its cells carry the tag of ${esc(cladeName(runTag) === "-" ? "no ancestor" : cladeName(runTag))}</td></tr>`;
    if (c.type) html += `<tr><th>type</th><td>${swatch(hex(typeColour(c.type)))}<code>${c.type}</code></td></tr>`;
    html += "</table>";
    if (c.type) html += typeSection(c.type);
    if (c.type) html += descentSection(c.type);
    html += `<h3>${c.type ? "Its code" : "The run's cells"} <span class="quiet">(offset in the run: instruction)</span></h3><pre class="code">`;
    for (let k = 0; k < run[1]; k++) {
      const text = `${String(k).padStart(3)}  ${w.header.instructions[w.cells[run[0] + k] - 1]}`;
      html += run[0] + k === i ? `<span class="here">${esc(text)}</span>\n` : esc(text) + "\n";
    }
    html += "</pre>";
    el.innerHTML = html;
    bindPanel(el);
  }

  function typeSection(typeId) {
    const info = series.get(S.replicate).series.types[typeId];
    const now = shown && shown.world ? typeCount(typeId) : null;
    const highlighted = S.type === typeId;
    let html = `<h3>Type ${typeId}</h3><table>`;
    if (info) {
      html += `<tr><th>clade</th><td>${esc(info.clade === "-" ? "no ancestor's tag" : info.clade)}</td></tr>` +
        `<tr><th>length</th><td>${info.length} instructions</td></tr>` +
        `<tr><th>first seen</th><td>epoch ${info.first_epoch} (types.tsv)</td></tr>`;
      const peak = info.organisms.reduce((m, [e, v]) => (v > m[1] ? [e, v] : m), [null, 0]);
      if (peak[0] !== null) html += `<tr><th>most organisms</th><td>${peak[1]} in epoch ${peak[0]}</td></tr>`;
    } else {
      html += "<tr><td colspan=2>not in this replicate's types.tsv</td></tr>";
    }
    if (now) html += `<tr><th>in this world</th><td>${now.organisms} organisms, ${now.living} of them living</td></tr>`;
    html += "</table>";
    html += `<p><button type="button" data-type="${highlighted ? "" : typeId}">${highlighted ? "Clear the highlight" : "Highlight and follow this type"}</button>`;
    if (highlighted) {
      html += ` <button type="button" data-follow="-1">◀ previous epoch with it</button>` +
        ` <button type="button" data-follow="1">next epoch with it ▶</button>`;
    }
    return html + "</p>";
  }

  function descentSection(typeId) {
    const d = series.get(S.replicate).descent;
    let html = "<h3>Line of descent</h3>";
    if (d.missing) return html + `<p class="quiet">${esc(d.missing)}</p>`;
    const line = descentOf(typeId);
    if (!line) return html + `<p class="quiet">Type ${typeId} is not in the tree (${esc(d.source)}).</p>`;
    const types = series.get(S.replicate).series.types;
    html += `<p class="quiet">From the ancestor's own type down to this one; from ${esc(d.source)}.</p><ol class="descent" start="0">`;
    for (const t of line) {
      const info = types[t];
      const [parent, distance] = d.parents[t];
      const root = parent === null;
      const anc = M.ancestors.find((a) => a.type === t);
      html += `<li>${swatch(info ? info.colour : M.colours.other)}<code>${t}</code>` +
        (info ? `, first seen in epoch ${info.first_epoch}` : "") +
        (root ? (anc ? `: the own type of ${esc(anc.file)}` : ": a root") : `: ${distance} change${distance === 1 ? "" : "s"} from its parent`) +
        (d.changes[t] && d.changes[t] !== "-" ? ` <code>${esc(d.changes[t])}</code>` : "") + "</li>";
    }
    return html + "</ol>";
  }

  function bindPanel(el) {
    for (const b of el.querySelectorAll("button[data-type]")) {
      b.addEventListener("click", () => go({ type: b.dataset.type || null }));
    }
    for (const b of el.querySelectorAll("button[data-follow]")) {
      b.addEventListener("click", () => follow(parseInt(b.dataset.follow, 10)));
    }
  }

  // The previous or next saved epoch where the highlighted type has organisms.
  function follow(step) {
    const info = series.get(S.replicate).series.types[S.type];
    if (!info) return;
    const alive = new Set(info.organisms.filter(([, v]) => v > 0).map(([e]) => e));
    const list = epochs();
    let k = list.indexOf(S.epoch) + step;
    while (k >= 0 && k < list.length && !alive.has(list[k])) k += step;
    if (k >= 0 && k < list.length) go({ epoch: list[k], cell: null });
  }

  // ---- legend -------------------------------------------------------------------
  function legend() {
    const el = document.getElementById("legend");
    const items = [];
    const add = (colour, text) => items.push(`<span>${swatch(colour)}${esc(text)}</span>`);
    if (S.colour === "clade") {
      for (const [tag, colour] of Object.entries(M.colours.clades)) add(colour, M.clade_names[tag]);
      add(M.colours.other, "other tags");
      items.push("<span class=\"quiet\">brighter: more privilege (log scale, as in the maps)</span>");
    } else if (S.colour === "type") {
      const w = shown && shown.world;
      if (w) {
        const counts = new Map();
        for (const r of w.header.runs) if (r[2] >= 0) counts.set(r[2], (counts.get(r[2]) || 0) + 1);
        const top = [...counts.entries()].sort((a, b) => b[1] - a[1]).slice(0, 8);
        for (const [k, n] of top) add(hex(typeColour(w.header.types[k])), `${w.header.types[k].slice(0, 8)} (${n})`);
        if (counts.size > top.length) items.push(`<span class="quiet">and ${counts.size - top.length} more types</span>`);
      }
      add(M.colours.fragment, "fragment");
      items.push("<span class=\"quiet\">bodies (no privilege) darker</span>");
    } else if (S.colour === "privilege") {
      add(hex(palette.none), "none");
      add(hex(heat(0.01)), "a little");
      add(hex(heat(1)), `the most (${series.get(S.replicate).max_privilege} units)`);
    } else {
      const w = shown && shown.world;
      const present = new Set(w ? w.header.instructions.map((t) => t.slice(0, 3)) : []);
      for (const [op, colour] of Object.entries(M.colours.opcodes)) if (present.has(op)) add(colour, op);
    }
    add(M.colours.blank, "blank cell");
    el.innerHTML = items.join("");
  }

  // ---- the series under the world -----------------------------------------------
  const chart = document.getElementById("chart");
  const cctx = chart.getContext("2d");
  let chartFrame = null;

  function chartLines() {
    const info = series.get(S.replicate).series;
    const lines = [];
    M.ancestors.forEach((a) => {
      const c = info.clades[a.file];
      if (!c) return;
      const colour = M.colours.clades[a.tag] || M.colours.other;
      lines.push({ panel: 0, name: `${a.file} organisms`, colour, values: c.organisms });
      lines.push({ panel: 0, name: `${a.file} living`, colour, values: c.living, dashed: true });
      lines.push({ panel: 1, name: `${a.file} types`, colour, values: c.types });
    });
    lines.push({ panel: 0, name: "all organisms", colour: "#222222", values: info.total.organisms });
    lines.push({ panel: 0, name: "all living", colour: "#222222", values: info.total.living, dashed: true });
    lines.push({ panel: 1, name: "all types", colour: "#222222", values: info.total.types });
    if (S.type && info.types[S.type]) {
      const t = info.types[S.type];
      lines.push({ panel: 2, name: `type ${S.type.slice(0, 8)} organisms`, colour: t.colour, values: t.organisms, wide: true });
      lines.push({ panel: 2, name: `type ${S.type.slice(0, 8)} living`, colour: t.colour, values: t.living, dashed: true, wide: true });
    }
    return lines;
  }

  // The lines are drawn once per replicate and highlighted type (chartBase);
  // each epoch shown then only copies them and marks the epoch.
  const chartBase = document.createElement("canvas");
  let chartKey = null;

  function drawChartBase(width) {
    const lines = chartLines();
    const panels = S.type ? 3 : 2;
    const panelH = 130;
    chartBase.width = width;
    chartBase.height = panels * panelH + 30;
    const b = chartBase.getContext("2d");
    const left = 52;
    const right = width - 12;
    const all = lines.flatMap((l) => l.values.map(([e]) => e));
    const first = Math.min(1, ...all, ...epochs());
    const last = Math.max(first + 1, ...all, ...epochs());
    const x = (e) => left + (e - first) / (last - first) * (right - left);
    chartFrame = { left, right, first, last, panelH, panels, x };
    b.font = "11px system-ui, sans-serif";
    const titles = ["organisms (solid) and living organisms (dashed)", "organism types",
      `type ${S.type || ""}: organisms (solid), living (dashed)`];
    for (let p = 0; p < panels; p++) {
      const top = p * panelH + 16;
      const bottom = top + panelH - 26;
      const mine = lines.filter((l) => l.panel === p);
      const most = Math.max(1, ...mine.flatMap((l) => l.values.map(([, v]) => v)));
      const y = (v) => bottom - v / most * (bottom - top);
      b.fillStyle = "#333";
      b.textAlign = "left";
      b.fillText(titles[p], left, top - 4);
      b.strokeStyle = "#ccc";
      b.lineWidth = 1;
      b.beginPath();
      b.moveTo(left, top); b.lineTo(left, bottom); b.lineTo(right, bottom);
      b.stroke();
      b.textAlign = "right";
      b.fillText(String(most), left - 4, top + 8);
      b.fillText("0", left - 4, bottom);
      for (const l of mine) {
        if (!l.values.length) continue;
        b.strokeStyle = l.colour;
        b.lineWidth = l.wide ? 2 : 1.4;
        b.setLineDash(l.dashed ? [4, 3] : []);
        b.beginPath();
        l.values.forEach(([e, v], k) => (k ? b.lineTo(x(e), y(v)) : b.moveTo(x(e), y(v))));
        b.stroke();
      }
      b.setLineDash([]);
    }
    b.fillStyle = "#333";
    b.textAlign = "center";
    b.fillText(`epoch ${first}`, x(first) + 20, panels * panelH + 6);
    b.fillText(`epoch ${last}`, x(last) - 24, panels * panelH + 6);
    const seen = new Set();
    document.getElementById("chart-legend").innerHTML = lines
      .filter((l) => l.panel === 0 && !seen.has(l.colour) && seen.add(l.colour))
      .map((l) => `<span>${swatch(l.colour)}${esc(l.name.replace(/ organisms$/, ""))}</span>`).join("") +
      `<span class="quiet">living organisms: from ${esc(series.get(S.replicate).series.living_from)}</span>`;
  }

  function drawChart() {
    const g = geometry();
    const width = Math.max(640, g.imageW * g.scale);
    const key = `${S.replicate}|${S.type}|${width}`;
    if (key !== chartKey) { drawChartBase(width); chartKey = key; }
    if (chart.width !== chartBase.width || chart.height !== chartBase.height) {
      chart.width = chartBase.width; chart.height = chartBase.height;
    }
    const f = chartFrame;
    cctx.clearRect(0, 0, chart.width, chart.height);
    cctx.drawImage(chartBase, 0, 0);
    cctx.strokeStyle = "#d62728";
    cctx.lineWidth = 1.5;
    cctx.beginPath();
    cctx.moveTo(f.x(S.epoch) + 0.5, 8); cctx.lineTo(f.x(S.epoch) + 0.5, f.panels * f.panelH - 8);
    cctx.stroke();
    cctx.fillStyle = "#d62728";
    cctx.font = "11px system-ui, sans-serif";
    cctx.textAlign = "center";
    cctx.fillText(`epoch ${S.epoch}`, Math.min(f.right - 30, Math.max(f.left + 30, f.x(S.epoch))), f.panels * f.panelH + 20);
  }

  function chartEpoch(event) {
    if (!chartFrame) return null;
    const rect = chart.getBoundingClientRect();
    const px = (event.clientX - rect.left) * chart.width / rect.width;
    const f = chartFrame;
    const e = Math.round(f.first + (px - f.left) / (f.right - f.left) * (f.last - f.first));
    return Math.max(f.first, Math.min(f.last, e));
  }

  function valueAt(values, e) { const hit = values.find(([x]) => x === e); return hit ? hit[1] : "–"; }

  chart.addEventListener("click", (event) => {
    const e = chartEpoch(event);
    if (e !== null) go({ epoch: nearest(epochs(), e) });
  });
  chart.addEventListener("mousemove", (event) => {
    const e = chartEpoch(event);
    if (e === null) return;
    const info = series.get(S.replicate).series;
    const parts = M.ancestors.filter((a) => info.clades[a.file]).map((a) => {
      const c = info.clades[a.file];
      return `${a.file}: ${valueAt(c.organisms, e)} organisms (${valueAt(c.living, e)} living), ${valueAt(c.types, e)} types`;
    });
    document.getElementById("chart-readout").textContent = `epoch ${e} — ${parts.join("; ")}; all: ` +
      `${valueAt(info.total.organisms, e)} organisms (${valueAt(info.total.living, e)} living), ${valueAt(info.total.types, e)} types`;
  });

  // ---- showing a state --------------------------------------------------------------
  function report(text) {
    const el = document.getElementById("problems");
    el.hidden = false;
    const li = document.createElement("li");
    li.textContent = text;
    let list = el.querySelector("ul");
    if (!list) { list = document.createElement("ul"); el.appendChild(list); }
    list.appendChild(li);
  }

  async function seriesOf(r) {
    if (!series.has(r)) series.set(r, await load(`r${r}/series`, `r${r}/series.js`));
    return series.get(r);
  }

  async function show(mine) {
    const r = S.replicate;
    const e = S.epoch;
    await seriesOf(r);
    const damaged = replicateInfo(r).damaged[String(e)];
    const w = damaged ? null : await world(r, e);
    if (mine !== navigation) return; // a newer navigation draws instead
    const drawing = performance.now();
    shown = { replicate: r, epoch: e, world: w };
    const message = document.getElementById("world-message");
    message.hidden = !damaged;
    message.textContent = damaged ? `Epoch ${e} is left out: ${damaged}` : "";
    draw();
    controls();
    legend();
    drawChart();
    panel();
    if (hovered !== null) hoverLine(hovered);
    if (player.on) player.draws.push(performance.now() - drawing);
  }

  function controls() {
    const list = epochs();
    const slider = document.getElementById("slider");
    slider.max = String(list.length - 1);
    slider.value = String(list.indexOf(S.epoch));
    document.getElementById("replicate").value = String(S.replicate);
    document.getElementById("colour").value = S.colour;
    const counts = shown.world ? shown.world.header.counts : null;
    document.getElementById("epoch-label").textContent = `epoch ${S.epoch} of ${list[list.length - 1]}` +
      (counts ? ` · ${counts.organisms} organisms, ${counts.living} living, ${counts.types} types` : " · left out");
    const info = series.get(S.replicate);
    const all = 1 << M.grid[2];
    const hidden = Array.from({ length: all }, (_, z) => z).filter((z) => !info.layers.includes(z));
    document.getElementById("layers-note").textContent =
      `Replicate ${S.replicate}: ${all} layer${all > 1 ? "s" : ""} of ${1 << M.grid[0]} × ${1 << M.grid[1]} cores ` +
      `(x down, y across), each core a ${geometry().cellRows} × ${geometry().cellCols} block of its ${M.core_size} cells ` +
      "in offset order." + (hidden.length && info.layers.length
        ? ` Layer${hidden.length > 1 ? "s" : ""} z = ${hidden.join(", ")} hold${hidden.length > 1 ? "" : "s"} no cell in any saved epoch of this replicate and ${hidden.length > 1 ? "are" : "is"} not drawn.` : "");
  }

  // ---- playing ------------------------------------------------------------------------
  const player = { on: false, last: 0, steps: [], frames: [], draws: [] };
  const timings = { first_world_ms: null };

  function prefetch() {
    const list = epochs();
    const k = list.indexOf(S.epoch);
    const dam = replicateInfo(S.replicate).damaged;
    for (let j = k + 1; j < Math.min(list.length, k + 1 + PREFETCH); j++) {
      if (!dam[String(list[j])]) world(S.replicate, list[j]).catch(() => {});
    }
  }

  function tick(now) {
    if (!player.on) return;
    player.frames.push(now);
    const list = epochs();
    const k = list.indexOf(S.epoch);
    if (k >= list.length - 1) { pause(); return; }
    if (now - player.last >= PLAY_STEP_MS) {
      const next = list[k + 1];
      const ready = replicateInfo(S.replicate).damaged[String(next)] || decoded.has(`r${S.replicate}/e${next}`);
      if (ready) {
        // On the 50 ms beat, so that frames that come a little late do not slow it down.
        player.last = Math.max(player.last + PLAY_STEP_MS, now - PLAY_STEP_MS);
        player.steps.push(now);
        go({ epoch: next });
        prefetch();
      }
    }
    requestAnimationFrame(tick);
  }

  function play() {
    const list = epochs();
    if (list.indexOf(S.epoch) >= list.length - 1) go({ epoch: list[0] });
    player.on = true;
    player.steps = [];
    player.frames = [];
    player.draws = [];
    player.last = 0;
    document.getElementById("play").textContent = "❚❚ pause";
    prefetch();
    requestAnimationFrame(tick);
  }

  function pause() {
    player.on = false;
    document.getElementById("play").textContent = "▶ play";
  }

  function playStats() {
    const s = player.steps;
    const f = player.frames;
    const gaps = f.slice(1).map((t, k) => t - f[k]);
    return {
      playing: player.on,
      steps: s.length,
      seconds: s.length > 1 ? (s[s.length - 1] - s[0]) / 1000 : 0,
      epochs_per_second: s.length > 1 ? (s.length - 1) / ((s[s.length - 1] - s[0]) / 1000) : 0,
      animation_frames: f.length,
      frames_per_second: f.length > 1 ? (f.length - 1) / ((f[f.length - 1] - f[0]) / 1000) : 0,
      worst_frame_ms: gaps.length ? Math.max(...gaps) : 0,
      frames_over_50ms: gaps.filter((g) => g > 50).length,
      draw_ms_mean: player.draws.length ? player.draws.reduce((a, b) => a + b, 0) / player.draws.length : 0,
      draw_ms_worst: player.draws.length ? Math.max(...player.draws) : 0,
    };
  }

  // ---- controls -------------------------------------------------------------------------
  function step(d) {
    const list = epochs();
    const k = Math.max(0, Math.min(list.length - 1, list.indexOf(S.epoch) + d));
    go({ epoch: list[k] });
  }

  function wire() {
    const select = document.getElementById("replicate");
    select.innerHTML = M.replicates.map((x) => `<option value="${x.replicate}">${x.replicate}</option>`).join("");
    select.addEventListener("change", () => go({ replicate: select.value, type: null, cell: null }));
    document.getElementById("colour").addEventListener("change", (ev) => go({ colour: ev.target.value }));
    document.getElementById("slider").addEventListener("input", (ev) => go({ epoch: epochs()[parseInt(ev.target.value, 10)] }));
    document.getElementById("play").addEventListener("click", () => (player.on ? pause() : play()));
    document.getElementById("back").addEventListener("click", () => step(-1));
    document.getElementById("forward").addEventListener("click", () => step(1));
    document.addEventListener("keydown", (ev) => {
      if (ev.target.tagName === "INPUT" || ev.target.tagName === "SELECT") return;
      if (ev.key === "ArrowLeft") step(-1);
      else if (ev.key === "ArrowRight") step(1);
      else if (ev.key === " ") { ev.preventDefault(); player.on ? pause() : play(); }
    });
    canvas.addEventListener("mousemove", (ev) => {
      const i = cellUnder(ev);
      if (i === hovered) return;
      hovered = i;
      hoverLine(i);
      if (S.cell === null) panel();
    });
    canvas.addEventListener("mouseleave", () => { hovered = null; hoverLine(null); if (S.cell === null) panel(); });
    canvas.addEventListener("click", (ev) => {
      const i = cellUnder(ev);
      go({ cell: i === S.cell ? null : i });
    });
  }

  function problems() {
    const bad = M.replicates.flatMap((x) => Object.entries(x.damaged).map(([e, m]) => `replicate ${x.replicate}, epoch ${e}: ${m}`)
      .concat(x.tables ? [x.tables] : []));
    if (!bad.length) return;
    const el = document.getElementById("problems");
    el.hidden = false;
    el.innerHTML = `<strong>Files left out</strong> (${bad.length}): restore them from a copy, or delete each and the later ` +
      "epochs of its replicate and run sabrel-evolve on the folder again, which runs them anew.<ul>" +
      bad.map((b) => `<li>${esc(b)}</li>`).join("") + "</ul>";
  }

  Object.assign(api, {
    cell: cellOf,
    go: (s) => go(s || {}),
    geometry: () => {
      const g = geometry();
      return { scale: g.scale, label_height: g.label, layers: g.layers, columns: g.columns,
        panel_width: g.panelW, panel_height: g.panelH, gap: g.gap, cell_rows: g.cellRows, cell_cols: g.cellCols };
    },
    state: current,
    chartX: (epoch) => (chartFrame ? chartFrame.x(epoch) : null),
    play, pause, playStats,
    timings: () => ({ ...timings }),
  });
  Object.defineProperty(api, "ready", {
    get() { if (M && location.hash && location.hash !== lastHash) go(fromHash(location.hash)); return readyValue; },
    set(v) { readyValue = v; },
  });
  let readyValue = null;
  newReady();
  window.sabrelView = api;

  load("manifest", "manifest.js").then((manifest) => {
    M = manifest;
    makePalette();
    document.title = `${M.title} — Sabrel view`;
    document.getElementById("title").textContent = `${M.title}: the experiment, world by world`;
    const shownReps = M.replicates.length;
    document.getElementById("subtitle").textContent =
      `${M.folder} · ${M.ancestors.map((a) => a.file).join(", ")} · ${shownReps} of ${M.replicates_declared} ` +
      `replicate${M.replicates_declared > 1 ? "s" : ""} shown · ${M.epochs_declared} epochs asked` +
      (M.keep > 1 ? ` (every ${M.keep}th kept)` : "") + ` · written ${M.written}`;
    problems();
    wire();
    const resolve = readyResolve;
    go(fromHash(location.hash));
    api.ready.then((state) => {
      timings.first_world_ms = performance.now(); // since the page began to load
      resolve(state);
    });
  }, (error) => {
    report(`${error.message}: write the page again with sabrel-view.`);
  });
}());
