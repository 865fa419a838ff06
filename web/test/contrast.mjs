// WCAG contrast of what the page draws, measured in the page: every piece
// of text (light tree and the renderer's shadow roots) with the colour it is
// drawn in, laid over the backgrounds drawn beneath it, each colour resolved
// to sRGB through a canvas so that colours the engine mixes (Lab, relative
// colours) count as drawn.

// Runs in the page; returns one entry per distinct text colour on a
// distinct background, with the lowest ratio found and the ratio needed.
export function measureTextContrast() {
  const canvas = document.createElement('canvas');
  canvas.width = 1;
  canvas.height = 1;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  const rgba = (css) => {
    ctx.clearRect(0, 0, 1, 1);
    ctx.fillStyle = '#000';
    ctx.fillStyle = css;
    ctx.fillRect(0, 0, 1, 1);
    const d = ctx.getImageData(0, 0, 1, 1).data;
    return { r: d[0], g: d[1], b: d[2], a: d[3] / 255 };
  };
  const over = (top, bottom) => ({
    r: top.r * top.a + bottom.r * (1 - top.a), g: top.g * top.a + bottom.g * (1 - top.a),
    b: top.b * top.a + bottom.b * (1 - top.a), a: 1,
  });
  const channel = (v) => { const s = v / 255; return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4; };
  const luminance = (c) => 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
  const ratio = (a, b) => {
    const x = luminance(a);
    const y = luminance(b);
    return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
  };
  const parent = (e) => (e.parentNode instanceof ShadowRoot ? e.parentNode.host : e.parentElement);
  const transparent = (css) => css === 'transparent' || /rgba\(.*,\s*0\)$/.test(css);
  const results = new Map();
  const walk = (root) => {
    const texts = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = texts.nextNode(); node != null; node = texts.nextNode()) {
      const text = node.textContent.trim();
      const element = node.parentElement;
      if (text === '' || element == null || element.closest('style, script, template') != null) continue;
      if (element.getClientRects().length === 0) continue;
      const style = getComputedStyle(element);
      if (style.visibility !== 'visible') continue;
      // Inactive controls are exempt from the ratio.
      if (element.closest('button:disabled, textarea:disabled, [aria-disabled="true"]') != null) continue;
      const layers = [];
      let opacity = 1;
      let foundBackground = false;
      for (let e = element; e != null; e = parent(e)) {
        const s = getComputedStyle(e);
        if (!foundBackground) opacity *= Number(s.opacity);
        if (!transparent(s.backgroundColor)) {
          layers.push(rgba(s.backgroundColor));
          foundBackground = true;
        }
      }
      let background = { r: 255, g: 255, b: 255, a: 1 };
      for (const layer of layers.reverse()) background = over(layer, background);
      const colour = rgba(style.color);
      const drawn = over({ ...colour, a: colour.a * opacity }, background);
      const size = parseFloat(style.fontSize);
      const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
      const need = large ? 3 : 4.5;
      const found = ratio(drawn, background);
      const key = `${style.color}|${Math.round(background.r)},${Math.round(background.g)},${Math.round(background.b)}|${need}`;
      const where = element.closest('[data-line-type]')?.getAttribute('data-line-type') ?? element.className ?? element.tagName;
      const known = results.get(key);
      if (known == null || found < known.ratio) {
        results.set(key, { ratio: Math.round(found * 100) / 100, need, text: text.slice(0, 40), where: String(where).slice(0, 60), colour: style.color });
      }
    }
    for (const element of root.querySelectorAll('*')) if (element.shadowRoot) walk(element.shadowRoot);
  };
  walk(document.body);
  return [...results.values()];
}
