import { useShallow } from 'zustand/react/shallow';
import { cx } from '@/components/cx';
import { BrowserPanel } from '@/features/browser/BrowserPanel';
import { Home } from '@/features/tasks/Home';
import { FileViewer } from '@/features/viewer/FileViewer';
import { setFocusedPane, useChatStore } from '@/stores/chat';
import { ChatPane } from './pane/ChatPane';

const COLUMN = '@container relative flex min-w-[300px] flex-1 basis-0 flex-col not-first:border-l';
const OUTLINE =
  'after:pointer-events-none after:absolute after:inset-0 after:border after:border-accent/45';

export function MainPage() {
  const { hasActiveTask, paneSessionIds, paneKeys, focusedPaneIndex, hasSidePane } = useChatStore(
    useShallow((state) => ({
      hasActiveTask: state.activeSessionId !== null,
      paneSessionIds: state.paneSessionIds,
      paneKeys: state.paneKeys,
      focusedPaneIndex: state.focusedPaneIndex,
      hasSidePane: state.browserPane !== null || state.fileViewerPane !== null,
    })),
  );
  if (!hasActiveTask) return <Home />;

  const isSplit = paneKeys.length > 1 && !hasSidePane;
  return (
    <div className="flex min-w-0 flex-1 overflow-x-auto">
      {paneKeys.map((paneKey, index) => (
        <section
          key={paneKey}
          aria-label={`Pane ${index + 1}`}
          hidden={hasSidePane && index > 0}
          className={cx(COLUMN, isSplit && index === focusedPaneIndex && OUTLINE)}
          onMouseDownCapture={() => setFocusedPane(index)}
          onFocusCapture={() => setFocusedPane(index)}
        >
          <ChatPane paneKey={paneKey} index={index} sessionId={paneSessionIds[index] ?? ''} />
        </section>
      ))}
      <FileViewer />
      <BrowserPanel />
    </div>
  );
}
