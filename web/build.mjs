// Builds the diff page into a folder the application serves through its
// bundle scheme: index.html, the stylesheet and ES module chunks (the page,
// the highlighter worker, and one chunk per grammar and theme).
import * as esbuild from 'esbuild';
import { copyFile, mkdir, readdir, rm, stat } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const outDir = path.resolve(process.argv[2] ?? process.env.QUILLET_WEB_OUT ?? path.join(here, 'dist'));

// The application's scheme handler knows only these file types.
const SERVED = new Set(['.html', '.js', '.css', '.json', '.wasm', '.svg', '.png', '.woff2']);

await rm(outDir, { recursive: true, force: true });
await mkdir(path.join(outDir, 'assets'), { recursive: true });

await esbuild.build({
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
});

await copyFile(path.join(here, 'src/index.html'), path.join(outDir, 'index.html'));
await copyFile(path.join(here, 'src/page.css'), path.join(outDir, 'assets/page.css'));

async function check(dir) {
  for (const entry of await readdir(dir)) {
    const full = path.join(dir, entry);
    if ((await stat(full)).isDirectory()) { await check(full); continue; }
    if (!SERVED.has(path.extname(entry))) throw new Error(`unexpected file type in the page build: ${full}`);
  }
}
await check(outDir);
