// The page's worker: holds the reader (LrgbModule, above in this same source) and the dropped
// files, mounted read-only through WORKERFS, which reads each request with File.slice, so a
// pixel file of any size costs only the bytes a view or a save asks for.
'use strict';
const modulePromise = LrgbModule();
let groups = 0;
const pixelsByPath = new Map();
// Each mounted folder ('/in0/') and the folder its files were dropped from, as the user named it.
const shownFolders = new Map();

// A file's path in the worker's file system for each group of dropped files that share a folder.
function mount(Module, files, shownFolder) {
  const folder = '/in' + groups++;
  Module.FS.mkdir(folder);
  Module.FS.mount(Module.WORKERFS, { files }, folder);
  shownFolders.set(folder + '/', shownFolder);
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

// Deflate runs in a worker of its own, so the next rows are read and filtered while the last
// are compressed. It says when each piece is in, and at most three wait there at once, so the
// filtered rows never pile up in memory.
const deflaterSource = `'use strict';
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
let deflaterUrl = null;

function startDeflater() {
  deflaterUrl = deflaterUrl || URL.createObjectURL(new Blob([deflaterSource], { type: 'text/javascript' }));
  const worker = new Worker(deflaterUrl);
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

async function exportPair(Module, pair, format, withCrc) {
  const exporter = new Module.Export(pair.path, pair.width, pair.height, format);
  const parts = [];
  let crc = 0;
  let scratch = null, scratchSize = 0;
  const crcOf = (bytes) => {
    if (!withCrc) return;
    if (scratchSize < bytes.length) {
      if (scratch) scratch.delete();
      scratch = new Module.Bytes(bytes.length);
      scratchSize = bytes.length;
    }
    scratch.view().set(bytes);
    crc = Module.crc32(crc, scratch, bytes.length);
  };
  const put = (bytes) => { if (bytes.length) { crcOf(bytes); parts.push(bytes); } };
  try {
    const refusal = exporter.refusal();
    if (refusal) throw new Error(refusal);
    put(copy(exporter.head()));
    const target = 4 << 20;
    if (format !== 'png') {
      for (let piece = copy(exporter.next(target)); piece.length; piece = copy(exporter.next(target))) put(piece);
    } else {
      // The zlib stream from the browser's own deflate, in IDAT chunks of up to 1 MiB.
      const deflater = startDeflater();
      const feeding = (async () => {
        for (let piece = copy(exporter.next(target)); piece.length; piece = copy(exporter.next(target))) {
          await deflater.write(piece);
        }
        deflater.close();
      })();
      feeding.catch(() => {});  // its failure is awaited below, or the stream's is thrown first
      const idatBytes = 1 << 20;
      const idat = new Module.Bytes(idatBytes);
      let filled = 0;
      const seal = () => { if (filled) { put(Module.idatChunk(idat, filled)); filled = 0; } };
      try {
        for (let value = await deflater.next(); value; value = await deflater.next()) {
          for (let at = 0; at < value.length;) {
            const n = Math.min(idatBytes - filled, value.length - at);
            idat.view().set(value.subarray(at, at + n), filled);
            filled += n;
            at += n;
            if (filled === idatBytes) seal();
          }
        }
        seal();
        await feeding;
      } finally {
        idat.delete();
        deflater.stop();
      }
      put(copy(exporter.tail()));
    }
  } finally {
    exporter.delete();
    if (scratch) scratch.delete();
  }
  const size = parts.reduce((n, p) => n + p.length, 0);
  return { blob: new Blob(parts, { type: format === 'png' ? 'image/png' : format === 'bmp' ? 'image/bmp' : 'image/x-portable-pixmap' }), crc: crc >>> 0, size };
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
  save(Module, { pair, format, crc }) { return exportPair(Module, pair, format, crc); },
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
