// The syntax themes as the page uses them: each bundled theme with every
// token colour made readable on the code's backgrounds. Several bundled
// palettes draw punctuation, comments or identifiers too faint to read
// (under 3:1 on their own background); text must reach 4.5:1 (WCAG AA) on
// every background it is drawn on: context lines, added and deleted lines,
// and the stronger tint of changed words.

import { registerCustomTheme, resolveTheme } from '@pierre/diffs';

type RGB = [number, number, number];

// The contrast the adjusted colours aim at on each background. The
// backgrounds below are worked out as the renderer mixes them, in sRGB
// where it mixes in Lab; the margin covers the difference, and the page's
// tests measure the drawn page.
const TARGET = 4.8;

function parse(color: string): { rgb: RGB; alpha: number } | null {
  const m = /^#([0-9a-f]{3,8})$/i.exec(color.trim());
  if (m == null) return null;
  let hex = m[1];
  if (hex.length === 3 || hex.length === 4) hex = [...hex].map((c) => c + c).join('');
  if (hex.length !== 6 && hex.length !== 8) return null;
  const n = (i: number) => parseInt(hex.slice(i, i + 2), 16);
  return { rgb: [n(0), n(2), n(4)], alpha: hex.length === 8 ? n(6) / 255 : 1 };
}

function hex(rgb: RGB): string {
  return `#${rgb.map((v) => Math.round(Math.min(255, Math.max(0, v))).toString(16).padStart(2, '0')).join('')}`;
}

function channel(v: number): number {
  const s = v / 255;
  return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
}

export function luminance(rgb: RGB): number {
  return 0.2126 * channel(rgb[0]) + 0.7152 * channel(rgb[1]) + 0.0722 * channel(rgb[2]);
}

// The contrast ratio of two relative luminances.
function luminanceContrast(x: number, y: number): number {
  return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
}

export function contrast(a: RGB, b: RGB): number {
  return luminanceContrast(luminance(a), luminance(b));
}

function mix(a: RGB, b: RGB, t: number): RGB {
  return [a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t];
}

function worst(color: RGB, backgrounds: RGB[]): number {
  const x = luminance(color);
  let least = Infinity;
  for (const b of backgrounds) least = Math.min(least, luminanceContrast(x, luminance(b)));
  return least;
}

// The colour moved toward black (light themes) or white (dark ones) just
// far enough to reach the target on every background; its hue is kept.
// The first background is the theme's own, which a translucent colour is
// laid over.
export function readableOn(color: string, backgrounds: RGB[], dark: boolean): string {
  const fg = parse(color);
  if (fg == null || backgrounds.length === 0) return color;
  const flat = mix(backgrounds[0], fg.rgb, fg.alpha);
  if (fg.alpha === 1 && worst(flat, backgrounds) >= TARGET) return color;
  const end: RGB = dark ? [255, 255, 255] : [0, 0, 0];
  if (worst(flat, backgrounds) >= TARGET) return hex(flat);
  let low = 0;
  let high = 1;
  for (let i = 0; i < 20; i += 1) {
    const t = (low + high) / 2;
    if (worst(mix(flat, end, t), backgrounds) >= TARGET) high = t;
    else low = t;
  }
  return hex(mix(flat, end, high));
}

// The renderer's line and word backgrounds of a theme: its own, added and
// deleted lines (the theme's background with a share of its git green or
// red), changed words on them (a further translucent layer of that colour),
// and each line background again under the selection's blue, in the share
// the page sets (SELECTION_CSS).
function codeBackgrounds(theme: TextMate, dark: boolean): RGB[] {
  const bg = parse(theme.bg)?.rgb ?? (dark ? [30, 30, 30] : [255, 255, 255]) as RGB;
  const colors = theme.colors ?? {};
  // Without them the renderer takes its own.
  const green = parse(colors['gitDecoration.addedResourceForeground'] ?? colors['terminal.ansiGreen']
    ?? (dark ? '#5ecc71' : '#0dbe4e'))?.rgb ?? [46, 160, 67];
  const red = parse(colors['gitDecoration.deletedResourceForeground'] ?? colors['terminal.ansiRed']
    ?? (dark ? '#ff6762' : '#ff2e3f'))?.rgb ?? [248, 81, 73];
  const blue = parse(colors['gitDecoration.modifiedResourceForeground'] ?? colors['terminal.ansiBlue']
    ?? (dark ? '#69b1ff' : '#009fff'))?.rgb ?? [0, 159, 255];
  const [lineShare, wordAlpha, selectedShare] = dark ? [0.2, 0.2, 0.15] : [0.12, 0.15, 0.1];
  const out: RGB[] = [bg, mix(bg, blue, selectedShare)];
  for (const base of [green, red] as RGB[]) {
    const line = mix(bg, base, lineShare);
    const selected = mix(line, blue, selectedShare);
    out.push(line, mix(line, base, wordAlpha), selected, mix(selected, base, wordAlpha));
  }
  return out;
}

// Drawn in the renderer's shadow roots (its "unsafeCSS"): selected lines
// take a lighter share of the selection's blue than the renderer's own, so
// that code on them stays readable (codeBackgrounds counts on these
// shares), and line numbers, selected or not, are drawn nearer the text
// colour than the renderer's faint grey and blue.
export const SELECTION_CSS = `
[data-selected-line] { --mix-selection-light: 90%; --mix-selection-dark: 85%; }
:host, [data-diff], [data-file] {
  --diffs-fg-number-override: color-mix(in lab, var(--diffs-fg) 85%, var(--diffs-bg));
  --diffs-fg-number-addition-override: color-mix(in lab, var(--diffs-addition-base) 40%, var(--diffs-fg));
  --diffs-fg-number-deletion-override: color-mix(in lab, var(--diffs-deletion-base) 40%, var(--diffs-fg));
}
[data-column-number]:is([data-selected-line], [data-editor-active-line]), [data-gutter-buffer][data-selected-line] {
  color: color-mix(in lab, var(--diffs-fg) 85%, var(--diffs-selection-base));
}
`;

// The theme names the page asks the highlighter for, by bundled name.
const READABLE_PREFIX = 'quillet-readable-';

export function readableThemeName(bundled: string): string {
  return READABLE_PREFIX + bundled;
}

interface Rule { scope?: string | string[]; settings: { foreground?: string; background?: string; fontStyle?: string } }
interface TextMate { name: string; type: string; fg: string; bg: string; colors?: Record<string, string>; settings?: Rule[]; tokenColors?: Rule[] }

export function registerReadableThemes(bundled: readonly string[]): void {
  for (const name of bundled) {
    registerCustomTheme(readableThemeName(name), async () => {
      const original = await resolveTheme(name);
      const textmate = original.textmate as unknown as TextMate | undefined;
      if (textmate == null) throw new Error(`the syntax theme ${name} has no TextMate form`);
      const dark = textmate.type === 'dark';
      const backgrounds = codeBackgrounds(textmate, dark);
      // A theme's hundreds of rules share a few dozen colours, and the first
      // code line waits for this: each colour is worked out once.
      const readable = new Map<string, string>();
      const readableColor = (color: string): string => {
        let adjusted = readable.get(color);
        if (adjusted == null) {
          adjusted = readableOn(color, backgrounds, dark);
          readable.set(color, adjusted);
        }
        return adjusted;
      };
      const adjust = (rules: Rule[] | undefined) => rules?.map((rule) => (rule.settings.foreground == null ? rule
        : { ...rule, settings: { ...rule.settings, foreground: readableColor(rule.settings.foreground) } }));
      const colors = { ...(textmate.colors ?? {}) };
      if (colors['editor.foreground'] != null) colors['editor.foreground'] = readableColor(colors['editor.foreground']);
      const theme = {
        ...textmate,
        name: readableThemeName(name),
        fg: readableColor(textmate.fg),
        colors,
        settings: adjust(textmate.settings),
        tokenColors: adjust(textmate.tokenColors ?? textmate.settings),
      };
      return theme as never;
    });
  }
}
