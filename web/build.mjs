// Builds the diff page into a folder the application serves through its
// bundle scheme: index.html, the stylesheet and ES module chunks (the page,
// the highlighter worker, and one chunk per grammar and theme).
import * as esbuild from 'esbuild';
import { copyFile, mkdir, readdir, readFile, rm, stat, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const outDir = path.resolve(process.argv[2] ?? process.env.QUILLET_WEB_OUT ?? path.join(here, 'dist'));

// The application's scheme handler knows only these file types.
const SERVED = new Set(['.html', '.js', '.css', '.json', '.wasm', '.svg', '.png', '.woff2']);

await rm(outDir, { recursive: true, force: true });
await mkdir(path.join(outDir, 'assets'), { recursive: true });

const result = await esbuild.build({
  absWorkingDir: here,
  entryPoints: {
    main: 'src/main.ts',
    worker: 'node_modules/@pierre/diffs/dist/worker/worker.js',
  },
  outdir: path.join(outDir, 'assets'),
  bundle: true,
  splitting: true,
  format: 'esm',
  target: ['es2022', 'safari16'],
  minify: true,
  legalComments: 'none',
  chunkNames: 'chunks/[name]-[hash]',
  define: { 'process.env.NODE_ENV': '"production"' },
  logLevel: 'warning',
  metafile: true,
});

// The modules the first code line waits for, which the page would otherwise
// find one import at a time: the renderer draws nothing, not even plain
// text, before the main thread's highlighter has loaded its theme. Each
// import is served on the application's main loop, which may be busy
// installing the review when a later one asks; listed in index.html, all are
// asked for at once while the page itself loads.
const FIRST_PAINT_MODULES = [
  'node_modules/@pierre/diffs/dist/highlighter/backends/shiki.js',
  'node_modules/@pierre/theming/dist/themes.js',
  'node_modules/shiki/dist/core.mjs',
  'node_modules/shiki/dist/engine-javascript.mjs',
  'node_modules/@pierre/theme/dist/pierre-light.mjs',
  'node_modules/@pierre/theme/dist/pierre-dark.mjs',
];

// The page's static chunks and those of the first-paint modules, each once,
// as paths relative to the page.
function firstPaintPreloads(metafile) {
  const outputs = metafile.outputs;
  const byEntry = new Map();
  for (const [file, output] of Object.entries(outputs)) {
    if (output.entryPoint != null) byEntry.set(output.entryPoint, file);
  }
  const main = byEntry.get('src/main.ts');
  const ordered = [];
  const seen = new Set([main]);
  const add = (file) => {
    if (seen.has(file)) return;
    seen.add(file);
    ordered.push(file);
    visit(file);
  };
  const visit = (file) => {
    for (const dependency of outputs[file].imports) {
      if (dependency.kind === 'import-statement') add(dependency.path);
    }
  };
  visit(main);
  for (const module of FIRST_PAINT_MODULES) {
    const file = byEntry.get(module);
    if (file == null) throw new Error(`no chunk of ${module} in the page build; update FIRST_PAINT_MODULES`);
    add(file);
  }
  return ordered.map((file) => path.relative(outDir, path.resolve(here, file)).split(path.sep).join('/'));
}

// The scripts the application runs in the page's web view itself, each built
// alone into assets/native/: user scripts it adds before the page loads, and
// the bodies of the functions it calls, which end by calling the module's
// default export with the arguments the application binds by these names.
const NATIVE_SCRIPTS = [
  { name: 'page-world', entry: 'src/native/pageWorldEntry.ts' },
  { name: 'bridge-world', entry: 'src/native/bridgeWorldEntry.ts' },
  { name: 'trace-on', entry: 'src/native/traceOn.ts' },
  { name: 'receive', entry: 'src/native/receive.ts', call: ['json', 'url'] },
  { name: 'keys-sent', entry: 'src/native/keysSent.ts', call: ['count'] },
  { name: 'window-active', entry: 'src/native/windowActive.ts', call: ['active'] },
  { name: 'code-line', entry: 'src/native/codeLine.ts', call: ['path', 'marks'] },
  { name: 'self-check', entry: 'src/native/selfCheck.ts', call: ['probe', 'args'] },
];

for (const script of NATIVE_SCRIPTS) {
  await esbuild.build({
    absWorkingDir: here,
    entryPoints: [script.entry],
    outfile: path.join(outDir, 'assets/native', `${script.name}.js`),
    bundle: true,
    format: 'iife',
    ...(script.call ? { globalName: 'native', footer: { js: `return native.default(${script.call.join(', ')});` } } : {}),
    target: ['es2022', 'safari16'],
    minify: true,
    legalComments: 'none',
    logLevel: 'warning',
  });
}

const page = await readFile(path.join(here, 'src/index.html'), 'utf8');
const entry = '<script type="module" src="assets/main.js"></script>';
if (!page.includes(entry)) throw new Error('index.html no longer loads assets/main.js');
const preloads = firstPaintPreloads(result.metafile).map((href) => `<link rel="modulepreload" href="${href}">`);
await writeFile(path.join(outDir, 'index.html'), page.replace(entry, [entry, ...preloads].join('\n')));
await copyFile(path.join(here, 'src/page.css'), path.join(outDir, 'assets/page.css'));

async function check(dir) {
  for (const entry of await readdir(dir)) {
    const full = path.join(dir, entry);
    if ((await stat(full)).isDirectory()) { await check(full); continue; }
    if (!SERVED.has(path.extname(entry))) throw new Error(`unexpected file type in the page build: ${full}`);
  }
}
await check(outDir);
