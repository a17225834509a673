import { useMemo } from 'react';
import { useNavigate } from 'react-router';
import { createSession, setActiveSessionId } from '@/stores/chat';

/** The ways to the main page. A task's pane loads its messages by itself. */
export function useTaskNavigation() {
  const navigate = useNavigate();
  return useMemo(() => {
    function showMainPage(): void {
      if (location.pathname !== '/') void navigate('/');
    }
    return {
      showMainPage,
      /** Null opens the home screen. */
      openTask(id: string | null): void {
        setActiveSessionId(id);
        showMainPage();
      },
      newTask(folderId: string | null = null): void {
        createSession(folderId);
        showMainPage();
      },
    };
  }, [navigate]);
}
