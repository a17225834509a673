import { useEffect } from 'react';
import { useNavigate } from 'react-router';
import { useTaskNavigation } from '@/features/tasks/navigation';
import { resetOnSignOut } from '@/lib/userScope';
import { listen } from '@/platform/bridge';
import { onDeepLink } from '@/platform/desktop';

resetOnSignOut(() => history.replaceState(null, '', '/'));

/** velmar://folders/7?a=b leads to /folders/7?a=b. */
export function routeOf(link: string): string | null {
  try {
    const { host, pathname, search } = new URL(link);
    return `/${(host + pathname).replace(/^[/\\]+/, '')}${search}`;
  } catch {
    return null;
  }
}

/** Follows deep links and the tray's "New Chat". */
export function DesktopNavigation() {
  const navigate = useNavigate();
  const { newTask } = useTaskNavigation();

  useEffect(() => listen('tray:new-chat', () => newTask()), [newTask]);
  useEffect(
    () =>
      onDeepLink((links) => {
        for (const route of links.map(routeOf)) if (route) void navigate(route);
      }),
    [navigate],
  );
  return null;
}
