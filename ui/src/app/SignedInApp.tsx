import { useEffect } from 'react';
import { BrowserRouter, Navigate, Route, Routes } from 'react-router';
import { MainPage } from '@/features/chat/MainPage';
import { FolderPage } from '@/features/folders/FolderPage';
import { FileHistoryPage } from '@/features/history/FileHistoryPage';
import { SettingsPage } from '@/features/settings/SettingsPage';
import { Layout } from '@/features/shell/Layout';
import { UsagePage } from '@/features/usage/UsagePage';
import { WorkflowsPage } from '@/features/workflows/WorkflowsPage';
import { capture, identify, resetIdentity } from '@/lib/analytics';
import { listenToAgent } from '@/stores/chat';
import { hydrateDeviceSettings } from '@/stores/settings';
import { checkForUpdate } from '@/stores/updates';
import { startMemorySync } from './background/memorySync';
import { loadUserLists, startReloadOnReturn } from './background/reload';
import { startRelay } from './background/relay';
import { startSyncQueue } from './background/syncQueue';
import { startTokenSupply } from './background/tokenSupply';
import { DesktopNavigation } from './DesktopNavigation';

/** Each runs as long as the user is signed in, and yields the function that stops it. */
const LOOPS = [
  listenToAgent,
  startTokenSupply,
  startRelay,
  startSyncQueue,
  startMemorySync,
  startReloadOnReturn,
];

function loadUserData(): void {
  void hydrateDeviceSettings();
  loadUserLists();
}

export function SignedInApp({ userId }: { userId: string }) {
  useEffect(() => {
    const stops = LOOPS.map((start) => start());
    void checkForUpdate();
    loadUserData();
    return () => stops.forEach((stop) => stop());
  }, []);
  useEffect(() => {
    identify(userId);
    capture('app_opened', { platform: 'desktop' });
    return resetIdentity;
  }, [userId]);

  return (
    <BrowserRouter>
      <DesktopNavigation />
      <Routes>
        <Route element={<Layout />}>
          <Route index element={<MainPage />} />
          <Route path="settings" element={<SettingsPage />} />
          <Route path="usage" element={<UsagePage />} />
          <Route path="folders/:folderId" element={<FolderPage />} />
          <Route path="file-history" element={<FileHistoryPage />} />
          <Route path="workflows" element={<WorkflowsPage />} />
          <Route path="*" element={<Navigate to="/" replace />} />
        </Route>
      </Routes>
    </BrowserRouter>
  );
}
