// Installs the page's npm packages from the committed lockfile when
// node_modules is missing or older than the lockfile (npm ci, never install).
// Another package folder may be named as the argument (the tests' peers).
import { spawnSync } from 'node:child_process';
import { statSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = process.argv[2] ? path.resolve(process.argv[2]) : path.dirname(fileURLToPath(import.meta.url));
const mtime = (file) => { try { return statSync(file).mtimeMs; } catch { return -1; } };

const lock = path.join(here, 'package-lock.json');
const stamp = path.join(here, 'node_modules', '.package-lock.json');
if (mtime(stamp) < 0 || mtime(stamp) < mtime(lock)) {
  const npm = process.platform === 'win32' ? 'npm.cmd' : 'npm';
  const result = spawnSync(npm, ['ci', '--no-audit', '--no-fund'], { cwd: here, stdio: 'inherit' });
  if (result.status !== 0) process.exit(result.status ?? 1);
}
