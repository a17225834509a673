/**
 * The menus and dialogs that float above the page. A native view drawn over the page, such as the
 * browser panel, would hide them, so it asks here whether anything floats over its place.
 */

/** The rectangle that a layer covers; `null` for the whole window. */
type Layer = () => DOMRect | null;

const layers = new Set<Layer>();
const listeners = new Set<() => void>();

const notify = () => listeners.forEach((listener) => listener());

/** Registers a layer until the returned function is called. */
export function addLayer(layer: Layer): () => void {
  layers.add(layer);
  notify();
  return () => {
    layers.delete(layer);
    notify();
  };
}

export function onLayersChange(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function overlaps(a: DOMRect, b: DOMRect): boolean {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

export function isCoveredByLayer(place: DOMRect): boolean {
  return [...layers].some((layer) => {
    const rect = layer();
    return rect === null || overlaps(rect, place);
  });
}
