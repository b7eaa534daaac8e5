// The page's worker: holds the reader (LrgbModule, above in this same source) and the dropped
// files, mounted read-only through WORKERFS, which reads each request with File.slice, so a
// pixel file of any size costs only the bytes a view or a save asks for. Copies of it started
// by it (the deflaters) read, filter and deflate a PNG's segments.
'use strict';
const modulePromise = LrgbModule();
let groups = 0;
const pixelsByPath = new Map();
// Each mounted folder ('/in0/') and the folder its files were dropped from, as the user named it.
const shownFolders = new Map();
// Each mounted file by its path here, for the deflaters, which mount it again in their own module.
const filesByPath = new Map();

// A file's path in the worker's file system for each group of dropped files that share a folder.
function mount(Module, files, shownFolder) {
  const folder = '/in' + groups++;
  Module.FS.mkdir(folder);
  Module.FS.mount(Module.WORKERFS, { files }, folder);
  shownFolders.set(folder + '/', shownFolder);
  for (const file of files) filesByPath.set(folder + '/' + file.name, file);
  return folder;
}

// The reader's words name files by their paths here: the page names them as the user chose them.
function shownText(text) {
  let shown = String(text);
  for (const [folder, shownFolder] of shownFolders) shown = shown.split(folder).join(shownFolder);
  return shown;
}

function pixelsFor(Module, pair) {
  let pixels = pixelsByPath.get(pair.path);
  if (!pixels) {
    // Views and the pointer's readings go to one image at a time: keep only the last one open.
    for (const p of pixelsByPath.values()) p.delete();
    pixelsByPath.clear();
    pixels = new Module.Pixels(pair.path, pair.width, pair.height);
    pixelsByPath.set(pair.path, pixels);
  }
  return pixels;
}

// Copies bytes from a view into module memory before the next call reuses it.
function copy(view) { return view.slice(); }

// A PNG's image data is one zlib stream, deflated by pako (its deflate-only build, inlined
// above by assemble.cmake: MIT and zlib licences, its notice beside it) at zlib's level 1,
// smaller than lrgb convert's file at its default level and the fastest pako has. The rows go
// in segments of whole rows (the module's segmentRows()) to deflaters: copies of this worker,
// each with its own module, that read, filter and deflate a segment side by side. Every segment
// starts with no history and all but the last end on a sync flush, so they join in order into
// one stream whatever worker made each; the first carries zlib's header as pako writes it.
const deflateLevel = 1;
const syncFlush = 2;  // zlib's Z_SYNC_FLUSH

// The deflater's side: segment k of the pixel file `file`, as `save` names it. The file stays
// mounted for the save's next segments.
let segmentSource = null;
function deflateSegment(Module, { save, file, width, height, k, count }) {
  if (!segmentSource || segmentSource.save !== save) {
    if (segmentSource) {
      segmentSource.exporter.delete();
      Module.FS.unmount(segmentSource.folder);
      Module.FS.rmdir(segmentSource.folder);
      segmentSource = null;
    }
    const folder = '/segments' + save;
    Module.FS.mkdir(folder);
    Module.FS.mount(Module.WORKERFS, { files: [file] }, folder);
    segmentSource = { save, folder, exporter: new Module.Export(folder + '/' + file.name, width, height, 'png') };
  }
  const { exporter } = segmentSource;
  const refusal = exporter.refusal();
  if (refusal) throw new Error(refusal);
  const rows = exporter.segment(k);
  const bytes = rows.length;
  const last = k === count - 1;
  const deflater = new pako.Deflate({ level: deflateLevel, raw: k > 0, chunkSize: 1 << 18 });
  deflater.push(rows, last ? true : syncFlush);
  if (deflater.err) throw new Error(deflater.msg || 'pako failed to compress');
  // A finished stream comes as one array, an open one in chunks.
  const deflated = joined(last ? [deflater.result] : deflater.chunks);
  return { result: { deflated: deflated.buffer, adler: exporter.adler(), bytes }, transfer: [deflated.buffer] };
}

function joined(chunks) {
  const all = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
  let at = 0;
  for (const c of chunks) { all.set(c, at); at += c.length; }
  return all;
}

// The saving side. A failure of the deflaters themselves (one that would not start or
// stopped, or pako failing) makes the save go the browser's way instead.
class DeflaterFailure extends Error {}
const deflaters = [];
let savesUnderway = 0, saves = 0, deflatersIdle = null;
// Each deflater holds a module of its own and a few copies of its segment (read, filtered,
// deflated, the next one waiting), some 40 MB in all: eight keep a tab's memory within some
// 300 MB more, and they are let go a while after the last save. Rows wider than a segment make
// a segment each: fewer deflaters then, so that what they hold stays within a budget.
const mostDeflaters = 8;
const deflatersKeptMs = 30000;
const segmentsHeldBytes = 256 << 20;
const defaultDeflaters = () => Math.max(1, Math.min(mostDeflaters, (navigator.hardwareConcurrency || 2) - 1));

let deflaterUrl = null;

// `source`: this worker's own source, as a Blob.
function startDeflater(source) {
  deflaterUrl = deflaterUrl || URL.createObjectURL(source);
  const worker = new Worker(deflaterUrl, { name: 'lrgb deflater' });
  const member = { worker, waiting: new Map(), nextId: 1 };
  member.fail = (why) => {
    for (const { reject } of member.waiting.values()) reject(new DeflaterFailure(why));
    member.waiting.clear();
  };
  worker.onmessage = ({ data }) => {
    const waiting = member.waiting.get(data.id);
    if (!waiting) return;
    member.waiting.delete(data.id);
    if (data.error !== undefined) waiting.reject(new DeflaterFailure(data.error)); else waiting.resolve(data.result);
  };
  worker.onerror = (event) => { event.preventDefault(); member.fail(event.message || 'a deflater stopped'); stopDeflaters(); };
  worker.onmessageerror = () => { member.fail('a deflater\'s answer was lost'); stopDeflaters(); };
  member.ask = (message) => new Promise((resolve, reject) => {
    const id = member.nextId++;
    member.waiting.set(id, { resolve, reject });
    worker.postMessage({ ...message, id, type: 'segment' });
  });
  return member;
}

function stopDeflaters() {
  for (const member of deflaters.splice(0)) {
    member.worker.terminate();
    member.fail('the deflaters were stopped');
  }
}

// Writes the zlib stream of the PNG's image data, segment after segment, to `write`; at most
// two segments a deflater in flight, waiting or done but not yet written.
async function deflateOnWorkers(Module, exporter, pair, file, workers, source, write) {
  const count = Math.ceil(pair.height / exporter.segmentRows());
  clearTimeout(deflatersIdle);
  savesUnderway++;
  const save = ++saves;
  try {
    const wanted = Math.max(1, Math.min(workers, count, Math.floor(segmentsHeldBytes / (4 * exporter.segmentBytes()))));
    try {
      while (deflaters.length < wanted) deflaters.push(startDeflater(source));
    } catch (error) {
      throw new DeflaterFailure(String(error && error.message || error));
    }
    const team = deflaters.slice(0, wanted);
    const answers = new Map();
    let asked = 0;
    const ask = () => {
      const member = team.reduce((a, b) => (b.waiting.size < a.waiting.size ? b : a));
      const k = asked++;
      const answer = member.ask({ save, file, width: pair.width, height: pair.height, k, count });
      answer.catch(() => {});  // awaited in turn below
      answers.set(k, answer);
    };
    let adler = 1;
    for (let k = 0; k < count; k++) {
      while (asked < count && asked - k < 2 * team.length) ask();
      const { deflated, adler: segmentAdler, bytes } = await answers.get(k);
      answers.delete(k);
      write(new Uint8Array(deflated));
      adler = Module.combineAdler32(adler, segmentAdler, bytes);
    }
    // One segment is a whole zlib stream, its checksum included; more share this one.
    if (count > 1) write(new Uint8Array([adler >>> 24, (adler >>> 16) & 255, (adler >>> 8) & 255, adler & 255]));
  } catch (error) {
    // The deflaters may still be busy with this save's segments: the next save starts anew.
    if (error instanceof DeflaterFailure) stopDeflaters();
    throw error;
  } finally {
    if (--savesUnderway === 0) deflatersIdle = setTimeout(stopDeflaters, deflatersKeptMs);
  }
}

// The browser's own deflate, where the deflaters cannot run: CompressionStream in a worker of
// its own, so the next rows are read and filtered while the last are compressed. It says when
// each piece is in, and at most three wait there at once, so the filtered rows never pile up.
const browserDeflaterSource = `'use strict';
const writer = (() => {
  const stream = new CompressionStream('deflate');
  (async () => {
    const reader = stream.readable.getReader();
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      self.postMessage({ value });
    }
    self.postMessage({ done: true });
  })().catch((e) => self.postMessage({ error: String(e && e.message || e) }));
  return stream.writable.getWriter();
})();
self.onmessage = ({ data }) => {
  if (data === null) writer.close();
  else writer.write(data).then(() => self.postMessage({ written: true }), (e) => self.postMessage({ error: String(e && e.message || e) }));
};
`;
let browserDeflaterUrl = null;

function startBrowserDeflater() {
  browserDeflaterUrl = browserDeflaterUrl || URL.createObjectURL(new Blob([browserDeflaterSource], { type: 'text/javascript' }));
  const worker = new Worker(browserDeflaterUrl);
  const chunks = [];
  let finished = false, failure = null, inFlight = 0, wake = null, room = null;
  const rouse = () => { if (wake) { wake(); wake = null; } if (room) { room(); room = null; } };
  worker.onmessage = ({ data }) => {
    if (data.written) inFlight--;
    else if (data.done) finished = true;
    else if (data.error) failure = data.error;
    else chunks.push(data.value);
    rouse();
  };
  worker.onerror = (event) => { failure = event.message || 'the deflate worker stopped'; rouse(); };
  return {
    async write(piece) {
      while (inFlight >= 3 && !failure) await new Promise((resolve) => { room = resolve; });
      if (failure) throw new Error(failure);
      inFlight++;
      worker.postMessage(piece, [piece.buffer]);
    },
    close() { worker.postMessage(null); },
    // The next piece of the zlib stream, or null at its end.
    async next() {
      for (;;) {
        if (failure) throw new Error(failure);
        if (chunks.length) return chunks.shift();
        if (finished) return null;
        await new Promise((resolve) => { wake = resolve; });
      }
    },
    stop() { worker.terminate(); },
  };
}

async function deflateInBrowser(exporter, write) {
  if (typeof CompressionStream === 'undefined' || typeof Worker === 'undefined') {
    throw new Error('this browser has no deflate the page can use for PNG; choose BMP or PPM');
  }
  const deflater = startBrowserDeflater();
  const target = 4 << 20;
  const feeding = (async () => {
    for (let piece = copy(exporter.next(target)); piece.length; piece = copy(exporter.next(target))) {
      await deflater.write(piece);
    }
    deflater.close();
  })();
  feeding.catch(() => {});  // its failure is awaited below, or the stream's is thrown first
  try {
    for (let value = await deflater.next(); value; value = await deflater.next()) write(value);
    await feeding;
  } finally {
    deflater.stop();
  }
}

// Pieces of the zlib stream, sealed into IDAT chunks of up to 1 MiB as they fill.
function idatWriter(Module, put) {
  const idatBytes = 1 << 20;
  const idat = new Module.Bytes(idatBytes);
  let filled = 0;
  const seal = () => { if (filled) { put(Module.idatChunk(idat, filled)); filled = 0; } };
  return {
    write(value) {
      for (let at = 0; at < value.length;) {
        const n = Math.min(idatBytes - filled, value.length - at);
        idat.view().set(value.subarray(at, at + n), filled);
        filled += n;
        at += n;
        if (filled === idatBytes) seal();
      }
    },
    restart() { filled = 0; },
    end() { seal(); },
    delete() { idat.delete(); },
  };
}

// CRC-32 of the parts in turn, through module memory.
function crcOf(Module, parts) {
  const most = parts.reduce((n, p) => Math.max(n, p.length), 0);
  const scratch = new Module.Bytes(most);
  let crc = 0;
  try {
    for (const part of parts) {
      scratch.view().set(part);
      crc = Module.crc32(crc, scratch, part.length);
    }
  } finally {
    scratch.delete();
  }
  return crc >>> 0;
}

// `deflaters`: how many workers deflate a PNG; 0 for the browser's own deflate, unset for the
// machine's share.
async function exportPair(Module, pair, format, withCrc, deflaters, source) {
  const exporter = new Module.Export(pair.path, pair.width, pair.height, format);
  const parts = [];
  const put = (bytes) => { if (bytes.length) parts.push(bytes); };
  try {
    const refusal = exporter.refusal();
    if (refusal) throw new Error(refusal);
    put(copy(exporter.head()));
    const target = 4 << 20;
    if (format !== 'png') {
      for (let piece = copy(exporter.next(target)); piece.length; piece = copy(exporter.next(target))) put(piece);
    } else {
      const idat = idatWriter(Module, put);
      try {
        const file = filesByPath.get(pair.path);
        const workers = Number.isInteger(deflaters) && deflaters >= 0 ? deflaters : defaultDeflaters();
        let deflated = false;
        if (workers > 0 && file && source && typeof Worker !== 'undefined' && typeof pako !== 'undefined') {
          try {
            await deflateOnWorkers(Module, exporter, pair, file, workers, source, (bytes) => idat.write(bytes));
            deflated = true;
          } catch (error) {
            if (!(error instanceof DeflaterFailure)) throw error;
            parts.length = 1;  // the head
            idat.restart();
          }
        }
        if (!deflated) await deflateInBrowser(exporter, (bytes) => idat.write(bytes));
        idat.end();
      } finally {
        idat.delete();
      }
      put(copy(exporter.tail()));
    }
  } finally {
    exporter.delete();
  }
  const size = parts.reduce((n, p) => n + p.length, 0);
  const crc = withCrc ? crcOf(Module, parts) : 0;
  return { blob: new Blob(parts, { type: format === 'png' ? 'image/png' : format === 'bmp' ? 'image/bmp' : 'image/x-portable-pixmap' }), crc, size };
}

// The bitmap's RGBA exactly as decoded, through a WebGL texture read back: a 2D canvas keeps
// premultiplied colours in Firefox, which loses the colour of nearly transparent pixels. Null
// where WebGL 2 is missing or the picture is larger than a texture.
function exactRgba(bitmap) {
  const gl = new OffscreenCanvas(1, 1).getContext('webgl2');
  if (!gl) return null;
  const { width, height } = bitmap;
  const limit = gl.getParameter(gl.MAX_TEXTURE_SIZE);
  try {
    if (width > limit || height > limit) return null;
    gl.bindTexture(gl.TEXTURE_2D, gl.createTexture());
    gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
    gl.pixelStorei(gl.UNPACK_COLORSPACE_CONVERSION_WEBGL, gl.NONE);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, width, height, 0, gl.RGBA, gl.UNSIGNED_BYTE, bitmap);
    gl.bindFramebuffer(gl.FRAMEBUFFER, gl.createFramebuffer());
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, gl.getParameter(gl.TEXTURE_BINDING_2D), 0);
    if (gl.checkFramebufferStatus(gl.FRAMEBUFFER) !== gl.FRAMEBUFFER_COMPLETE) return null;
    const rgba = new Uint8Array(width * height * 4);
    gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, rgba);
    return gl.getError() === gl.NO_ERROR ? rgba : null;
  } finally {
    const lose = gl.getExtension('WEBGL_lose_context');
    if (lose) lose.loseContext();
  }
}

function canvasRgba(bitmap) {
  const context = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d', { willReadFrequently: true });
  context.drawImage(bitmap, 0, 0);
  return context.getImageData(0, 0, bitmap.width, bitmap.height).data;
}

// A picture decoded by the browser with no colour management and no premultiplication, then
// made a pair's pixels by the reader's rule for alpha.
async function pack(Module, file) {
  const bitmap = await createImageBitmap(file, { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
  const { width, height } = bitmap;
  let rgba;
  try {
    rgba = exactRgba(bitmap) || canvasRgba(bitmap);
  } finally {
    bitmap.close();
  }
  const bytes = new Module.Bytes(rgba.length);
  let rgb;
  try {
    bytes.view().set(rgba);
    rgb = Module.packPixels(bytes);
  } finally {
    bytes.delete();
  }
  return { width, height, rgb: new Blob([rgb]), ipr: new Blob([Module.headerText(width, height)]) };
}

const handlers = {
  // The formats the page saves, for its menu: from the writers' table.
  formats(Module) { return JSON.parse(Module.pageFormats()); },
  // Lists what the files are: each pair once (whichever of its files came), pictures to make
  // pairs from, and anything else with the reader's reason.
  open(Module, { groups: dropped }) {
    const entries = [];
    const seen = new Set();
    for (const { folder: shownFolder, files } of dropped) {
      const folder = mount(Module, files, shownFolder);
      for (const file of files) {
        const path = folder + '/' + file.name;
        const info = JSON.parse(Module.inspect(path));
        info.message = shownText(info.message);
        if (seen.has(info.path)) continue;
        seen.add(info.path);
        // A picture, also beside a header file of its name (the one a pack left), is listed as one.
        const format = ['header_missing', 'picture'].includes(info.status) ? Module.pictureFormat(path) : '';
        const shown = (p) => p === null ? null : shownFolder + p.slice(folder.length + 1);
        entries.push({ kind: format ? 'picture' : 'pair', format, path: info.path, source: path,
          name: shown(info.path), header: shown(info.header), info });
      }
    }
    return { entries };
  },
  view(Module, { pair, x0, y0, scale, width, height }) {
    const rgba = copy(pixelsFor(Module, pair).view(x0, y0, scale, width, height));
    return { result: { rgba: rgba.buffer, width, height }, transfer: [rgba.buffer] };
  },
  pixel(Module, { pair, x, y }) { return { value: pixelsFor(Module, pair).pixel(x, y) }; },
  save(Module, { pair, format, crc, deflaters, source }) { return exportPair(Module, pair, format, crc, deflaters, source); },
  // A deflater's one task.
  segment(Module, request) { return deflateSegment(Module, request); },
  pack(Module, { file }) { return pack(Module, file); },
};

self.onmessage = async ({ data }) => {
  const { id, type } = data;
  try {
    const Module = await modulePromise;
    const answer = await handlers[type](Module, data);
    if (answer && answer.transfer) self.postMessage({ id, result: answer.result }, answer.transfer);
    else self.postMessage({ id, result: answer });
  } catch (error) {
    self.postMessage({ id, error: shownText(error && error.message || error) });
  }
};
