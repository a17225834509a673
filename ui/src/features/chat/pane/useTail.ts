import { type RefObject, useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';

/** Messages drawn below the view when the list follows its end, and added at a time above. */
const TAIL = 24;
const STEP = 24;
/** How far above the view the earlier messages are put in, before the user reaches them. */
const DRAW_AHEAD = '600px 0px 0px';

/**
 * Draws only the last messages of a long chat, and more of them as the user scrolls up, so that
 * a frame of a streamed answer costs the same in any chat. Returns how many messages at the start
 * are left out, the marker to put above the first one drawn, and `trim`, which leaves out again
 * what lies far above the view once the user is back at the end.
 */
export function useTail(
  list: RefObject<HTMLElement | null>,
  marker: RefObject<HTMLElement | null>,
  messageCount: number,
) {
  const [hidden, setHidden] = useState(() => Math.max(0, messageCount - TAIL));
  // Read by `trim`, which stays the same function, so that the effects calling it do not run anew.
  const counts = useRef({ messageCount, hidden });
  useLayoutEffect(() => {
    counts.current = { messageCount, hidden };
  });
  /** The distance from the view's top to the end of the list before a change, to keep. */
  const fromEnd = useRef<number | null>(null);
  const keepView = useCallback(() => {
    const element = list.current;
    if (element) fromEnd.current = element.scrollHeight - element.scrollTop;
  }, [list]);
  const afterTrim = useRef<(() => void) | null>(null);

  // Observed anew after each step, in case the marker is still in view.
  useEffect(() => {
    if (!marker.current || hidden === 0) return;
    const observer = new IntersectionObserver(
      (changes) => {
        if (!changes.at(-1)?.isIntersecting) return;
        keepView();
        setHidden((count) => Math.max(0, count - STEP));
      },
      { root: list.current, rootMargin: DRAW_AHEAD },
    );
    observer.observe(marker.current);
    return () => observer.disconnect();
  }, [list, marker, hidden, keepView]);

  // What is put in or left out above keeps the messages in view where they were.
  useLayoutEffect(() => {
    const [element, then] = [list.current, afterTrim.current];
    afterTrim.current = null;
    if (then) then();
    if (!element || fromEnd.current === null) return;
    element.scrollTop = element.scrollHeight - fromEnd.current;
    fromEnd.current = null;
  }, [list, hidden]);

  /** With `then`, which is called once they are gone, the view need not stay where it was. */
  const trim = useCallback(
    (then?: () => void): boolean => {
      const wanted = Math.max(0, counts.current.messageCount - TAIL);
      if (wanted <= counts.current.hidden || getSelection()?.type === 'Range') return false;
      if (then) afterTrim.current = then;
      else keepView();
      setHidden(wanted);
      return true;
    },
    [keepView],
  );

  return { hidden, trim };
}
