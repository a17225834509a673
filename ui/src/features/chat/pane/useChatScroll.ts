import { type RefObject, useCallback, useEffect, useLayoutEffect, useRef } from 'react';

const AWAY_FROM_BOTTOM_PX = 120;

interface ListState {
  messageCount: number;
  /** Changes when an older page has been put in front. */
  oldest: string | undefined;
  isLoading: boolean;
  isLive: boolean;
  /**
   * Called when the user is at the end of the list, or is taken there with `then`. True when it
   * has changed the list, and will call `then` once that is drawn.
   */
  onEnd: (then?: () => void) => boolean;
}

/** Keeps the end of the chat in view, unless the user is reading or selecting further up. */
export function useChatScroll(
  list: RefObject<HTMLElement | null>,
  { messageCount, oldest, isLoading, isLive, onEnd }: ListState,
) {
  const seen = useRef({
    isAway: false,
    top: 0,
    heightBeforePage: 0,
    oldest,
    isLive,
    isFirst: true,
  });

  const toBottom = useCallback(
    (behavior: ScrollBehavior) =>
      list.current?.scrollTo({ top: list.current.scrollHeight, behavior }),
    [list],
  );

  const follow = useCallback(() => {
    if (!seen.current.isAway && getSelection()?.type !== 'Range') toBottom('smooth');
  }, [toBottom]);

  useLayoutEffect(() => {
    const [element, last] = [list.current, seen.current];
    if (!element) return;
    if (last.isFirst) toBottom('instant');
    else if (last.oldest !== undefined && oldest !== last.oldest)
      element.scrollTop += element.scrollHeight - last.heightBeforePage;
    else {
      last.isAway = false;
      if (!onEnd(follow)) follow();
    }
    Object.assign(last, { oldest, isFirst: false });
  }, [list, messageCount, oldest, follow, toBottom, onEnd]);

  useLayoutEffect(() => {
    if (isLoading) seen.current.heightBeforePage = list.current?.scrollHeight ?? 0;
  }, [list, isLoading]);

  useEffect(() => {
    // Two frames, for the finished message to reach its full height.
    if (seen.current.isLive && !isLive)
      requestAnimationFrame(() => requestAnimationFrame(() => toBottom('instant')));
    seen.current.isLive = isLive;
  }, [isLive, toBottom]);

  // The list shrinks when the composer grows, or the window does.
  useEffect(() => {
    const observer = new ResizeObserver(() => seen.current.isAway || toBottom('instant'));
    if (list.current) observer.observe(list.current);
    return () => observer.disconnect();
  }, [list, toBottom]);

  function onScroll(): void {
    if (!list.current) return;
    const { scrollTop, scrollHeight, clientHeight } = list.current;
    const isFar = scrollHeight - scrollTop - clientHeight > AWAY_FROM_BOTTOM_PX;
    // Our own smooth scrolling may lag far behind too, but only the user scrolls upwards.
    seen.current.isAway = isFar && (seen.current.isAway || scrollTop < seen.current.top);
    seen.current.top = scrollTop;
    if (!isFar) onEnd();
  }

  return { follow, onScroll };
}
