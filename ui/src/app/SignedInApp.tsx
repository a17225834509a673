import { useEffect } from 'react';
import { BrowserRouter, Navigate, Route, Routes } from 'react-router';
import { fetchFolders } from '@/data';
import { MainPage } from '@/features/chat/MainPage';
import { Layout } from '@/features/shell/Layout';
import { ignore } from '@/lib/async';
import { listenToAgent, loadSessions } from '@/stores/chat';
import { setProjects } from '@/stores/folders';
import { startMemorySync } from './background/memorySync';
import { startRelay } from './background/relay';
import { startSyncQueue } from './background/syncQueue';
import { startTokenSupply } from './background/tokenSupply';
import { DesktopNavigation } from './DesktopNavigation';

/** Each runs as long as the user is signed in, and yields the function that stops it. */
const LOOPS = [listenToAgent, startTokenSupply, startRelay, startSyncQueue, startMemorySync];

function loadUserData(): void {
  void loadSessions();
  fetchFolders().then(setProjects, ignore);
}

export function SignedInApp() {
  useEffect(() => {
    const stops = LOOPS.map((start) => start());
    loadUserData();
    return () => stops.forEach((stop) => stop());
  }, []);

  return (
    <BrowserRouter>
      <DesktopNavigation />
      <Routes>
        <Route element={<Layout />}>
          <Route index element={<MainPage />} />
          <Route path="*" element={<Navigate to="/" replace />} />
        </Route>
      </Routes>
    </BrowserRouter>
  );
}
