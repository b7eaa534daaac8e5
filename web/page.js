// The page: lists what was dropped, draws the selected pair, saves and makes pairs. Every rule
// (which files make a pair, the verdict, the rows, PNG's filters and chunks, the alpha rule)
// runs in the worker, in the reader's own code.
'use strict';
(() => {
  const $ = (id) => document.getElementById(id);
  // The worker's source goes with each save too: the worker starts its deflaters from it, and a
  // worker may start workers only from URLs it made itself when the page is a file.
  const workerSource = new Blob([$('worker-source').textContent], { type: 'text/javascript' });
  const worker = new Worker(URL.createObjectURL(workerSource));
  const waiting = new Map();
  let nextId = 1;
  worker.onmessage = ({ data }) => {
    const { resolve, reject } = waiting.get(data.id);
    waiting.delete(data.id);
    if (data.error !== undefined) reject(new Error(data.error)); else resolve(data.result);
  };
  const ask = (type, data = {}) => new Promise((resolve, reject) => {
    const id = nextId++;
    waiting.set(id, { resolve, reject });
    worker.postMessage({ ...data, id, type });
  });

  // The menu of formats, from the writers' table the worker holds: PNG first, the default.
  ask('formats').then((formats) => $('format').replaceChildren(...formats.map((f) => new Option(f.name, f.extension))));

  const state = { pairs: [], pictures: [], selected: null, view: null, drawing: false, redraw: false, draws: 0 };
  const canvas = $('view');
  const context = canvas.getContext('2d');

  // Errors in words, never a stack: the worker's messages are already the reader's sentences.
  const say = (element, text, isError) => { element.textContent = text; element.classList.toggle('error', !!isError); };
  const bytesText = (n) => n === null ? 'unknown' : n.toLocaleString('en') + (n === 1 ? ' byte' : ' bytes');
  const decodable = (info) => ['ok', 'short', 'long'].includes(info.status) && info.actual_bytes > 0;

  // Files dropped or picked, grouped by the folder they came from, as pairs are matched within
  // one folder.
  function grouped(files) {
    const folders = new Map();
    for (const { file, folder } of files) {
      if (!folders.has(folder)) folders.set(folder, []);
      folders.get(folder).push(file);
    }
    return [...folders].map(([folder, list]) => ({ folder, files: list }));
  }

  async function entriesOf(entry, folder, into) {
    if (entry.isFile) {
      into.push({ file: await new Promise((ok, fail) => entry.file(ok, fail)), folder });
    } else if (entry.isDirectory) {
      const reader = entry.createReader();
      for (;;) {
        const batch = await new Promise((ok, fail) => reader.readEntries(ok, fail));
        if (!batch.length) break;
        for (const child of batch) await entriesOf(child, folder + entry.name + '/', into);
      }
    }
  }

  async function open(files) {
    if (!files.length) return;
    const { entries } = await ask('open', { groups: grouped(files) });
    // A pair or picture opened again replaces the one listed under its name.
    for (const entry of entries) {
      const list = entry.kind === 'picture' ? state.pictures : state.pairs;
      const at = list.findIndex((e) => e.name === entry.name);
      if (at >= 0) { if (state.selected === list[at]) state.selected = entry; list[at] = entry; } else list.push(entry);
    }
    showLists();
    if (!state.selected) {
      const first = state.pairs.find((p) => decodable(p.info));
      if (first) select(first);
    }
  }

  function showLists() {
    const body = $('pairs').tBodies[0];
    body.replaceChildren();
    for (const pair of state.pairs) {
      const row = body.insertRow();
      const { info } = pair;
      row.dataset.name = pair.name;
      row.dataset.status = info.status;
      row.dataset.json = JSON.stringify(info);
      row.tabIndex = 0;
      row.setAttribute('aria-selected', String(pair === state.selected));
      row.insertCell().textContent = pair.name;
      row.insertCell().textContent = (info.width !== null ? `${info.width} × ${info.height}, ` : '') + bytesText(info.actual_bytes);
      const verdict = row.insertCell();
      verdict.textContent = info.status;
      verdict.className = info.status === 'ok' ? 'verdict-ok' : 'verdict-bad';
      const details = row.insertCell();
      details.textContent = info.message || (info.status === 'ok' ? 'opens in Tulvo as it is' : '');
      if (pair.error) {
        const why = document.createElement('div');
        why.className = 'error';
        why.textContent = pair.error;
        details.append(why);
      }
      const choose = () => { if (decodable(info)) select(pair); };
      row.addEventListener('click', choose);
      row.addEventListener('keydown', (e) => {
        if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); choose(); }
        if (e.key === 'ArrowDown' && row.nextElementSibling) row.nextElementSibling.focus();
        if (e.key === 'ArrowUp' && row.previousElementSibling) row.previousElementSibling.focus();
      });
    }
    const pictures = $('pictures');
    pictures.hidden = !state.pictures.length;
    const pictureBody = pictures.tBodies[0];
    pictureBody.replaceChildren();
    for (const picture of state.pictures) {
      const row = pictureBody.insertRow();
      row.dataset.name = picture.name;
      row.insertCell().textContent = `${picture.name} (${picture.format})`;
      const size = row.insertCell();
      size.textContent = picture.made ? `${picture.made.width} × ${picture.made.height}` : '';
      const cell = row.insertCell();
      const button = document.createElement('button');
      button.textContent = 'Make pair';
      button.addEventListener('click', () => makePair(picture, cell));
      cell.append(button);
      if (picture.error) { const why = document.createElement('div'); say(why, picture.error, true); cell.append(why); }
    }
    const any = state.pairs.some((p) => decodable(p.info));
    $('save-all').disabled = !any;
  }

  function select(pair) {
    state.selected = pair;
    for (const row of $('pairs').tBodies[0].rows) row.setAttribute('aria-selected', String(row.dataset.name === pair.name));
    $('save-one').disabled = $('fit').disabled = $('actual').disabled = false;
    fit();
  }

  // The view: the image pixel at canvas pixel (i, j) is (x0 + i * scale, y0 + j * scale).
  function sizeCanvas() {
    const width = Math.max(1, Math.floor(canvas.clientWidth)), height = Math.max(1, Math.floor(canvas.clientHeight));
    if (canvas.width !== width || canvas.height !== height) { canvas.width = width; canvas.height = height; }
  }
  function fit() {
    if (!state.selected) return;
    sizeCanvas();
    const { width, height } = state.selected.info;
    const scale = Math.max(width / canvas.width, height / canvas.height);
    state.view = { scale, x0: (width - canvas.width * scale) / 2, y0: (height - canvas.height * scale) / 2 };
    draw();
  }
  function zoomTo(scale, atX, atY) {
    if (!state.view) return;
    const { view } = state;
    scale = Math.min(Math.max(scale, 1 / 64), Math.max(state.selected.info.width, state.selected.info.height));
    const x = view.x0 + atX * view.scale, y = view.y0 + atY * view.scale;
    state.view = { scale, x0: x - atX * scale, y0: y - atY * scale };
    draw();
  }
  function actualSize() {
    if (!state.view) return;
    sizeCanvas();
    const { width, height } = state.selected.info;
    // Whole pixels from the top-left corner, or centred when the image is smaller.
    state.view = { scale: 1, x0: Math.min(0, Math.round((width - canvas.width) / 2)), y0: Math.min(0, Math.round((height - canvas.height) / 2)) };
    draw();
  }
  async function draw() {
    // One request at a time; a change made meanwhile is drawn once the last one is in.
    if (state.drawing) { state.redraw = true; return; }
    state.drawing = true;
    canvas.dataset.busy = 'true';
    try {
      do {
        state.redraw = false;
        sizeCanvas();
        const pair = state.selected, view = { ...state.view };
        const { rgba, width, height } = await ask('view', {
          pair: { path: pair.path, width: pair.info.width, height: pair.info.height },
          x0: view.x0, y0: view.y0, scale: view.scale, width: canvas.width, height: canvas.height,
        });
        if (width === canvas.width && height === canvas.height) {
          context.putImageData(new ImageData(new Uint8ClampedArray(rgba), width, height), 0, 0);
        }
        $('zoom').textContent = `${Math.round(100 / view.scale)}%`;
        canvas.dataset.view = JSON.stringify(view);
        canvas.dataset.pair = pair.name;
        canvas.dataset.draws = String(++state.draws);
      } while (state.redraw);
    } catch (error) {
      say($('under-pointer'), `cannot draw ${state.selected.name}: ${error.message}`, true);
    } finally {
      state.drawing = false;
      delete canvas.dataset.busy;
    }
  }

  let pointer = null;
  canvas.addEventListener('pointerdown', (e) => { pointer = { x: e.offsetX, y: e.offsetY }; canvas.setPointerCapture(e.pointerId); });
  canvas.addEventListener('pointerup', () => { pointer = null; });
  canvas.addEventListener('pointermove', async (e) => {
    if (!state.view) return;
    if (pointer) {
      state.view.x0 -= (e.offsetX - pointer.x) * state.view.scale;
      state.view.y0 -= (e.offsetY - pointer.y) * state.view.scale;
      pointer = { x: e.offsetX, y: e.offsetY };
      draw();
      return;
    }
    const x = Math.floor(state.view.x0 + e.offsetX * state.view.scale), y = Math.floor(state.view.y0 + e.offsetY * state.view.scale);
    const pair = state.selected;
    const { value } = await ask('pixel', { pair: { path: pair.path, width: pair.info.width, height: pair.info.height }, x, y });
    $('under-pointer').textContent = value < 0 ? '' : `x ${x}, y ${y}: R ${value >> 16} G ${(value >> 8) & 255} B ${value & 255}`;
  });
  canvas.addEventListener('wheel', (e) => {
    e.preventDefault();
    if (state.view) zoomTo(state.view.scale * Math.pow(1.0015, e.deltaY), e.offsetX, e.offsetY);
  }, { passive: false });
  canvas.addEventListener('keydown', (e) => {
    if (!state.view) return;
    const step = 40 * state.view.scale;
    const moves = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step] };
    if (moves[e.key]) { state.view.x0 += moves[e.key][0]; state.view.y0 += moves[e.key][1]; draw(); }
    else if (e.key === '+' || e.key === '=') zoomTo(state.view.scale / 1.25, canvas.width / 2, canvas.height / 2);
    else if (e.key === '-') zoomTo(state.view.scale * 1.25, canvas.width / 2, canvas.height / 2);
    else if (e.key === '0') fit();
    else if (e.key === '1') actualSize();
    else return;
    e.preventDefault();
  });
  $('fit').addEventListener('click', fit);
  $('actual').addEventListener('click', actualSize);
  new ResizeObserver(() => { if (state.view) draw(); }).observe(canvas);

  function download(blob, name) {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = name;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  }
  const baseName = (name) => name.slice(name.lastIndexOf('/') + 1).replace(/\.[^./]*$/, '');

  async function save(pair, format, withCrc) {
    // <body data-deflaters="N">, for the tests: a PNG deflated on N workers (0: the browser's
    // own deflate); without it, on as many as the machine's cores suggest.
    const { deflaters } = document.body.dataset;
    return ask('save', { pair: { path: pair.path, width: pair.info.width, height: pair.info.height }, format, crc: withCrc,
      deflaters: deflaters === undefined ? undefined : Number(deflaters), source: workerSource });
  }

  // A stored (uncompressed) zip: the pictures inside are compressed already, or are raw pixels
  // that a user wants as they are. Sizes and offsets must fit 32 bits.
  function zip(files) {
    const parts = [], central = [];
    let offset = 0;
    const u16 = (v) => [v & 255, (v >>> 8) & 255], u32 = (v) => [v & 255, (v >>> 8) & 255, (v >>> 16) & 255, (v >>> 24) & 255];
    for (const { name, blob, crc } of files) {
      const nameBytes = new TextEncoder().encode(name);
      const common = [...u16(20), ...u16(0x0800), ...u16(0), ...u16(0), ...u16(0x21), ...u32(crc), ...u32(blob.size), ...u32(blob.size), ...u16(nameBytes.length), ...u16(0)];
      const local = new Uint8Array([...u32(0x04034b50), ...common, ...nameBytes]);
      central.push(new Uint8Array([...u32(0x02014b50), ...u16(20), ...common, ...u16(0), ...u16(0), ...u16(0), ...u32(0), ...u32(offset), ...nameBytes]));
      parts.push(local, blob);
      offset += local.length + blob.size;
      if (offset > 0xFFFFFFFF) throw new Error('the pictures together are over 4 GiB, more than a zip holds here; save them one at a time');
    }
    const centralSize = central.reduce((n, c) => n + c.length, 0);
    const end = new Uint8Array([...u32(0x06054b50), ...u16(0), ...u16(0), ...u16(files.length), ...u16(files.length), ...u32(centralSize), ...u32(offset), ...u16(0)]);
    return new Blob([...parts, ...central, end], { type: 'application/zip' });
  }

  async function saveSelected() {
    const pair = state.selected, format = $('format').value, status = $('save-status');
    say(status, `saving ${pair.name} as ${format.toUpperCase()}…`);
    pair.error = null;
    try {
      const { blob } = await save(pair, format, false);
      download(blob, baseName(pair.name) + '.' + format);
      say(status, `saved ${baseName(pair.name)}.${format}`);
    } catch (error) {
      say(status, `${pair.name} was not saved: ${error.message}`, true);
      pair.error = `not saved: ${error.message}`;
    }
    showLists();
  }
  async function saveAll() {
    const format = $('format').value, status = $('save-status');
    const pairs = state.pairs.filter((p) => decodable(p.info));
    if (pairs.length === 1) { state.selected = pairs[0]; return saveSelected(); }
    const files = [], names = new Set();
    for (const pair of pairs) {
      say(status, `saving ${pair.name} (${files.length + 1} of ${pairs.length})…`);
      pair.error = null;
      try {
        let name = baseName(pair.name) + '.' + format;
        for (let k = 2; names.has(name); ++k) name = `${baseName(pair.name)}-${k}.${format}`;
        names.add(name);
        files.push({ name, ...(await save(pair, format, true)) });
      } catch (error) {
        pair.error = `not saved: ${error.message}`;
      }
    }
    showLists();
    try {
      download(zip(files), `pairs-${format}.zip`);
      say(status, `saved ${files.length} of ${pairs.length} in pairs-${format}.zip`);
    } catch (error) {
      say(status, error.message, true);
    }
  }
  $('save-one').addEventListener('click', saveSelected);
  $('save-all').addEventListener('click', saveAll);

  async function makePair(picture, cell) {
    try {
      const made = await ask('pack', { file: picture.file });
      picture.made = made;
      picture.error = null;
      const name = baseName(picture.name);
      download(made.rgb, name + '.rgb');
      download(made.ipr, name + '.ipr');
    } catch (error) {
      picture.error = `${picture.name} could not be decoded as a picture (${error.message})`;
    }
    showLists();
    void cell;
  }

  const pickedFiles = (input) => [...input.files].map((file) => ({
    file, folder: file.webkitRelativePath ? file.webkitRelativePath.slice(0, file.webkitRelativePath.lastIndexOf('/') + 1) : '',
  }));
  async function openPicked(list) {
    const fresh = list.filter(({ file }) => file);
    try {
      await open(fresh);
      say($('open-status'), '');
    } catch (error) {
      say($('open-status'), `these files could not be opened: ${error.message}`, true);
    }
    // A picture's File stays on the page, for making its pair.
    for (const picture of state.pictures) {
      if (!picture.file) picture.file = fresh.find(({ file, folder }) => folder + file.name === picture.name)?.file;
    }
  }
  for (const id of ['pick-files', 'pick-folder']) {
    $(id).addEventListener('change', async (e) => { await openPicked(pickedFiles(e.target)); e.target.value = ''; });
  }
  const drop = $('drop');
  drop.addEventListener('keydown', (e) => { if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); $('pick-files').click(); } });
  for (const type of ['dragenter', 'dragover']) drop.addEventListener(type, (e) => { e.preventDefault(); drop.classList.add('over'); });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', async (e) => {
    e.preventDefault();
    drop.classList.remove('over');
    const list = [];
    for (const item of [...e.dataTransfer.items]) {
      const entry = item.webkitGetAsEntry && item.webkitGetAsEntry();
      if (entry) await entriesOf(entry, '', list); else if (item.getAsFile()) list.push({ file: item.getAsFile(), folder: '' });
    }
    await openPicked(list);
  });
  document.body.dataset.ready = 'true';
})();
