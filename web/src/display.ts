// Maps the application's display settings onto the renderer's options and
// the page's CSS variables.

import type { FileDiffMetadata } from '@pierre/diffs';
import { readableThemeName, registerReadableThemes, SELECTION_CSS } from './readableThemes';
import type { Display, DisplaySettings } from './types';

// Two settings name Menlo and Monaco, which few systems carry; these stacks
// reach for them first and fall back to monospace faces that Linux carries.
const FONT_STACKS: Record<string, string> = {
  system: '"DejaVu Sans Mono", "Liberation Mono", "Noto Sans Mono", "Ubuntu Mono", monospace',
  menlo: 'Menlo, "DejaVu Sans Mono", "Liberation Mono", monospace',
  monaco: 'Monaco, "Liberation Mono", "DejaVu Sans Mono", monospace',
};

const LINE_HEIGHTS: Record<string, number> = { compact: 1.3, normal: 1.55, spacious: 1.85 };

const SYNTAX_THEMES: Record<string, { dark: string; light: string }> = {
  pierre: { dark: 'pierre-dark', light: 'pierre-light' },
  github: { dark: 'github-dark', light: 'github-light' },
  minimal: { dark: 'min-dark', light: 'min-light' },
};

registerReadableThemes(Object.values(SYNTAX_THEMES).flatMap((pair) => [pair.dark, pair.light]));

const INDICATORS = new Set(['classic', 'bars', 'none']);
const INLINE_DIFFS = new Set(['word', 'word-alt', 'char', 'none']);

// The one syntax theme of the page's current appearance. A light and dark
// pair would have every token carry both colours as custom properties, which
// makes each drawn token several times dearer to style; a change of
// appearance highlights the files again instead.
export function syntaxTheme(display: Display): string {
  const pair = SYNTAX_THEMES[display.settings.syntaxTheme] ?? SYNTAX_THEMES.pierre;
  return readableThemeName(pair[resolvedTheme(display)]);
}

export function lineDiffType(settings: DisplaySettings): 'word' | 'word-alt' | 'char' | 'none' {
  return (INLINE_DIFFS.has(settings.inlineDiff) ? settings.inlineDiff : 'word') as 'word' | 'word-alt' | 'char' | 'none';
}

// What the highlighter workers are told: the theme and the inline diff.
export function highlighterOptions(display: Display) {
  return { theme: syntaxTheme(display), lineDiffType: lineDiffType(display.settings) };
}

export function resolvedTheme(display: Display): 'light' | 'dark' {
  if (display.theme !== 'system') return display.theme;
  return window.matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';
}

// The header height the virtualizer reserves for each file; the page's file
// header is drawn at exactly this height so estimates match measurements.
export const FILE_HEADER_HEIGHT = 44;

export function codeFontSize(settings: DisplaySettings): number {
  return Math.min(16, Math.max(10, Math.round(settings.fontSize)));
}

export function codeLineHeight(settings: DisplaySettings): number {
  return Math.round(codeFontSize(settings) * (LINE_HEIGHTS[settings.lineSpacing] ?? LINE_HEIGHTS.normal));
}

// A hunk separator's height, as the renderer reserves it for "line-info".
const HUNK_SEPARATOR_HEIGHT = 32;

// A file's height as the renderer first lays it out.
export function estimatedFileHeight(diff: FileDiffMetadata, collapsed: boolean, display: Display): number {
  if (collapsed) return FILE_HEADER_HEIGHT;
  const lines = display.diffStyle === 'split' ? diff.splitLineCount : diff.unifiedLineCount;
  return FILE_HEADER_HEIGHT + lines * codeLineHeight(display.settings) + diff.hunks.length * HUNK_SEPARATOR_HEIGHT;
}

export function rendererOptions(display: Display) {
  const s = display.settings;
  return {
    itemMetrics: { lineHeight: codeLineHeight(s), diffHeaderHeight: FILE_HEADER_HEIGHT },
    diffStyle: display.diffStyle,
    themeType: resolvedTheme(display),
    theme: syntaxTheme(display),
    diffIndicators: (INDICATORS.has(s.indicators) ? s.indicators : 'classic') as 'classic' | 'bars' | 'none',
    lineDiffType: lineDiffType(s),
    disableBackground: !s.backgrounds,
    overflow: (s.wrap ? 'wrap' : 'scroll') as 'wrap' | 'scroll',
    disableLineNumbers: !s.lineNumbers,
    unsafeCSS: SELECTION_CSS,
  };
}

export function applyCssVariables(root: HTMLElement, settings: DisplaySettings): void {
  const size = codeFontSize(settings);
  const lineHeight = codeLineHeight(settings);
  root.style.setProperty('--diffs-font-family', FONT_STACKS[settings.font] ?? FONT_STACKS.system);
  root.style.setProperty('--diffs-font-size', `${size}px`);
  root.style.setProperty('--diffs-line-height', `${lineHeight}px`);
  root.style.setProperty('--diffs-font-features', settings.ligatures ? '"liga" 1, "calt" 1' : '"liga" 0, "calt" 0');
  root.style.setProperty('--quillet-code-font', FONT_STACKS[settings.font] ?? FONT_STACKS.system);
}

export const DEFAULT_DISPLAY: Display = {
  diffStyle: 'split',
  theme: 'system',
  hideWhitespace: false,
  settings: {
    syntaxTheme: 'pierre', font: 'system', fontSize: 13, lineSpacing: 'normal', ligatures: false,
    indicators: 'classic', inlineDiff: 'word', backgrounds: true, wrap: true, lineNumbers: true,
    minimizeComments: false,
  },
};
